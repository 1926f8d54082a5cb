// SPDX-License-Identifier: MIT
#include "plan.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "destinations/output_dir.h"
#include "destinations/sqlite_sink.h"
#ifdef SMDCAT_POSTGRES
#include "destinations/postgres_sink.h"
#endif
#include "formats/format_sql.h"
#include "formats/values.h"
#include "ledger.h"

namespace smdcat {

namespace {

#ifdef SMDCAT_POSTGRES
// A constant rather than an #ifdef inside the rules: kRules stays the same in both builds, and one
// without PostgreSQL refuses --postgres with a sentence of its own.
constexpr bool kPostgresBuilt = true;
#else
constexpr bool kPostgresBuilt = false;
#endif

// What the usage rules look at: the arguments, and what they come to.
struct Asked {
    // The references point into the caller's Arguments, so an Asked must not outlive them;
    // Plan::from keeps it on its stack for one call.
    const Arguments& a;
    const Arguments::Given& given;
    const Options& o;
    // Empty when no format was asked for. The default goes into shown instead, so a rule that
    // looks at formatIs() does not fire for a format the user never named.
    std::optional<Format> format;       // --format; sql with --ddl alone
    std::optional<SqlDialect> dialect;  // --dialect
    Format shown;                       // the format the tables get
    bool database;                      // --sqlite or --postgres
    bool sql;                           // a database, or --format sql

