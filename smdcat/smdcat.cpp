// SPDX-License-Identifier: MIT
// smdcat: shows Smart DataBase table files as text, CSV, TSV, JSON or SQL,
// or imports them into an SQLite database, reading them through the stream
// filter library as a viewer host does.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "formats/format_sql.h"
#include "formats/formats.h"
#include "names.h"
#include "plan.h"
#include "run/convert.h"
#include "run/interrupt.h"
#include "run/messages.h"
#include "terminal/pager.h"
#include "terminal/terminal.h"
#include "usage.h"

#ifndef SMDCAT_VERSION
// The fallback for a build that sets no version. The macro must be a string literal, because main
// joins it to the literal "smdcat " by placing the two side by side, for the version flag as well
// as for the line that --version prints.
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
  smdcat --stats customers.smd              per column: nulls, min, max, longest text
  smdcat -o out/ *.smd                      convert many files to out/*.csv
  smdcat -j 8 --skip-existing --manifest run.json -o out/ *.smd
                                            8 files at once; run it again to resume
  smdcat --summary=json -o out/ *.smd 2> run.json
                                            at the end, what became of each file as JSON
  smdcat --encoding cp850 old.smd           text stored in another code page
  smdcat --encoding auto -o out/ *.smd      each file's code page guessed from its text
  smdcat --sqlite out.db data/*.smd         one SQLite table per file (data/a.smd: a)
  smdcat --format sql --dialect postgresql customers.smd | psql -v ON_ERROR_STOP=1
  smdcat --postgres 'host=db dbname=shop user=me' data/*.smd   load a server
  smdcat --postgres 'dbname=shop' --db-schema legacy --create-schema --pk id customers.smd
  smdcat --postgres 'dbname=shop' --names snake data/*.smd   "Cust Name" as cust_name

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

// "a, b or c".
std::string spokenList(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        // The word before an item depends on what follows it. For a, b, c: at i = 1, 2 < 3 gives
        // ", ", and at i = 2, 3 < 3 fails and gives " or ", so the text is "a, b or c". Two items
        // give "a or b", one stands alone, and an empty list gives an empty string.
        if (i > 0) s += i + 1 < items.size() ? ", " : " or ";
        s += items[i];
    }
    return s;
}

// The groups of the help, by task; an option named in none is showing's.
constexpr const char* kExporting = "Exporting to files";
constexpr const char* kIntoADatabase = "Into a database";
constexpr const char* kManyFiles = "Many files";
constexpr const char* kOther = "Other";

// A check that a value is one of names, in our words, shown in the help as
// {a,b,c}.
CLI::Validator oneOf(std::vector<std::string> names, std::string what) {
    std::string shown;
    // The opening brace comes with the first name and a comma with each later one, so names must
    // hold at least one entry for the braces to pair. This loop has to run before names is moved
    // into the check below.
    for (const std::string& n : names) shown += (shown.empty() ? "{" : ",") + n;
    shown += "}";
    // The check owns its names and its wording by move, since the parser runs it long after this
    // function has returned.
    return CLI::Validator(
        [names = std::move(names), what = std::move(what)](const std::string& value) {
            // The parser reads an empty result as accepted and any other text as the error to
            // report, so the sentence for a wrong value is made here and not by the library.
            return smdcat::notAChoice(value, what, names);
        },
        shown);
}

// An option that may be given again, one value each time (so that a value
// after it is never taken for a second one).
template <typename T>
CLI::Option* repeatable(CLI::App& app, const std::string& name, std::vector<T>& values,
                        const std::string& help, const std::string& typeName) {
    // An option bound to a vector would otherwise go on taking words: in "--pk id customers.smd"
    // the file would become a second key column. With extra arguments off, each occurrence takes
    // one value and adds it to the end of the vector, so the values keep their order on the
    // command line.
    return app.add_option(name, values, help)->type_name(typeName)->allow_extra_args(false);
}

// Feeds both the help text of --format and its check, so a format added to the list is described
// and accepted without a change here.
std::vector<std::string> formatNames() {
    std::vector<std::string> names;
    for (const smdcat::FormatEntry& f : smdcat::formats()) names.emplace_back(f.name);
    return names;
}

// The names of -o files, from the format they have by default round the
// list of formats: "DIR/NAME.csv, .tsv, ... or .txt".
std::string outputFileNames() {
    const auto all = smdcat::formats();
    // Finds the place of the default file format. If the list did not have it, first would end at
    // all.size(), and the modulo below would simply give the list in its own order.
    size_t first = 0;
    while (first < all.size() && all[first].format != smdcat::kFileFormat) ++first;
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size(); ++i) {
        // Goes once round the list from the default. With five formats and the default at index 1,
        // the indexes are 1, 2, 3, 4, 0, so each extension is named once and the default comes
        // first.
        names.push_back("." + std::string(all[(first + i) % all.size()].extension));
    }
    // Only the first entry carries the directory and name, the others are bare extensions. This
    // needs a list of formats that is not empty.
    names[0] = "DIR/NAME" + names[0];
    return spokenList(names);
}

}  // namespace

// Runs in a fixed order: prepare the process, declare the options, parse, look for misused
// options, note which options were given, make the plan, then convert. Each step before the
// conversion can end the program with its own status, and no input file is handed on for reading
// until a plan exists.
int main(int argc, char** argv) {
    // Comes before anything that may open a file. The system gives a new file the lowest free
    // descriptor, so if the program were started with descriptor 1 closed, the first file opened
    // could become its standard output.
    smdcat::occupyClosedStandardDescriptors();
    // A file size limit makes a write fail with EFBIG, which the output code
    // reports and survives, instead of ending the process halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    smdcat::catchInterruptions();

    CLI::App app{"smdcat - show Smart DataBase table files", "smdcat"};
    // Defaults are copied into an option when it is added, so this has to stand before the first
    // add_option. Options that belong elsewhere in the help have their group replaced, some where
    // they are declared and the rest in the loops after the last declaration.
    app.option_defaults()->group("Showing");
    // The footer is a format string: its one pair of braces takes the list of file names, and a
    // literal brace added to that text would have to be doubled.
    app.footer(fmt::format(kFooter, outputFileNames()));

    // The parser writes into this object through references while it parses, so the fields hold
    // the user's values only after app.parse has returned. The three references below are shorter
    // names for parts of it, not copies, and Plan::from later reads the whole.
    smdcat::Arguments arguments;
    smdcat::Options& options = arguments.options;
    std::string& format = arguments.format;
    std::string& dialect = arguments.dialect;
    const CLI::Validator count(
        [](const std::string& s) {
            uint64_t n = 0;
            // from_chars takes neither leading blanks nor a sign for an unsigned type, so " 5",
            // "+5" and "-1" fail. "12x" is read as 12 but stops at the x, which the comparison of
            // end catches, and 18446744073709551616, one past the largest value, sets ec.
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            const bool whole = !s.empty() && ec == std::errc() && end == s.data() + s.size();
            return whole ? std::string() : "'" + s + "' is not a whole number from 0 to 2^64-1";
        },
        "");

    // --summary alone is the flag's "true": a table.
    const CLI::Validator summaryChoice(
        [choices = oneOf({"table", "json", "none"}, "a summary")](std::string& value) {
            // The exact word "true" passes without reaching the list of choices, so the sentence
            // for a wrong value names only table, json and none.
            return value == "true" ? std::string() : choices(value);
        },
        "{table,json,none}");

    app.add_option("--format", format, spokenList(formatNames()))
        ->check(oneOf(formatNames(), "a format"))
        ->type_name("FORMAT");
    app.add_flag("--no-header", arguments.noHeader,
                 "leave out the row of column names (json, ndjson: records as arrays)");
    auto* nullOption =
        app.add_option("--null", options.formatOptions.nullText,
                       "text for null cells in table, csv and tsv output (default: nothing)")
            ->type_name("TEXT");
    auto* limitOption = app.add_option("--limit", arguments.limit, "show at most N records")
                            ->check(count)
                            ->type_name("N");
    // The limit counts what is left after the skip. TableTyping::typeRows shows the order: with
    // --offset 100 and --limit 10 it passes over records 1 to 100, types 101 to 110 and stops.
    app.add_option("--offset", options.offset, "skip the first N records")
        ->check(count)
        ->type_name("N");
    app.add_flag("--wide", arguments.wide,
                 "on a terminal, show every column whole instead of fitting the table to its "
                 "width");
    app.add_flag("--no-pager", arguments.noPager,
                 "on a terminal, do not page a table taller than it");
    app.add_flag("--raw", arguments.raw, "show numbers, dates and times as their 8 bytes in hex");
    // The help names different defaults depending on where the rows go, so the value alone does
    // not tell enough. The option's pointer is kept to record in given.encoding whether a code
    // page was named.
    auto* encodingOption =
        app.add_option("--encoding", options.encoding,
                       fmt::format("code page of the file's text, or auto to guess it (default: "
                                   "auto for --sqlite, --postgres and --format sql, else {})",
                                   smdquery::kDefaultCodePage))
            ->type_name("NAME");
    app.add_flag("--strict-encoding", options.strictEncoding,
                 "refuse a file whose text does not decode in the code page, before any output");
    app.add_flag("--schema", arguments.schema,
                 "list the columns: position, name, kind, width, display width");
    app.add_flag("--info", arguments.info,
                 "one row per file: the header facts, the records present, the code page and the "
                 "filter's identity");
    app.add_flag("--stats", arguments.stats,
                 "one row per column: nulls, empty texts, min, max, the longest text, whole "
                 "numbers, invalid dates and times, the code page");
    // The group set here replaces the default one, so this option does not appear in the loops
    // that sort the others.
    auto* outputDir = app.add_option("-o,--output-dir", options.outputDir,
                                     "write one output file per input into DIR")
                          ->type_name("DIR")
                          ->group(kExporting);
    auto* sqliteOption =
        app.add_option("--sqlite", options.sqlitePath,
                       "import each FILE into a table of this SQLite database (made if missing)")
            ->type_name("OUT.db");
    auto* postgresOption =
        app.add_option("--postgres", options.postgresConninfo,
                       "load each FILE into a table of this PostgreSQL database (libpq "
                       "connection string or URI; password: see below)")
            ->type_name("CONNINFO");
    auto* copyFormatOption =
        app.add_option("--copy-format", arguments.copyFormat,
                       "how --postgres sends the rows: binary (default) or text COPY data; the "
                       "server stores the same values")
            ->check(oneOf({"binary", "text"}, "a COPY format"))
            ->type_name("NAME");
    auto* lockTimeoutOption =
        app.add_option("--lock-timeout", arguments.lockTimeout,
                       "fail a --postgres file whose table stays locked by another session for "
                       "SECONDS (default: wait as the server does)")
            ->check(CLI::Validator(
                [](const std::string& s) {
                    double v = 0;
                    // Decimals and exponents are read, so "1e3" is 1000 seconds, while "5s" stops
                    // at the s and is refused. The range test also turns away the words that
                    // from_chars accepts as numbers: "inf" is above 1e7, and "nan" fails every
                    // comparison.
                    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                    const bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
                                    v >= 0.001 && v <= 1e7;
                    return ok ? std::string()
                              : "'" + s + "' is not a number of seconds from 0.001 to 10000000";
                },
                ""))
            ->type_name("SECONDS");
    // This flag, like the others of its kind, sets its field directly, and the parser is told of
    // no conflicts: --append together with --replace parses without an error. A new rule about
    // combinations therefore does not belong in these declarations.
    auto* appendFlag = app.add_flag("--append", options.formatOptions.sql.append,
                                    "--sqlite, --postgres: add the rows to an existing table, "
                                    "each column into the table's of its name (the database "
                                    "takes or refuses each value)");
    auto* sourceOption = app.add_option("--source-column", options.formatOptions.sql.sourceColumn,
                                        "SQL: add a last TEXT column NAME holding each row's FILE")
                             ->type_name("NAME");
    // The accepted words come from kSqlDialectNames, so a dialect added there passes the check at
    // once, but the help text beside it spells the names out and has to be edited by hand. The
    // same holds for --names and kNameStyleNames.
    auto* dialectOption =
        app.add_option("--dialect", dialect,
                       "SQL of --format sql: sqlite (default), postgresql or mysql (MySQL and "
                       "MariaDB)")
            ->check(oneOf(std::vector<std::string>(std::begin(smdcat::kSqlDialectNames),
                                                   std::end(smdcat::kSqlDialectNames)),
                          "a dialect"))
            ->type_name("NAME");
    auto* tableOption = app.add_option("--table", options.formatOptions.sql.table,
                                       "name of the table (default: the file's name without "
                                       "directory and extension); several FILEs all go into it, "
                                       "typed for all of them")
                            ->type_name("NAME");
    auto* namesOption =
        app.add_option("--names", arguments.names,
                       "SQL: table and column names from the files asis (default for SQLite, "
                       "MySQL), lower (A-Z as a-z; default for PostgreSQL) or snake (lower, "
                       "other runs as one _)")
            ->check(oneOf(std::vector<std::string>(std::begin(smdquery::kNameStyleNames),
                                                   std::end(smdquery::kNameStyleNames)),
                          "a style of names"))
            ->type_name("STYLE");
    auto* replaceFlag = app.add_flag("--replace", options.formatOptions.sql.replace,
                                     "replace a table of the same name (--format sql: drop it "
                                     "first) instead of refusing");
    auto* jobsOption =
        app.add_option("-j,--jobs", options.jobs,
                       "work on N files at once (default: the cores available, for --postgres at "
                       "most 4; 1: one after another)")
            ->check(CLI::Validator(
                [](const std::string& s) {
                    unsigned n = 0;
                    // A number too large for the type sets ec and leaves n at 0, so it is refused
                    // like an empty or half-read text. Of the numbers that fit, 0 and 1025 are
                    // refused, 1 and 1024 are taken.
                    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                    const bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
                                    n >= 1 && n <= 1024;
                    return ok ? std::string() : "'" + s + "' is not a whole number from 1 to 1024";
                },
                ""))
            ->type_name("N");
    auto* manifestOption =
        app.add_option("--manifest", options.manifestPath,
                       "write what became of each file to this JSON file when the run ends (-: "
                       "standard output); only a manifest of smdcat there is replaced")
            ->type_name("FILE");
    auto* skipFlag =
        app.add_flag("--skip-existing", options.skipExisting,
                     "leave out a file whose -o output file or --sqlite or --postgres table "
                     "exists, so that running the same command again resumes");
    // TABLE may be left out, so the field's value cannot show whether the option was used. That is
    // read from the option's count, which a bare --ledger raises as well.
    auto* ledgerOption =
        app.add_option("--ledger", arguments.ledger,
                       "--sqlite, --postgres: keep one row per loaded file in this table of the "
                       "database (default smdcat_loads), in the file's transaction; on with "
                       "--append and with --table over several files")
            ->expected(0, 1)
            ->type_name("[TABLE]");
    app.add_flag("--no-ledger", arguments.noLedger, "keep no ledger");
    auto* reloadFlag = app.add_flag(
        "--reload-changed", options.reloadChanged,
        "a file that the ledger has with another content replaces its old rows (those whose "
        "--source-column is its name) instead of being refused");
    auto* onErrorOption =
        app.add_option("--on-error", arguments.onError,
                       "--sqlite, --postgres: stop (end the run at the first failed file), file "
                       "(default: roll it back, go on) or rows (keep the rows the database takes, "
                       "set the others aside)")
            ->check(oneOf({"stop", "file", "rows"}, "a way"))
            ->type_name("HOW");
    auto* castOption = repeatable(app, "--cast", arguments.casts,
                                  "SQL: COLUMN=TYPE, the type that a made table's column gets "
                                  "instead of the inferred one (the server checks it)",
                                  "COLUMN=TYPE");
    auto* truncateFlag = app.add_flag("--truncate", options.formatOptions.sql.truncate,
                                      "--sqlite, --postgres: empty an existing table whose columns "
                                      "match and fill it, in the file's transaction");
    auto* beforeOption = repeatable(app, "--before", options.formatOptions.sql.before,
                                    "--sqlite, --postgres: run this SQL in each file's "
                                    "transaction before its table is made or filled",
                                    "SQL");
    auto* afterOption = repeatable(app, "--after", options.formatOptions.sql.after,
                                   "--sqlite, --postgres: run this SQL in each file's "
                                   "transaction after its rows",
                                   "SQL");
    // Repeating builds a key of several columns: --pk region --pk id leaves region and then id in
    // primaryKey. The order of the options is thus the order in which the columns are handed on.
    auto* pkOption =
        repeatable(app, "--pk", options.formatOptions.sql.primaryKey,
                   "SQL: the primary key of a table that smdcat makes gets this column (repeat "
                   "for a key of several)",
                   "COLUMN");
    auto* indexOption = repeatable(app, "--index", options.formatOptions.sql.indexes,
                                   "SQL: a made table gets an index on this column, made "
                                   "after its rows",
                                   "COLUMN");
    auto* dbSchemaOption =
        app.add_option("--db-schema", options.formatOptions.sql.schema,
                       "--postgres, --dialect postgresql: put the tables (and the ledger) into "
                       "this schema")
            ->type_name("NAME");
    auto* createSchemaFlag =
        app.add_flag("--create-schema", options.formatOptions.sql.createSchema,
                     "make the --db-schema when it is missing, in each file's transaction");
    auto* nulOption = app.add_option("--nul", arguments.nul,
                                     "--postgres, --format sql --dialect postgresql: strip a NUL "
                                     "byte of a text, or replace it by U+FFFD (PostgreSQL cannot "
                                     "store one)")
                          ->check(oneOf({"strip", "replace"}, "a way"))
                          ->type_name("HOW");
    auto* rejectOption = app.add_option("--reject", options.rejectDir,
                                        "--on-error rows: write each file's refused rows to "
                                        "DIR/NAME.reject.csv and their reasons to NAME.reject.log")
                             ->type_name("DIR");
    auto* dryRunFlag =
        app.add_flag("--dry-run", options.dryRun,
                     "say what would become of each FILE (the table made, appended to or "
                     "refused, the SQL, the -o file) and write nothing anywhere");
    auto* noInferFlag = app.add_flag("--no-infer", arguments.noInfer,
                                     "SQL: number columns are always REAL (DOUBLE "
                                     "PRECISION), never INTEGER (BIGINT)");
    auto* insertsFlag =
        app.add_flag("--inserts", options.formatOptions.sql.inserts,
                     "--format sql --dialect postgresql: INSERT statements instead of COPY");
    auto* ddlFlag = app.add_flag("--ddl", options.formatOptions.sql.ddl,
                                 "write only the CREATE TABLE statements (--format sql)");
    // A flag and not an option with an optional value, so its value has to be attached with "=".
    // In "--summary json a.smd" the word json is left over as a FILE, while "--summary=json" sets
    // the choice.
    auto* summaryFlag =
        app.add_flag("--summary", arguments.summary,
                     "when the run ends, a line per file on standard error (default with -o, "
                     "--sqlite and --postgres when it is a terminal); --summary=json: the "
                     "manifest's JSON instead, --summary=none: nothing")
            ->check(summaryChoice)
            ->type_name("[=WHAT]");
    auto* noSummaryFlag =
        app.add_flag("--no-summary", arguments.noSummary, "no summary when the run ends");
    // Shown as "FILE ...", without the parser's "REQUIRED".
    app.add_option("FILE", options.files, "Smart DataBase files to show (-: standard input)")
        ->required()
        ->option_text("...");
    // The help by task; which options go together is the plan's to say.
    auto* filterOption =
        app.add_option("--filter", options.filterPath,
                       "load this filter library instead of the one built with smdcat")
            ->type_name("PATH")
            ->group(kOther);
    app.set_help_flag("-h,--help", "show this help")->group(kOther);
    // The parser answers this flag by throwing CallForVersion, and the handler below prints the
    // text itself, so the two strings have to be kept the same.
    app.set_version_flag("--version", "smdcat " SMDCAT_VERSION, "show smdcat's version")
        ->group(kOther);
    // The pointers kept from the declarations let the options be sorted here in one place. The
    // list's order has no effect on the help, which shows a group's options in the order they were
    // added to the app. A new database option needs an entry here, or it stays in the default
    // group.
    for (CLI::Option* o :
         {sqliteOption, postgresOption, copyFormatOption, lockTimeoutOption, dialectOption,
          tableOption,  replaceFlag,    appendFlag,       sourceOption,      noInferFlag,
          insertsFlag,  ddlFlag,        onErrorOption,    rejectOption,      truncateFlag,
          beforeOption, afterOption,    castOption,       namesOption,       pkOption,
          indexOption,  dbSchemaOption, createSchemaFlag, nulOption}) {
        o->group(kIntoADatabase);
    }
    for (CLI::Option* o : {jobsOption, manifestOption, skipFlag, summaryFlag, noSummaryFlag}) {
        o->group(kManyFiles);
    }
    dryRunFlag->group(kIntoADatabase);

    // Kept unchanged for the whole of main: the parse works on a copy, and both usageSentence and
    // misusedOption need the words as they were typed.
    const std::vector<std::string> words = smdcat::commandLineWords(argc, argv);
    // The order of the handlers matters: CallForVersion derives from ParseError, so the general
    // handler placed first would catch it and this one would never run.
    try {
        // The parser takes its words last first.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        // The parser takes words from the end of the vector and changes it, which is why it gets
        // its own reversed copy. "--limit 10 a.smd" is passed as a.smd, 10, --limit.
        app.parse(reversed);
    } catch (const CLI::CallForVersion&) {
        // Written here and not by the library so that a failure is noticed. On a full disk fputs
        // may only fill the buffer and succeed, and the error shows first in fflush. Either
        // failure gives the status for output that could not be written.
        if (std::fputs("smdcat " SMDCAT_VERSION "\n", stdout) < 0 || std::fflush(stdout) != 0) {
            smdcat::message(std::string("cannot write to standard output: ") +
                            std::strerror(errno));
            return smdcat::kStatusDamaged;
        }
        return smdcat::kStatusOk;
    } catch (const CLI::ParseError& e) {
        // A code of 0 marks a request and not a mistake, as for --help, and app.exit prints its
        // text. Every other parse error is put in smdcat's own words and ends with kStatusUsage,
        // in place of the library's own exit codes.
        if (e.get_exit_code() == 0) return app.exit(e);
        smdcat::message(smdcat::usageSentence(app, e, words));
        smdcat::writeStandardError("Try 'smdcat --help' for more information.\n");
        return smdcat::kStatusUsage;
    }
    // The parser takes "-o --format" as a directory named --format.
    if (const auto misuse = smdcat::misusedOption(app, words)) {
        // Reached only after a parse without errors, so this catches command lines that the parser
        // accepted but read differently from what was meant. They end just as a parse error does.
        smdcat::message(*misuse);
        smdcat::writeStandardError("Try 'smdcat --help' for more information.\n");
        return smdcat::kStatusUsage;
    }

    // Asks whether an option stood on the command line, whatever its value. "--dialect sqlite"
    // names the default and leaves the same dialect as no option at all, but its count is 1 and
    // not 0, and the plan can tell the two apart.
    const auto named = [](const CLI::Option* o) { return o->count() > 0; };
    // Filled only now, since the counts are 0 until the parse has run. An option that gains a rule
    // depending on its presence needs a field here and a pointer kept at its declaration.
    smdcat::Arguments::Given& given = arguments.given;
    given.sqlite = named(sqliteOption);
    given.postgres = named(postgresOption);
    given.outputDir = named(outputDir);
    given.table = named(tableOption);
    given.sourceColumn = named(sourceOption);
    given.replace = named(replaceFlag);
    given.append = named(appendFlag);
    given.ledger = named(ledgerOption);
    given.reloadChanged = named(reloadFlag);
    given.dialect = named(dialectOption);
    given.skipExisting = named(skipFlag);
    given.noInfer = named(noInferFlag);
    given.inserts = named(insertsFlag);
    given.null = named(nullOption);
    given.ddl = named(ddlFlag);
    given.limit = named(limitOption);
    given.reject = named(rejectOption);
    given.truncate = named(truncateFlag);
    // One field stands for two options, so the plan learns that SQL was given to run before or
    // after the rows, but must look at the two lists to see which. The field for --pk and --index
    // is joined in the same way.
    given.aroundTheRows = named(beforeOption) || named(afterOption);
    given.keys = named(pkOption) || named(indexOption);
    given.dbSchema = named(dbSchemaOption);
    given.createSchema = named(createSchemaFlag);
    given.names = named(namesOption);
    given.copyFormat = named(copyFormatOption);
    given.lockTimeout = named(lockTimeoutOption);
    given.manifest = named(manifestOption);
    given.encoding = named(encodingOption);
    given.filter = named(filterOption);
    given.summary = named(summaryFlag);
    // The two streams are looked at separately: in "smdcat a.smd > out.csv" standard output is a
    // file while standard error may still be a terminal with a width of its own. A width is asked
    // for only where there is a terminal, otherwise the field keeps its initial value. All this is
    // measured before the pager starts.
    smdcat::TerminalFacts terminal;
    terminal.standardOutput = isatty(STDOUT_FILENO) == 1;
    if (terminal.standardOutput) terminal.width = smdcat::terminal::width(STDOUT_FILENO);
    terminal.standardError = isatty(STDERR_FILENO) == 1;
    if (terminal.standardError) terminal.errorWidth = smdcat::terminal::width(STDERR_FILENO);
    // Gives either a finished plan or, as a string, the sentence that refuses the command line.
    // get_if returns null for a plan, so only a refusal enters the branch below, and the std::get
    // after it cannot throw.
    auto planned = smdcat::Plan::from(arguments, terminal);
    if (const std::string* refusal = std::get_if<std::string>(&planned)) {
        smdcat::message(*refusal);
        return smdcat::kStatusUsage;
    }
    // A reference into planned, not a copy, so planned has to stay alive and unchanged until
    // convertAll has returned.
    const smdcat::Plan& plan = std::get<smdcat::Plan>(planned);

    // Started last, so that no usage error is paged; ends after the output.
    std::unique_ptr<smdcat::Pager> pager = plan.pagerMayStart() ? smdcat::Pager::start() : nullptr;
    try {
        // Hands the pager over; a null one means that the output is not paged. The result is the
        // exit status of the whole run.
        return smdcat::convertAll(plan, std::move(pager));
    } catch (const std::exception& e) {
        // The last stop for an exception that the conversion lets out: it becomes a message and a
        // failure status, where an uncaught one would abort the process. Only types derived from
        // std::exception are caught.
        smdcat::message(e.what());
        return smdcat::kStatusDamaged;
    }
}
