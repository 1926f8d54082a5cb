// smdcat: shows Smart DataBase table files as text, CSV, TSV, JSON or SQL,
// or imports them into an SQLite database, reading them through the stream
// filter library as a viewer host does.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "destinations/sqlite_sink.h"
#include "formats/format_sql.h"
#include "formats/formats.h"
#include "ledger.h"
#include "run/convert.h"
#include "run/interrupt.h"
#include "run/messages.h"
#include "terminal/pager.h"
#include "terminal/terminal.h"

#ifndef SMDCAT_VERSION
#define SMDCAT_VERSION "unknown"
#endif

namespace {

// The help after the options; {} is the list of -o file names.
constexpr const char* kFooter =
    R"(Output goes to standard output: an aligned table on a terminal, CSV
otherwise. With several FILEs the tables follow one another; -o DIR writes
one file per input instead ({}).
Numbers print as the shortest decimal that reads back to the same value,
dates as YYYY-MM-DD, times as HH:MM:SS. FILE - reads standard input.

Examples:
  smdcat customers.smd                      show the table
  smdcat --format json --limit 10 customers.smd
  smdcat --format csv --null NULL --offset 100 customers.smd > rest.csv
  smdcat --schema customers.smd             the columns: name, kind, widths
  smdcat --info *.smd                       header facts and record counts
  smdcat -o out/ *.smd                      convert many files to out/*.csv
  smdcat -j 8 --skip-existing --manifest run.json -o out/ *.smd
                                            8 files at once; run it again to resume
  smdcat --encoding cp850 old.smd           text stored in another code page
  smdcat --encoding auto -o out/ *.smd      each file's code page guessed from its text
  smdcat --sqlite out.db data/*.smd         one SQLite table per file (data/a.smd: a)
  smdcat --format sql --dialect postgresql customers.smd | psql -v ON_ERROR_STOP=1
  smdcat --postgres 'host=db dbname=shop user=me' data/*.smd   load a server

SQL: text is TEXT; numbers INTEGER (postgresql: BIGINT) when every value is
a whole number within +-2^53, else REAL (DOUBLE PRECISION); dates DATE and
times TIME when every value is a date of years 1 to 9999 or a whole second
(SQLite: ISO text as above), else their numbers as REAL; --raw 8-byte values
BLOB (BYTEA). --sqlite makes each table in one transaction: a file that is
damaged or fails is not imported at all, and the database stays as it was
before that file; --format sql ends such a file's table with ROLLBACK.
--postgres does the same on a server (libpq connection string or URI),
through COPY. Give its password by PGPASSWORD, ~/.pgpass, PGPASSFILE or a
service file, never in CONNINFO: a command line is visible to every user of
the machine.

Exit status:
  0  every file was read completely
  1  a file was missing, unreadable, not a Smart DataBase file or damaged
     (what could be read is still shown), or the output could not be written
  2  usage error, unknown encoding, or the filter library cannot be loaded)";

// The format that a terminal shows, and the one of pipes and -o files.
constexpr smdcat::Format kTerminalFormat = smdcat::Format::Table;
constexpr smdcat::Format kFileFormat = smdcat::Format::Csv;

// "a, b or c".
std::string spokenList(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += i + 1 < items.size() ? ", " : " or ";
        s += items[i];
    }
    return s;
}

std::vector<std::string> formatNames() {
    std::vector<std::string> names;
    for (const smdcat::FormatEntry& f : smdcat::formats()) names.emplace_back(f.name);
    return names;
}

// The names of -o files, from the format they have by default round the
// list of formats: "DIR/NAME.csv, .tsv, ... or .txt".
std::string outputFileNames() {
    const auto all = smdcat::formats();
    size_t first = 0;
    while (first < all.size() && all[first].format != kFileFormat) ++first;
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size(); ++i) {
        names.push_back("." + std::string(all[(first + i) % all.size()].extension));
    }
    names[0] = "DIR/NAME" + names[0];
    return spokenList(names);
}

}  // namespace

int main(int argc, char** argv) {
    smdcat::occupyClosedStandardDescriptors();
    // A file size limit makes a write fail with EFBIG, which the output code
    // reports and survives, instead of ending the process halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    smdcat::catchInterruptions();

    CLI::App app{"smdcat - show Smart DataBase table files", "smdcat"};
    app.set_version_flag("--version", "smdcat " SMDCAT_VERSION);
    app.footer(fmt::format(kFooter, outputFileNames()));

    smdcat::Options options;
    std::string format;
    bool noHeader = false;
    bool raw = false;
    bool schema = false;
    bool info = false;
    bool wide = false;
    bool noPager = false;
    uint64_t limit = 0;
    std::string dialect;
    const CLI::Validator count(
        [](const std::string& s) {
            uint64_t n = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            const bool whole = !s.empty() && ec == std::errc() && end == s.data() + s.size();
            return whole ? std::string() : "'" + s + "' is not a whole number from 0 to 2^64-1";
        },
        "");

    auto* formatOption = app.add_option("--format", format, spokenList(formatNames()))
                             ->check(CLI::IsMember(formatNames()))
                             ->type_name("FORMAT");
    app.add_flag("--no-header", noHeader,
                 "leave out the row of column names (json, ndjson: records as arrays)");
    auto* nullOption =
        app.add_option("--null", options.formatOptions.nullText,
                       "text for null cells in table, csv and tsv output (default: nothing)")
            ->type_name("TEXT");
    auto* limitOption =
        app.add_option("--limit", limit, "show at most N records")->check(count)->type_name("N");
    app.add_option("--offset", options.offset, "skip the first N records")
        ->check(count)
        ->type_name("N");
    app.add_flag("--wide", wide,
                 "on a terminal, show every column whole instead of fitting the table to its "
                 "width");
    app.add_flag("--no-pager", noPager, "on a terminal, do not page a table taller than it");
    app.add_flag("--raw", raw, "show numbers, dates and times as their 8 bytes in hex");
    app.add_option("--encoding", options.encoding,
                   "code page of the file's text, or auto to guess it (default: cp437)")
        ->type_name("NAME");
    auto* schemaFlag = app.add_flag("--schema", schema,
                                    "list the columns: position, name, kind, width, display width");
    auto* infoFlag = app.add_flag(
        "--info", info, "show the header facts, the records present and the filter's identity");
    auto* outputDir = app.add_option("-o,--output-dir", options.outputDir,
                                     "write one output file per input into DIR")
                          ->type_name("DIR");
    app.add_option("--filter", options.filterPath,
                   "load this filter library instead of the one built with smdcat")
        ->type_name("PATH");
    auto* sqliteOption =
        app.add_option("--sqlite", options.sqlitePath,
                       "import each FILE into a table of this SQLite database (made if missing)")
            ->type_name("OUT.db");
    auto* postgresOption =
        app.add_option("--postgres", options.postgresConninfo,
                       "load each FILE into a table of this PostgreSQL database (libpq "
                       "connection string or URI; password: see below)")
            ->type_name("CONNINFO");
    auto* appendFlag = app.add_flag("--append", options.formatOptions.sql.append,
                                    "--sqlite, --postgres: add the rows to an existing table "
                                    "whose columns match instead of refusing it");
    auto* sourceOption = app.add_option("--source-column", options.formatOptions.sql.sourceColumn,
                                        "SQL: add a last TEXT column NAME holding each row's FILE")
                             ->type_name("NAME");
    auto* dialectOption =
        app.add_option("--dialect", dialect, "SQL of --format sql: sqlite (default) or postgresql")
            ->check(CLI::IsMember({"sqlite", "postgresql"}))
            ->type_name("NAME");
    auto* tableOption = app.add_option("--table", options.formatOptions.sql.table,
                                       "name of the table (default: the file's name without "
                                       "directory and extension); several FILEs all go into it")
                            ->type_name("NAME");
    auto* replaceFlag = app.add_flag("--replace", options.formatOptions.sql.replace,
                                     "replace a table of the same name (--format sql: drop it "
                                     "first) instead of refusing");
    app.add_option("-j,--jobs", options.jobs,
                   "work on N files at once (default: the cores available; 1: one after another)")
        ->check(CLI::Validator(
            [](const std::string& s) {
                unsigned n = 0;
                const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                const bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
                                n >= 1 && n <= 1024;
                return ok ? std::string() : "'" + s + "' is not a whole number from 1 to 1024";
            },
            ""))
        ->type_name("N");
    app.add_option("--manifest", options.manifestPath,
                   "write what became of each file to this JSON file when the run ends")
        ->type_name("FILE");
    auto* skipFlag =
        app.add_flag("--skip-existing", options.skipExisting,
                     "leave out a file whose -o output file or --sqlite or --postgres table "
                     "exists, so that running the same command again resumes");
    std::string ledgerName;
    auto* ledgerOption =
        app.add_option("--ledger", ledgerName,
                       "--sqlite, --postgres: keep one row per loaded file in this table of the "
                       "database (default smdcat_loads), in the file's transaction; on with "
                       "--append and with --table over several files")
            ->expected(0, 1)
            ->type_name("[TABLE]");
    bool noLedger = false;
    auto* noLedgerFlag = app.add_flag("--no-ledger", noLedger, "keep no ledger");
    auto* reloadFlag = app.add_flag(
        "--reload-changed", options.reloadChanged,
        "a file that the ledger has with another content replaces its old rows (those whose "
        "--source-column is its name) instead of being refused");
    bool noInfer = false;
    auto* noInferFlag = app.add_flag("--no-infer", noInfer,
                                     "SQL: number columns are always REAL (DOUBLE "
                                     "PRECISION), never INTEGER (BIGINT)");
    auto* insertsFlag =
        app.add_flag("--inserts", options.formatOptions.sql.inserts,
                     "--format sql --dialect postgresql: INSERT statements instead of COPY");
    auto* ddlFlag = app.add_flag("--ddl", options.formatOptions.sql.ddl,
                                 "write only the CREATE TABLE statements (--format sql)");
    app.add_option("FILE", options.files, "Smart DataBase files to show")
        ->required()
        ->type_name("");
    schemaFlag->excludes(infoFlag);
    outputDir->excludes(schemaFlag)->excludes(infoFlag);
    sqliteOption->excludes(formatOption)
        ->excludes(schemaFlag)
        ->excludes(infoFlag)
        ->excludes(outputDir);
    postgresOption->excludes(sqliteOption)
        ->excludes(formatOption)
        ->excludes(schemaFlag)
        ->excludes(infoFlag)
        ->excludes(outputDir);
    appendFlag->excludes(replaceFlag);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        if (std::fputs("smdcat " SMDCAT_VERSION "\n", stdout) < 0 || std::fflush(stdout) != 0) {
            smdcat::message(std::string("cannot write to standard output: ") +
                            std::strerror(errno));
            return smdcat::kStatusDamaged;
        }
        return smdcat::kStatusOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        smdcat::message(e.what());
        smdcat::writeStandardError("Try 'smdcat --help' for more information.\n");
        return smdcat::kStatusUsage;
    }

    const auto usage = [](std::string_view text) {
        smdcat::message(text);
        return smdcat::kStatusUsage;
    };
    if (*ddlFlag && format.empty()) format = "sql";
    const bool postgres = postgresOption->count() > 0;
    const bool database = *sqliteOption || postgres;
    const bool sql = database || format == "sql";
    if (*sqliteOption && options.sqlitePath.empty()) return usage("--sqlite needs a database file");
    if (postgres && options.postgresConninfo.empty()) {
        return usage("--postgres needs a connection string");
    }
#ifndef SMDCAT_POSTGRES
    if (postgres) return usage("--postgres: this smdcat was built without PostgreSQL");
#endif
    if (*sourceOption && options.formatOptions.sql.sourceColumn.empty()) {
        return usage("--source-column needs a name");
    }
    if (*outputDir && options.outputDir.empty()) return usage("--output-dir needs a directory");
    if ((*tableOption || *replaceFlag) && !sql) {
        return usage("--replace and --table are for --sqlite, --postgres and --format sql");
    }
    if (*dialectOption && format != "sql") return usage("--dialect is for --format sql");
    if (*skipFlag && !*outputDir && !database) {
        return usage(
            "--skip-existing is for -o, --sqlite and --postgres, whose outputs exist as files "
            "or tables");
    }
    const bool sharedTable = *tableOption && options.files.size() > 1;
    if ((*ledgerOption || *noLedgerFlag || *reloadFlag) && !database) {
        return usage("--ledger, --no-ledger and --reload-changed are for --sqlite and --postgres");
    }
    if (*ledgerOption && *noLedgerFlag) return usage("--ledger and --no-ledger exclude each other");
    // On by default where a table is shared, for loads of whole files.
    const bool partial = *limitOption || options.offset > 0;
    if (*ledgerOption ||
        (database && !*noLedgerFlag && !*replaceFlag && !partial && (*appendFlag || sharedTable))) {
        options.ledger = ledgerName.empty() ? smdquery::ledger::kDefaultTable : ledgerName;
    }
    if (*ledgerOption && !ledgerName.empty()) {
        struct stat st;
        if (::stat(ledgerName.c_str(), &st) == 0) {
            return usage("--ledger " + smdcat::utf8FileName(ledgerName) +
                         ": that is a file; --ledger=TABLE names the ledger, --ledger alone "
                         "goes after the files or before another option");
        }
        if (smdcat::utf8FileName(ledgerName) != ledgerName) {
            return usage("--ledger takes a name in UTF-8");
        }
    }
    if (!options.ledger.empty() && *replaceFlag) {
        return usage("--ledger does not go with --replace, which drops the table it speaks of");
    }
    if (!options.ledger.empty() && partial) {
        return usage("--ledger records whole files: no --offset or --limit");
    }
    if (*reloadFlag && (options.ledger.empty() || !*sourceOption)) {
        return usage(
            "--reload-changed needs the ledger and --source-column, which finds the old rows");
    }
    // One table holding several files does not say which of them went in,
    // unless the ledger does.
    if (*skipFlag && sharedTable && options.ledger.empty()) {
        return usage(
            "--skip-existing cannot tell which of several files are in one --table without "
            "the ledger: drop --no-ledger, give each file its own table, or one file a run");
    }
    if (*appendFlag && !database) return usage("--append is for --sqlite and --postgres");
    if ((*noInferFlag || *sourceOption) && !sql) {
        return usage(
            "--no-infer and --source-column are for --sqlite, --postgres and --format sql");
    }
    if (*insertsFlag && (format != "sql" || dialect != "postgresql")) {
        return usage("--inserts is for --format sql --dialect postgresql");
    }
    if (*nullOption && (database || format == "sql" || format == "json" || format == "ndjson")) {
        return usage("--null is for table, csv and tsv output; SQL and JSON write a null as null");
    }
    if (noHeader && sql) {
        return usage("--no-header is for table, csv, tsv, json and ndjson output");
    }
    if (*ddlFlag && (format != "sql" || database || schema || info || *outputDir)) {
        return usage(
            "--ddl writes CREATE TABLE statements to standard output: it takes --format "
            "sql and --dialect, not another --format, --sqlite, --postgres, --schema, "
            "--info or -o");
    }
    if (*ddlFlag && (*replaceFlag || *insertsFlag)) {
        return usage(
            "--ddl writes only the CREATE TABLE statements: no DROP (--replace), no rows "
            "(--inserts)");
    }
    if (info && format == "sql") {
        return usage("--info does not take --format sql; --ddl writes the CREATE TABLE statements");
    }
    if (schema && format == "sql") {
        return usage(
            "--schema does not take --format sql; --ddl writes the CREATE TABLE "
            "statements");
    }
    if (*tableOption && options.formatOptions.sql.table.empty()) {
        return usage("--table needs a name");
    }
    for (const std::string& name :
         {options.formatOptions.sql.table, options.formatOptions.sql.sourceColumn}) {
        if (smdcat::utf8FileName(name) != name) {
            return usage("--table and --source-column take names in UTF-8");
        }
    }
    options.inferIntegers = !*noInferFlag;
    if (*dialectOption) options.formatOptions.sql.dialect = *smdcat::parseSqlDialect(dialect);
    // psql looks a bare table name up in pg_catalog first: the rows of a
    // script's COPY or INSERT into "pg_class" would go into the catalog.
    if (format == "sql" && options.formatOptions.sql.dialect == smdcat::SqlDialect::Postgresql) {
        for (const std::string& f : options.files) {
            const std::string& given = options.formatOptions.sql.table;
            const std::string name = given.empty() ? smdcat::sqlTableName(f) : given;
            if (name.starts_with("pg_")) {
                return usage(fmt::format(
                    "{}: table {} begins with pg_, as the system catalogs do, which a script "
                    "reaches first; choose another --table (--postgres names the schema)",
                    f, smdcat::quoteIdentifier(name)));
            }
        }
    }
    if (sql && options.outputDir.empty() && !*tableOption) {
        const bool cutNames = postgres || (format == "sql" && options.formatOptions.sql.dialect ==
                                                                  smdcat::SqlDialect::Postgresql);
        if (auto clash = smdcat::tableNameClash(
                options.files, options.formatOptions.sql.table,
                cutNames ? smdcat::kPostgresqlNameBytes : std::string::npos)) {
            return usage(*clash);
        }
    }

    const bool terminal = options.outputDir.empty() && isatty(STDOUT_FILENO) == 1;
    if (format.empty()) {
        options.format = terminal ? kTerminalFormat : kFileFormat;
    } else {
        options.format = *smdcat::parseFormat(format);
    }
    // A null text that holds a separator or a quote would split or join the fields.
    const std::string& nullText = options.formatOptions.nullText;
    if (options.format == smdcat::Format::Csv &&
        nullText.find_first_of(",\"\r\n") != std::string::npos) {
        return usage("--null: in csv the text cannot hold a comma, a double quote, CR or LF");
    }
    if (options.format == smdcat::Format::Tsv &&
        nullText.find_first_of("\t\r\n") != std::string::npos) {
        return usage("--null: in tsv the text cannot hold a tab, CR or LF");
    }
    if ((options.format == smdcat::Format::Csv || options.format == smdcat::Format::Tsv) &&
        nullText == "\\.") {
        return usage("--null: \\. alone on a line ends the data of a COPY; choose another text");
    }
    if (*limitOption) options.limit = limit;
    options.formatOptions.header = !noHeader;
    options.formatOptions.raw = raw;
    options.mode = schema ? smdcat::Mode::Schema : info ? smdcat::Mode::Info : smdcat::Mode::Data;
    const bool tableView = terminal && options.sqlitePath.empty() &&
                           options.format == smdcat::Format::Table &&
                           options.mode != smdcat::Mode::Info;
    if (tableView && !wide) options.formatOptions.fitWidth = smdcat::terminal::width(STDOUT_FILENO);

    // A bare name would be searched for in the library path; the user means a file.
    std::string& filterPath = options.filterPath;
    if (!filterPath.empty() && filterPath.find('/') == std::string::npos) {
        filterPath = "./" + filterPath;
    }
    // Started last, so that no usage error is paged; ends after the output.
    const std::unique_ptr<smdcat::Pager> pager =
        tableView && !noPager ? smdcat::Pager::start() : nullptr;
    try {
        return smdcat::convertAll(options);
    } catch (const std::exception& e) {
        smdcat::message(e.what());
        return smdcat::kStatusDamaged;
    }
}