    bool formatIs(Format f) const { return format == f; }
    bool postgresqlText() const {
        // Without --dialect the SQL text counts as SQLite's, so this is true only when --format
        // sql and --dialect postgresql are both given.
        return formatIs(Format::Sql) &&
               dialect.value_or(SqlDialect::Sqlite) == SqlDialect::Postgresql;
    }
    // The dialect whose server takes the tables' names.
    SqlDialect names() const {
        if (given.postgres) return SqlDialect::Postgresql;
        if (formatIs(Format::Sql)) return dialect.value_or(SqlDialect::Sqlite);
        // Covers --sqlite, and also the outputs that make no table, where the answer has no effect
        // on a server.
        return SqlDialect::Sqlite;
    }
    // The style of the names from the files: --names, or the default of the
    // server that takes them.
    NameStyle style() const {
        // The dereference needs a name that parses. The --names rule stands in kRules before the
        // checks that call style(), and Plan::from calls it only after the rules have passed; a
        // check that uses style() must therefore stay below that rule.
        if (!a.names.empty()) return *smdquery::parseNameStyle(a.names);
        return defaultNameStyle(names());
    }
};

// psql looks a bare table name up in pg_catalog first: the rows of a
// script's COPY or INSERT into "pg_class" would go into the catalog.
std::optional<std::string> catalogTableName(const Asked& q) {
    // A given --db-schema settles where the name is looked up, so only SQL text with bare names
    // needs the check.
    if (!q.postgresqlText() || q.given.dbSchema) return std::nullopt;
    for (const std::string& f : q.o.files) {
        const std::string name =
            smdquery::tableOf(q.o.formatOptions.sql.table, f, std::string::npos, q.style());
        if (name.starts_with("pg_")) {
            return fmt::format(
                "{}: table {} begins with pg_, as the system catalogs do, which a script "
                "reaches first; choose another --table (--postgres names the schema)",
                f, quoteIdentifier(name));
        }
    }
    return std::nullopt;
}

// --before and --after run inside the file's transaction: a statement that
// would end it is refused before anything is loaded.
std::optional<std::string> aroundSqlEndsTheTransaction(const Asked& q) {
    const SqlOptions& sql = q.o.formatOptions.sql;
    // Pairs each option with a pointer to its statements, so that one loop serves both, the lists
    // are not copied, and the sentence can name the option at fault.
    for (const auto& [option, statements] :
         {std::pair{"--before", &sql.before}, std::pair{"--after", &sql.after}}) {
        for (const std::string& s : *statements) {
            if (endsTheTransaction(s)) {
                // The statement is the user's text and may hold line feeds or control characters;
                // values::visible keeps the sentence on one line.
                return fmt::format("{} {}: {}", option, values::visible(s), kEndsTheTransaction);
            }
        }
    }
    return std::nullopt;
}

// PostgreSQL would take --table s.t for one table named "s.t" in the
// current schema.
std::optional<std::string> schemaInTableName(const Asked& q) {
    const std::string& table = q.o.formatOptions.sql.table;
    // Applies to PostgreSQL alone; for the other dialects a dot is just part of the table's name.
    if (!(q.given.postgres || q.postgresqlText()) || table.find('.') == std::string::npos) {
        return std::nullopt;
    }
    // Splits at the first dot: --table sales.orders gets the advice --db-schema sales --table
    // orders, and a.b.c would become schema a and table b.c.
    const size_t dot = table.find('.');
    return fmt::format(
        "--table {}: a table's name holds no schema; give --db-schema {} --table {} (and "
        "--create-schema to make the schema)",
        values::visible(table), values::visible(table.substr(0, dot)),
        values::visible(table.substr(dot + 1)));
}

// The table that each file goes into must differ from every other's (SQLite
// compares names without regard to ASCII case, and PostgreSQL's and MySQL's
// are compared as their servers take them: cut to 63 bytes, to 64
// characters).
std::optional<std::string> tableNameClash(const Asked& q) {
    // Nothing can clash by accident when no table is made, when -o gives each input its own file,
    // or when --table puts the files together on purpose.
    if (!q.sql || !q.o.outputDir.empty() || q.given.table) return std::nullopt;
    std::map<std::string, const std::string*> seen;
    for (const std::string& f : q.o.files) {
        const std::string name =
            serverName(q.names(), smdquery::tableName(f, std::string::npos, q.style()));
        // emplace leaves an existing entry as it is, so the sentence names the earlier file first.
        // The map keeps pointers into o.files, which outlives it. Names are folded for each
        // dialect, so Orders and orders are refused for PostgreSQL as well.
        const auto [it, fresh] = seen.emplace(smdquery::asciiFolded(name), &f);
        if (!fresh) {
            return fmt::format("{} and {} would both go into table {}", *it->second, f,
                               quoteIdentifier(name));
        }
    }
    return std::nullopt;
}

// An empty CONNINFO is libpq's environment alone, and valid.
std::optional<std::string> unparsableConnectionString(const Asked& q) {
#ifdef SMDCAT_POSTGRES
    if (q.given.postgres && !connectionStringParses(q.o.postgresConninfo)) {
        return kUnparsableConnectionString;
    }
#else
    (void)q;
#endif
    // A build without PostgreSQL comes straight here; the rule before this one in kRules has
    // already refused --postgres there.
    return std::nullopt;
}

// -o out.csv would make a directory named out.csv: a name that ends in an
// output's extension is taken for a directory only when it is one already
// (or ends in a slash).
std::optional<std::string> outputDirNamedLikeAFile(const Asked& q) {
    if (!q.given.outputDir) return std::nullopt;
    const std::string& dir = q.o.outputDir;
    const size_t dot = dir.rfind('.');
    // A slash after the last dot means that the dot belongs to a parent directory or that the name
    // ends in a slash: v1.2/out and out.csv/ both pass as directories.
    if (dot == std::string::npos || dir.find('/', dot) != std::string::npos) return std::nullopt;
    const std::string extension = smdquery::asciiFolded(dir.substr(dot + 1));
    const auto all = formats();
    // Only the extension of a known output format raises the doubt, and letter case does not
    // matter, as the ending was folded above. Another ending is an ordinary directory name.
    if (std::none_of(all.begin(), all.end(),
                     [&](const FormatEntry& f) { return f.extension == extension; })) {
        return std::nullopt;
    }
    struct stat st;
    // stat follows links, so a link to a directory passes too. A name that does not exist yet, or
    // that belongs to a regular file, falls through to the refusal.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return fmt::format(
        "-o {0} names a directory to write one file per input into; to write one file, send "
        "standard output to it instead: > {0}",
        dir);
}

// Relies on utf8FileName giving a well-formed name back unchanged: a difference means that the
// name held bytes that are not UTF-8.
bool notUtf8(const std::string& name) { return utf8FileName(name) != name; }

// The load ledger is kept: asked for, or by default where a table is shared
// (--append, --table over several files), whole files are loaded and the
// table keeps its rows (no --replace or --truncate, which would leave the
// ledger naming files no longer in it).
bool sharedTable(const Asked& q) { return q.given.table && q.o.files.size() > 1; }
// --limit counts however large it is, since the file's length is not known here; --offset 0 skips
// nothing and still loads the whole file.
bool partialLoad(const Asked& q) { return q.given.limit || q.o.offset > 0; }
bool tableEmptied(const Asked& q) { return q.given.replace || q.given.truncate; }
bool readsStandardInput(const Asked& q) {
    return std::find(q.o.files.begin(), q.o.files.end(), "-") != q.o.files.end();
}
bool ledgerKept(const Asked& q) {
    // An explicit --ledger wins before the exceptions below are looked at, so that the rules can
    // refuse a conflict instead of dropping the ledger silently. --append --limit 10 simply runs
    // without a ledger, while --ledger --limit 10 is refused.
    if (q.given.ledger) return true;
    return q.database && !q.a.noLedger && !tableEmptied(q) && !partialLoad(q) &&
           (q.given.append || sharedTable(q));
}

// A file whose table is the load ledger would put its rows among the
// ledger's (names compared as for tableNameClash).
std::optional<std::string> tableIsTheLedger(const Asked& q) {
    if (!ledgerKept(q)) return std::nullopt;
    // An empty a.ledger stands for the default name, as in Plan::from. That name goes through the
    // same cut and folding as the tables below; otherwise two spellings of one table would pass as
    // different.
    const std::string ledger = smdquery::asciiFolded(
        serverName(q.names(), q.a.ledger.empty() ? smdquery::ledger::kDefaultTable : q.a.ledger));
    for (const std::string& f : q.o.files) {
        const std::string name = serverName(
            q.names(),
            smdquery::tableOf(q.o.formatOptions.sql.table, f, std::string::npos, q.style()));
        // Unlike tableNameClash, this check also covers --table, because tableOf takes that name
        // into account: --table with the ledger's own name is refused here.
        if (smdquery::asciiFolded(name) == ledger) {
            return fmt::format(
                "{} would go into table {}, which is the load ledger: give --table another name, "
                "or the ledger another with --ledger=NAME",
                f, quoteIdentifier(name));
        }
    }
    return std::nullopt;
}

// --ledger NAME takes the next word; a FILE there is a mistake.
std::optional<std::string> ledgerNamesAFile(const Asked& q) {
    struct stat st;
    // With --ledger a.smd b.smd the first file would become the ledger's name and only b.smd would
    // be loaded. Anything that exists under the name counts, a directory included.
    if (!q.a.ledger.empty() && ::stat(q.a.ledger.c_str(), &st) == 0) {
        return fmt::format(
            "--ledger {}: that is a file; --ledger=TABLE names the ledger, --ledger alone goes "
            "after the files or before another option",
            utf8FileName(q.a.ledger));
    }
    return std::nullopt;
}

// --reject names each input's files by its base name: two alike would write
// over each other.
std::optional<std::string> rejectNameClash(const Asked& q) {
    if (!q.given.reject) return std::nullopt;
    std::map<std::string, const std::string*> seen;
    for (const std::string& f : q.o.files) {
        // The name comes from the input alone, so --names and the server's length limit play no
        // part: a/x.smd and b/x.smd both lead to x.reject.csv. The map points into o.files, as in
        // tableNameClash.
        const auto [it, fresh] = seen.emplace(smdquery::tableName(f), &f);
        if (!fresh) {
            return fmt::format("{} and {} would both set their refused rows aside in {}.reject.csv",
                               *it->second, f, it->first);
        }
    }
    return std::nullopt;
}

// --summary takes its choice after '=' only: "--summary json" makes json a FILE.
std::optional<std::string> summaryChoiceTakenForAFile(const Asked& q) {
    if (!q.given.summary) return std::nullopt;
    for (const std::string& f : q.o.files) {
        struct stat st;
        // A file that really is called json stays a valid input; the word is taken for a misplaced
        // choice only when nothing of that name can be found.
        if ((f == "table" || f == "json" || f == "none") && ::stat(f.c_str(), &st) != 0) {
            return fmt::format("--summary takes its choice after '=': --summary={}", f);
        }
    }
    return std::nullopt;
}

// What the run says of its files at the end: --summary, or by default on a
// terminal where files are converted or loaded; tables shown on standard
// output would only be followed by noise.
Summary summaryOf(const Arguments& a, Target target, Mode mode, const TerminalFacts& terminal) {
    // Explicit answers come first, in an order that lets the plain --summary test stand for the
    // table: none and json have returned by then. Only a run that says nothing about a summary
    // reaches the default below.
    if (a.noSummary || a.summary == "none") return Summary::None;
    if (a.summary == "json") return Summary::Json;
    if (a.given.summary) return Summary::Table;
    // A dry run converts nothing and a listing is itself the output, so neither gets a summary by
    // default.
    const bool converts =
        target != Target::StandardOutput && mode == Mode::Data && !a.options.dryRun;
    return converts && terminal.standardError ? Summary::Table : Summary::None;
}

bool nullSplitsCsv(const Asked& q) {
    // Looks at shown, not at --format, so that a default format is held to the same rule. A null
    // text of n,a would read back as two fields.
    return q.shown == Format::Csv &&
           q.o.formatOptions.nullText.find_first_of(",\"\r\n") != std::string::npos;
}
bool nullSplitsTsv(const Asked& q) {
    // A comma or a double quote does no harm here: only a tab ends a field and only CR or LF ends
    // a row.
    return q.shown == Format::Tsv &&
           q.o.formatOptions.nullText.find_first_of("\t\r\n") != std::string::npos;
}

// A usage rule: the command line breaks it, and the sentence says so; or a
// check that words its own sentence.
struct Rule {
    // A rule fills either breaks and sentence, or check alone, with the other two null; brokenRule
    // looks at check first and so never calls a null breaks. Both are plain function pointers, so
    // a lambda used here cannot capture anything and has to find what it needs in Asked.
    bool (*breaks)(const Asked&);
    const char* sentence;
    std::optional<std::string> (*check)(const Asked&) = nullptr;
};

// Every usage rule, in the order they are checked: the first broken one
// refuses the command line.
const Rule kRules[] = {
    // Options that ask for two different things at once.
    {[](const Asked& q) { return q.a.schema && q.a.info; },
     "--schema and --info are two different listings: give one of them"},
    {[](const Asked& q) { return q.a.stats && (q.a.schema || q.a.info); },
     "--stats, --schema and --info are three different listings: give one of them"},
    {[](const Asked& q) { return q.given.summary && q.a.noSummary; },
     "--summary and --no-summary exclude each other"},
    {nullptr, nullptr, &summaryChoiceTakenForAFile},
    {[](const Asked& q) { return q.given.sqlite && q.given.postgres; },
     "--sqlite and --postgres: give one database a run"},
    {[](const Asked& q) { return q.database && q.given.outputDir; },
     "-o writes files, --sqlite and --postgres a database: give one of them"},
    {[](const Asked& q) { return q.database && !q.a.format.empty(); },
     "--sqlite and --postgres take no --format: the rows go into the database (--format sql "
     "writes SQL text to standard output instead)"},
    {[](const Asked& q) { return (q.a.schema || q.a.info) && (q.database || q.given.outputDir); },
     "--schema and --info write to standard output, not to -o, --sqlite or --postgres"},
    {[](const Asked& q) { return q.a.stats && q.database; },
     "--stats writes the statistics in a format, not into --sqlite or --postgres"},
    {[](const Asked& q) { return q.given.append && q.given.replace; },
     "--append adds to a table and --replace drops it first: give one of them"},
    {[](const Asked& q) { return q.given.truncate && q.given.replace; },
     "--truncate keeps the table and empties it, --replace drops it: give one of them"},
    {[](const Asked& q) { return (q.given.truncate || q.given.aroundTheRows) && !q.database; },
     "--truncate, --before and --after are for --sqlite and --postgres, which load each file in "
     "a transaction"},
    {[](const Asked& q) { return q.given.sqlite && q.o.sqlitePath.empty(); },
     "--sqlite needs a database file"},
    {nullptr, nullptr,
     [](const Asked& q) {
         // The rule just above has refused an empty path, so nameProblem gets one with at least a
         // character in it. The test for --sqlite keeps a run without a database from being judged
         // by its empty path.
         return q.given.sqlite ? SqliteDatabase::nameProblem(q.o.sqlitePath) : std::nullopt;
     }},
    {[](const Asked& q) { return q.o.manifestPath == "-" && !q.given.outputDir && !q.database; },
     "--manifest - would go into the tables on standard output: give -o, --sqlite or "
     "--postgres, or a file"},
    {[](const Asked& q) { return q.given.postgres && !kPostgresBuilt; },
     "--postgres: this smdcat was built without PostgreSQL"},
    {nullptr, nullptr, &unparsableConnectionString},
    {[](const Asked& q) {
         // The given flag tells an option with an empty value from one that was left out; the
         // string alone is empty in both cases. The rules below that ask for a name or a file work
         // the same way.
         return q.given.sourceColumn && q.o.formatOptions.sql.sourceColumn.empty();
     },
     "--source-column needs a name"},
    {[](const Asked& q) { return q.given.outputDir && q.o.outputDir.empty(); },
     "--output-dir needs a directory"},
    // An empty name would quietly mean no manifest, the default code page or
    // the default filter.
    {[](const Asked& q) { return q.given.manifest && q.o.manifestPath.empty(); },
     "--manifest needs a file"},
    {[](const Asked& q) { return q.given.encoding && q.o.encoding.empty(); },
     "--encoding needs a code page (cp437, cp850, ...) or auto"},
    {[](const Asked& q) { return q.given.filter && q.o.filterPath.empty(); },
     "--filter needs a library file"},
    {[](const Asked& q) {
         // A quoted shell variable that is unset arrives as such an empty argument.
         return std::any_of(q.o.files.begin(), q.o.files.end(),
                            [](const std::string& f) { return f.empty(); });
     },
     "an empty FILE names no file: give a file's name, or - for standard input"},
    {nullptr, nullptr, &outputDirNamedLikeAFile},
    {[](const Asked& q) { return (q.given.table || q.given.replace) && !q.sql; },
     "--replace and --table are for --sqlite, --postgres and --format sql"},
    {[](const Asked& q) { return q.given.names && !smdquery::parseNameStyle(q.a.names); },
     "--names takes asis, lower or snake"},
    {[](const Asked& q) { return q.given.names && !q.sql; },
     "--names is for --sqlite, --postgres and --format sql, which make tables"},
    {[](const Asked& q) { return q.given.dialect && !q.formatIs(Format::Sql); },
     "--dialect is for --format sql"},
    {[](const Asked& q) { return q.given.skipExisting && !q.given.outputDir && !q.database; },
     "--skip-existing is for -o, --sqlite and --postgres, whose outputs exist as files or "
     "tables"},
    {[](const Asked& q) {
         // Has to come before the rules that ask ledgerKept(): that function answers true for
         // --ledger without looking at whether there is a database.
         return (q.given.ledger || q.a.noLedger || q.given.reloadChanged) && !q.database;
     },
     "--ledger, --no-ledger and --reload-changed are for --sqlite and --postgres"},
    {[](const Asked& q) { return q.given.ledger && q.a.noLedger; },
     "--ledger and --no-ledger exclude each other"},
    {nullptr, nullptr, &ledgerNamesAFile},
    {[](const Asked& q) { return notUtf8(q.a.ledger); }, "--ledger takes a name in UTF-8"},
    {[](const Asked& q) { return ledgerKept(q) && tableEmptied(q); },
     "--ledger does not go with --replace or --truncate, which empty the table it speaks of"},
    {[](const Asked& q) { return ledgerKept(q) && partialLoad(q); },
     "--ledger records whole files: no --offset or --limit"},
    {[](const Asked& q) {
         // ledgerKept() rather than given.ledger, because the ledger may be on by default:
         // --append --source-column NAME --reload-changed passes without --ledger.
         return q.given.reloadChanged && (!ledgerKept(q) || !q.given.sourceColumn);
     },
     "--reload-changed needs the ledger and --source-column, which finds the old rows"},
    // One table holding several files does not say which of them went in,
    // unless the ledger does.
    {[](const Asked& q) { return q.given.skipExisting && sharedTable(q) && !ledgerKept(q); },
     "--skip-existing cannot tell which of several files are in one --table without the "
     "ledger: drop --no-ledger, give each file its own table, or one file a run"},
    {[](const Asked& q) { return q.given.append && !q.database; },
     "--append is for --sqlite and --postgres"},
    {[](const Asked& q) { return !q.a.casts.empty() && !q.sql; },
     "--cast is for --sqlite, --postgres and --format sql, which make tables"},
    {[](const Asked& q) {
         return std::any_of(q.a.casts.begin(), q.a.casts.end(), [](const std::string& c) {
             const size_t eq = c.find('=');
             // Refuses =TEXT (eq is 0), price (no equals sign) and price= (eq + 1 is 6, the
             // length). Plan::from splits the casts without checking them again and depends on
             // this.
             return eq == 0 || eq == std::string::npos || eq + 1 == c.size();
         });
     },
     "--cast takes COLUMN=TYPE: a column of the file and the type its table column gets"},
    // The type goes into the CREATE TABLE as written: a semicolon would end
    // that statement and start another in the file's transaction.
    {[](const Asked& q) {
         return std::any_of(q.a.casts.begin(), q.a.casts.end(), [](const std::string& c) {
             // The search starts at the equals sign, which the rule above has made sure of, so a
             // semicolon in the column's name is allowed: a;b=TEXT passes and a=TEXT;x does not.
             return c.find(';', c.find('=')) != std::string::npos;
         });
     },
     "--cast COLUMN=TYPE: a TYPE holds no semicolon, which would end the CREATE TABLE"},
    {[](const Asked& q) {
         return (q.given.copyFormat || q.given.lockTimeout) && !q.given.postgres;
     },
     "--copy-format and --lock-timeout are for --postgres"},
    {[](const Asked& q) { return (q.given.noInfer || q.given.sourceColumn) && !q.sql; },
     "--no-infer and --source-column are for --sqlite, --postgres and --format sql"},
    {[](const Asked& q) {
         return q.given.inserts &&
                (!q.formatIs(Format::Sql) || q.dialect != SqlDialect::Postgresql);
     },
     "--inserts is for --format sql --dialect postgresql"},
    {[](const Asked& q) {
         // Where no --format is given the text is let through here; the rules at the end of the
         // table then check it against the format that applies.
         return q.given.null && (q.database || q.formatIs(Format::Sql) ||
                                 q.formatIs(Format::Json) || q.formatIs(Format::Ndjson));
     },
     "--null is for table, csv and tsv output; SQL and JSON write a null as null"},
    {[](const Asked& q) { return q.a.noHeader && q.sql; },
     "--no-header is for table, csv, tsv, json and ndjson output"},
    {[](const Asked& q) {
         // With --ddl alone Plan::from has already set the format to SQL, so the first test fails
         // only when another format was named.
         return q.given.ddl && (!q.formatIs(Format::Sql) || q.database || q.a.schema || q.a.info ||
                                q.a.stats || q.given.outputDir);
     },
     "--ddl writes CREATE TABLE statements to standard output: it takes --format sql and "
     "--dialect, not another --format, --sqlite, --postgres, --schema, --info, --stats or -o"},
    {[](const Asked& q) { return q.given.ddl && (q.given.replace || q.given.inserts); },
     "--ddl writes only the CREATE TABLE statements: no DROP (--replace), no rows (--inserts)"},
    {[](const Asked& q) { return (q.a.info || q.a.stats) && q.formatIs(Format::Sql); },
     "--info and --stats do not take --format sql; --ddl writes the CREATE TABLE statements"},
    {[](const Asked& q) { return q.a.schema && q.formatIs(Format::Sql); },
     "--schema does not take --format sql; --ddl writes the CREATE TABLE statements"},
    {[](const Asked& q) { return q.given.table && q.o.formatOptions.sql.table.empty(); },
     "--table needs a name"},
    {[](const Asked& q) { return q.sql && sharedTable(q) && readsStandardInput(q); },
     "--table over several files reads each once for the types of all before any is written, "
     "and standard input cannot be read twice: save it to a file and name that"},
    {[](const Asked& q) { return ledgerKept(q) && readsStandardInput(q); },
     "the ledger (on with --append) records each file by its name, size and time, and standard "
     "input has no name to look up again: give --no-ledger, or save it to a file and name "
     "that"},
    {[](const Asked& q) { return !q.a.onError.empty() && !q.database; },
     "--on-error is for --sqlite and --postgres, which load each file in a transaction"},
    {[](const Asked& q) { return q.given.reject && q.a.onError != "rows"; },
     "--reject is for --on-error rows, which sets refused rows aside"},
    {[](const Asked& q) { return q.given.reject && q.o.rejectDir.empty(); },
     "--reject needs a directory"},
    {[](const Asked& q) { return !q.a.nul.empty() && !q.given.postgres && !q.postgresqlText(); },
     "--nul is for --postgres and --format sql --dialect postgresql: PostgreSQL cannot store a "
     "NUL byte in a text, the other outputs keep it"},
    {nullptr, nullptr, &aroundSqlEndsTheTransaction},
    {[](const Asked& q) { return q.given.keys && !q.sql; },
     "--pk and --index are for --sqlite, --postgres and --format sql, which make tables"},
    {[](const Asked& q) {
         // A missing --dialect is not MySQL and passes.
         return q.given.keys && q.formatIs(Format::Sql) && q.dialect == SqlDialect::Mysql;
     },
     "--pk and --index are for --format sql --dialect sqlite or postgresql (MySQL commits "
     "each ALTER TABLE at once, out of the file's transaction)"},
    {[](const Asked& q) {
         // Only an empty name can be refused this early. Whether a name is a column of the file
         // depends on the file's own columns, which tableKeys compares it with.
         return std::any_of(q.o.formatOptions.sql.primaryKey.begin(),
                            q.o.formatOptions.sql.primaryKey.end(),
                            [](const std::string& c) { return c.empty(); }) ||
                std::any_of(q.o.formatOptions.sql.indexes.begin(),
                            q.o.formatOptions.sql.indexes.end(),
                            [](const std::string& c) { return c.empty(); });
     },
     "--pk and --index need a column of the file"},
    {[](const Asked& q) { return q.given.dbSchema && !(q.given.postgres || q.postgresqlText()); },
     "--db-schema is for --postgres and --format sql --dialect postgresql (SQLite has no "
     "schemas to make tables in)"},
    {[](const Asked& q) { return q.given.dbSchema && q.o.formatOptions.sql.schema.empty(); },
     "--db-schema needs a name"},
    {[](const Asked& q) { return q.given.createSchema && !q.given.dbSchema; },
     "--create-schema makes the --db-schema: give --db-schema NAME"},
    {[](const Asked& q) { return notUtf8(q.o.formatOptions.sql.schema); },
     "--db-schema takes a name in UTF-8"},
    // pg_temp would take the tables as temporary ones, gone with the
    // connection; the other pg_ schemas are the system's.
    {[](const Asked& q) { return q.o.formatOptions.sql.schema.starts_with("pg_"); },
     "--db-schema: names beginning with pg_ are the server's own schemas (pg_temp would make the "
     "tables temporary, gone when the load ends): choose another"},
    {nullptr, nullptr, &schemaInTableName},
    // --dry-run says what a load or an export would write, and writes nothing.
    {[](const Asked& q) { return q.o.dryRun && (q.a.schema || q.a.info || q.a.stats); },
     "--dry-run shows what a load or an export would do: not with --schema, --info or --stats"},
    {[](const Asked& q) {
         return q.o.dryRun && !q.database && !q.given.outputDir && !q.formatIs(Format::Sql);
     },
     "--dry-run is for --sqlite, --postgres, -o and --format sql, which write tables or files"},
    {[](const Asked& q) { return q.o.dryRun && q.given.manifest; },
     "--dry-run writes nothing, no manifest either: leave out --manifest"},
    {[](const Asked& q) { return q.o.dryRun && q.given.summary; },
     "--dry-run says on standard output what each file would come to: leave out --summary"},
    {[](const Asked& q) {
         return notUtf8(q.o.formatOptions.sql.table) || notUtf8(q.o.formatOptions.sql.sourceColumn);
     },
     "--table and --source-column take names in UTF-8"},
    {nullptr, nullptr, &catalogTableName},
    {nullptr, nullptr, &tableNameClash},
    {nullptr, nullptr, &tableIsTheLedger},
    {nullptr, nullptr, &rejectNameClash},
    // A null text that holds a separator or a quote would split or join the fields.
    {&nullSplitsCsv, "--null: in csv the text cannot hold a comma, a double quote, CR or LF"},
    {&nullSplitsTsv, "--null: in tsv the text cannot hold a tab, CR or LF"},
    {[](const Asked& q) {
         // The literal is two characters, a backslash and a dot. In a table of one column a null
         // is a whole line, so this text would stand there alone.
         return (q.shown == Format::Csv || q.shown == Format::Tsv) &&
                q.o.formatOptions.nullText == "\\.";
     },
     "--null: \\. alone on a line ends the data of a COPY; choose another text"},
};

// Stops at the first broken rule, so a later rule may count on the earlier ones having held:
// style() on a --names that parses, the semicolon test on an equals sign. Keep that in mind when
// moving or inserting a rule.
std::optional<std::string> brokenRule(const Asked& q) {
    for (const Rule& r : kRules) {
        if (r.check != nullptr) {
            // An empty result means that the check found nothing wrong, and the loop goes on.
            if (auto sentence = r.check(q)) return sentence;
        } else if (r.breaks(q)) {
            return std::string(r.sentence);
        }
    }
    return std::nullopt;
}

// The order of the tests decides nothing after the rules have passed, since they refuse --sqlite
// with --postgres and either of them with -o.
Target targetOf(const Arguments::Given& given) {
    if (given.postgres) return Target::Postgresql;
    if (given.sqlite) return Target::Sqlite;
    if (given.outputDir) return Target::Directory;
    return Target::StandardOutput;
}

}  // namespace

