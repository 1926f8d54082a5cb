// What smdcat does with each file once the command line is parsed: check its
// header, read it through the filter into the chosen output, and turn every
// problem into one message naming the file, and into the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smdcat/document_reader.h"
#include "smdcat/formats.h"
#include "smdcat/loader.h"
#include "smdcat/values.h"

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
    std::string outputDir;   // empty: everything to standard output
    std::string sqlitePath;  // --sqlite: import into this database instead (see sqlite_sink.h)
};

// The -o output name of an input: its base name with the extension replaced.
std::string outputName(const std::string& input, Format format);

// Runs every file in turn; returns the exit status.
int convertAll(const Options& options, const Filter& filter, values::TextDecoder& decoder);

}  // namespace smdcat
