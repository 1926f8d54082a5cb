// SPDX-License-Identifier: MIT
// What the command line asked for, as plain data, and the exit statuses of
// a run: what every part of smdcat may look at, without the run itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/formats.h"

namespace smdcat {

// Exit statuses.
enum Status : int {
    kStatusOk = 0,       // every file read completely
    kStatusDamaged = 1,  // a file missing, unreadable or damaged, or the output failed
    kStatusUsage = 2,    // bad command line, unknown encoding, filter not loadable
};

enum class Mode { Data, Schema, Info, Stats };

// What a failed file does to a database load (--on-error): Stop ends the run
// at it, File rolls it back and goes on, Rows keeps the rows the database
// takes and sets the others aside.
enum class OnError { Stop, File, Rows };

// What a NUL byte in a text, which PostgreSQL cannot store, becomes (--nul):
// Keep it (the row fails), Strip it, or Replace it by U+FFFD.
enum class NulBytes { Keep, Strip, Replace };

// How --postgres sends the rows (--copy-format).
enum class CopyFormat { Binary, Text };

// What the run says of each file on standard error when it ends (--summary):
// nothing, a table of them, or the manifest's JSON.
enum class Summary { None, Table, Json };

struct Options {
    std::vector<std::string> files;
    Mode mode = Mode::Data;
    Format format = Format::Csv;
    FormatOptions formatOptions;
    uint64_t offset = 0;
    std::optional<uint64_t> limit;
    std::string outputDir;        // empty: everything to standard output
    std::string sqlitePath;       // --sqlite: import into this database instead (see sqlite_sink.h)
    std::string encoding;         // the files' code page; empty: the default (encodingOf)
    bool strictEncoding = false;  // a file with text that does not decode is refused
    std::string filterPath;       // the filter library; empty: the one beside the table library
    bool inferIntegers = true;    // SQL: whole-number columns INTEGER (--no-infer: false)
    unsigned jobs = 0;            // files worked on at once; 0: the cores available
    std::string manifestPath;     // --manifest: what became of each file, as JSON
    bool skipExisting = false;    // a file whose output file or table exists is skipped
    // --ledger: the load ledger's table in the database (query/ledger.h);
    // empty: none. A changed file replaces its old rows with --reload-changed.
    std::string ledger;
    bool reloadChanged = false;
    OnError onError = OnError::File;
    std::string rejectDir;          // --reject: where the rows set aside go; empty: counted only
    NulBytes nul = NulBytes::Keep;  // --nul (--postgres, --format sql --dialect postgresql)
    // --postgres: load into this server instead (see postgres_sink.h)
    std::string postgresConninfo;
    CopyFormat copyFormat = CopyFormat::Binary;
    std::optional<double> lockTimeoutSeconds;  // --lock-timeout; none: the server's own
    Summary summary = Summary::None;
    size_t summaryWidth = 0;  // the terminal's width that the summary fits; 0: no limit
    // --dry-run: say what the run would do with each file, write nothing.
    bool dryRun = false;
};

}  // namespace smdcat
