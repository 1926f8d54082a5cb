// What smdcat does with the files once the command line is parsed: open each
// through the table library, write what the mode asks for to the
// destination (standard output, one file per input in a directory, or an
// SQLite database), and turn every problem into one message naming the file,
// and into the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"

namespace smdcat {

// Exit statuses.
enum Status : int {
    kStatusOk = 0,       // every file read completely
    kStatusDamaged = 1,  // a file missing, unreadable or damaged, or the output failed
    kStatusUsage = 2,    // bad command line, unknown encoding, filter not loadable
};

enum class Mode { Data, Schema, Info };

struct Options {
    std::vector<std::string> files;
    Mode mode = Mode::Data;
    Format format = Format::Csv;
    FormatOptions formatOptions;
    uint64_t offset = 0;
    std::optional<uint64_t> limit;
    std::string outputDir;      // empty: everything to standard output
    std::string sqlitePath;     // --sqlite: import into this database instead (see sqlite_sink.h)
    std::string encoding;       // the files' code page; empty: the library's default
    std::string filterPath;     // the filter library; empty: the one beside the table library
    bool inferIntegers = true;  // SQL: whole-number columns INTEGER (--no-infer: false)
    unsigned jobs = 0;          // files worked on at once; 0: the cores available
    std::string manifestPath;   // --manifest: what became of each file, as JSON
    bool skipExisting = false;  // a file whose output file or table exists is skipped
    // --postgres: load into this server instead (see postgres_sink.h)
    std::string postgresConninfo;
};

// The -o output name of an input: its base name with the extension replaced.
std::string outputName(const std::string& input, Format format);

// Checks the code page and the filter once, then runs every file, several
// at once with jobs > 1 (see jobs.h) and with the same output as one at a
// time; returns the exit status (kStatusUsage when the code page or the
// filter cannot be used, 128 + the signal when SIGINT or SIGTERM stopped
// the run).
int convertAll(const Options& options);

}  // namespace smdcat