// Works out the format and the facts the rules need, then runs the rules, and only if none is
// broken copies the options and fills in what depends on several arguments or on the terminal. The
// result is either the finished plan or the sentence that refuses the command line, never a partly
// filled plan.
std::variant<Plan, std::string> Plan::from(const Arguments& a, const TerminalFacts& terminal) {
    const Arguments::Given& given = a.given;
    std::optional<Format> format = parseFormat(a.format);
    // Must happen before Asked is built, because its format, shown and sql are all taken from this
    // value.
    if (!format && given.ddl) format = Format::Sql;
    // Says nothing of a database: with --sqlite on a terminal it is true as well, which is why
    // tableView below tests the target again.
    const bool onTerminal = a.options.outputDir.empty() && terminal.standardOutput;
    const bool database = given.sqlite || given.postgres;
    // The values are matched to the members of Asked by position, so a new member needs its value
    // at the same place here.
    const Asked asked{a,
                      given,
                      a.options,
                      format,
                      parseSqlDialect(a.dialect),
                      format.value_or(onTerminal ? kTerminalFormat : kFileFormat),
                      database,
                      database || format == Format::Sql};
    if (auto sentence = brokenRule(asked)) return *sentence;

    Plan plan;
    Options& o = plan.options_;
    // Replaces the whole of o, so what is derived has to be assigned after this line or it would
    // be overwritten.
    o = a.options;
    o.inferIntegers = !a.noInfer;
    // Without --dialect the value that came with the options stays.
    if (asked.dialect) o.formatOptions.sql.dialect = *asked.dialect;
    o.formatOptions.sql.names = asked.style();
    o.format = asked.shown;
    // The given flag keeps no limit apart from a limit of 0: o.limit stays unset when --limit is
    // absent.
    if (given.limit) o.limit = a.limit;
    // From here on a non-empty name is the sign that a ledger is kept, so the default name has to
    // be filled in now.
    if (ledgerKept(asked)) o.ledger = a.ledger.empty() ? smdquery::ledger::kDefaultTable : a.ledger;
    o.formatOptions.header = !a.noHeader;
    o.formatOptions.raw = a.raw;
    // The rules allow at most one of the three listings, so the order of the tests does not
    // matter; none of them means the data itself.
    o.mode = a.schema ? Mode::Schema : a.info ? Mode::Info : a.stats ? Mode::Stats : Mode::Data;
    // An empty --on-error, like a word other than stop and rows, gives File.
    o.onError = a.onError == "stop"   ? OnError::Stop
                : a.onError == "rows" ? OnError::Rows
                                      : OnError::File;
    o.nul = a.nul == "strip"     ? NulBytes::Strip
            : a.nul == "replace" ? NulBytes::Replace
                                 : NulBytes::Keep;
    for (const std::string& c : a.casts) {
        const size_t eq = c.find('=');
        // Splits at the first equals sign, so price=NUMERIC(10,2) becomes price and NUMERIC(10,2),
        // and a type may itself contain an equals sign. Both parts are non-empty, as the --cast
        // rule made sure.
        o.formatOptions.sql.casts.push_back({c.substr(0, eq), c.substr(eq + 1)});
    }
    // Stopping at the first failed file means that no file after it is
    // loaded meanwhile: one after another.
    if (o.onError == OnError::Stop) o.jobs = 1;
    if (a.copyFormat == "text") o.copyFormat = CopyFormat::Text;
    if (given.lockTimeout) o.lockTimeoutSeconds = a.lockTimeout;
    plan.target_ = targetOf(given);
    // A database fixes the dialect by itself, whatever the options hold. For standard output and
    // -o it is the one chosen for SQL text, and the table names below follow it.
    switch (plan.target_) {
        case Target::Postgresql:
            plan.dialect_ = SqlDialect::Postgresql;
            break;
        case Target::Sqlite:
            plan.dialect_ = SqlDialect::Sqlite;
            break;
        case Target::StandardOutput:
        case Target::Directory:
            plan.dialect_ = o.formatOptions.sql.dialect;
            break;
    }
    // Fitting the width and paging make sense only when the table itself reaches the terminal, so
    // a redirected run keeps its full width and gets no pager.
    const bool tableView =
        onTerminal && plan.target_ == Target::StandardOutput && o.format == Format::Table;
    if (tableView && !a.wide) o.formatOptions.fitWidth = terminal.width;
    // --wide does not turn the pager off: it only keeps the table from being fitted to the
    // terminal.
    plan.pager_ = tableView && !a.noPager;
    // Reads target_ and o.mode, so both must have been set by now.
    o.summary = summaryOf(a, plan.target_, o.mode, terminal);
    // Elsewhere the width keeps the value from the options, where 0 means no limit.
    if (terminal.standardError) o.summaryWidth = terminal.errorWidth;
    // A bare name would be searched for in the library path; the user means a file.
    if (!o.filterPath.empty() && o.filterPath.find('/') == std::string::npos) {
        // my.so becomes ./my.so, which dlopen takes as a path. An empty path is left alone, as it
        // stands for the default filter.
        o.filterPath = "./" + o.filterPath;
    }
    return plan;
}

