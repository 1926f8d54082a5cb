// SPDX-License-Identifier: MIT
// The plan of a run, decided once from the command line: where the tables go
// (the target), in which format and SQL dialect, what each input's table,
// output file and manifest destination are called, whether the reading
// types the columns for SQL and whether a pager may start. main() declares
// the options and fills Arguments; Plan::from checks every usage rule (one
// table of them, in plan.cpp) and gives the plan or the one sentence that
// refuses the command line. Nothing after it looks at how --format or
// --dialect was spelled, or at which of -o, --sqlite and --postgres were
// given: the target says where the tables go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "formats/formats.h"
#include "options.h"

namespace smdcat {

// The format of tables on a terminal, and of pipes and -o files, when
// --format does not name one.
inline constexpr Format kTerminalFormat = Format::Table;
inline constexpr Format kFileFormat = Format::Csv;

// Where the tables of a run go.
enum class Target { StandardOutput, Directory, Sqlite, Postgresql };

// The command line as given, before any rule is applied. The options that
// parse straight into Options are there; given says which options the
// command line named, since an option given an empty text differs from one
// not given.
struct Arguments {
    Options options;
    std::string format;   // --format as given; empty: none
    std::string dialect;  // --dialect as given; empty: none
    uint64_t limit = 0;
    bool noHeader = false;
    bool raw = false;
    bool schema = false;
    bool info = false;
    bool stats = false;
    bool wide = false;
    bool noPager = false;
    bool noInfer = false;
    std::string ledger;  // --ledger's name as given; empty: the default one
    bool noLedger = false;
    std::string copyFormat;          // --copy-format as given; empty: none
    double lockTimeout = 0;          // --lock-timeout, in seconds
    std::string onError;             // --on-error as given; empty: none
    std::string nul;                 // --nul as given; empty: none
    std::vector<std::string> casts;  // --cast COLUMN=TYPE as given
    std::string summary;             // --summary's choice as given; empty: none
    bool noSummary = false;
    std::string names;  // --names as given; empty: the target's default
    struct Given {
        bool sqlite = false;
        bool postgres = false;
        bool outputDir = false;
        bool table = false;
        bool sourceColumn = false;
        bool replace = false;
        bool append = false;
        bool dialect = false;
        bool skipExisting = false;
        bool noInfer = false;
        bool inserts = false;
        bool null = false;
        bool ddl = false;
        bool limit = false;
        bool ledger = false;
        bool reloadChanged = false;
        bool copyFormat = false;
        bool lockTimeout = false;
        bool manifest = false;
        bool encoding = false;
        bool filter = false;
        bool reject = false;
        bool truncate = false;
        bool aroundTheRows = false;  // --before or --after
        bool summary = false;
        bool keys = false;  // --pk or --index
        bool dbSchema = false;
        bool createSchema = false;
        bool names = false;
    } given;
};

// What the run may know of the terminal before it starts.
struct TerminalFacts {
    bool standardOutput = false;  // standard output is a terminal
    size_t width = 0;             // its width in columns, when it is one
    bool standardError = false;   // standard error is a terminal
    size_t errorWidth = 0;        // its width in columns, when it is one
};

class Plan {
  public:
    // The plan, or the sentence that refuses the command line.
    static std::variant<Plan, std::string> from(const Arguments& arguments,
                                                const TerminalFacts& terminal);

    const Options& options() const { return options_; }
    Target target() const { return target_; }
    const FormatEntry& format() const { return formatEntry(options_.format); }
    // The dialect whose names and types the tables get: PostgreSQL's for
    // --postgres, --dialect's for --format sql and -o, else SQLite's.
    SqlDialect dialect() const { return dialect_; }
    // The bytes a table or column name may have in the target's database
    // (MySQL's cap counts characters: serverName).
    size_t nameBytes() const;
    // The table of an input: --table, or the input's own name in the style
    // of --names, as the dialect's server takes it (serverName).
    std::string tableName(const std::string& input) const;
    // The table of an input named as its file has it (--names asis) when
    // the style names it otherwise, else empty: one that an older smdcat
    // may have made, which --skip-existing counts and --append does not
    // pass by.
    std::string asIsTableName(const std::string& input) const;
    // -o: DIR/NAME.EXT of an input.
    std::string outputPath(const std::string& input) const;
    // What the manifest names as where an input went: its table, its -o
    // file, or standard output.
    std::string destinationName(const std::string& input) const;
    // The reading takes a pass over the rows to type the columns for SQL.
    bool wantsSqlTypes() const;
    // Several files as --format json to standard output make one document.
    bool oneJsonDocument() const;
    // A table that pages on the terminal may start a pager.
    bool pagerMayStart() const { return pager_; }

  private:
    Plan() = default;
    Options options_;
    Target target_ = Target::StandardOutput;
    SqlDialect dialect_ = SqlDialect::Sqlite;
    bool pager_ = false;
};

}  // namespace smdcat