// Follows dialect_ rather than the target, so SQL text gets the limit of the server it is written
// for.
size_t Plan::nameBytes() const { return smdquery::nameBytes(dialect_); }

std::string Plan::tableName(const std::string& input) const {
    const SqlOptions& sql = options_.formatOptions.sql;
    // sql.names holds the style that Plan::from resolved, so the name is built in the same style
    // as when the rules compared the tables.
    return serverName(dialect_, smdquery::tableOf(sql.table, input, std::string::npos, sql.names));
}

std::string Plan::asIsTableName(const std::string& input) const {
    // A name from --table does not come from the file, so it has no other form to report.
    if (!options_.formatOptions.sql.table.empty()) return {};
    std::string asIs = serverName(dialect_, smdquery::tableName(input));
    // Returns an empty string when the style changes nothing, so a result that is not empty always
    // differs from tableName(input).
    return asIs == tableName(input) ? std::string() : asIs;
}

std::string Plan::outputPath(const std::string& input) const {
    // The qualification is needed: a bare outputPath would find this member, which takes one
    // argument, and the call would not compile.
    return smdcat::outputPath(options_, input);
}

std::string Plan::destinationName(const std::string& input) const {
    const std::string& schema = options_.formatOptions.sql.schema;
    switch (target_) {
        case Target::Postgresql:
            // Schema and table each go through serverName on their own, because PostgreSQL's
            // length limit holds for each identifier and not for the joined name. The parts are
            // joined without quotes.
            if (!schema.empty()) return serverName(dialect_, schema) + "." + tableName(input);
            return tableName(input);
        case Target::Sqlite:
            return tableName(input);
        case Target::Directory:
            return outputPath(input);
        case Target::StandardOutput:
            break;
    }
    return "standard output";
}

// Database targets answer true without a look at the format, which they do not take from the user;
// for text output only SQL needs column types.
bool Plan::wantsSqlTypes() const {
    switch (target_) {
        case Target::Sqlite:
        case Target::Postgresql:
            return true;
        case Target::StandardOutput:
        case Target::Directory:
            break;
    }
    return options_.format == Format::Sql;
}

bool Plan::oneJsonDocument() const {
    // Two JSON documents one after the other are not valid JSON, so several files on one stream
    // have to share one. With -o each file has its own document, and a single input needs no
    // sharing.
    return target_ == Target::StandardOutput && options_.format == Format::Json &&
           options_.files.size() > 1;
}

}  // namespace smdcat
