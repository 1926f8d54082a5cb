// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <string_view>

#include "names.h"

namespace smdsqlite {

namespace {

// Turns the module arguments of a virtual table declaration into a TableArgs. parseTableArgs()
// splits each argument into name and value, passes the value through unquoted() and stores it
// under the name it recognises. It stops at the first mistake, so after a failure args may already
// hold some of the values.
constexpr const char* kUsage = "file='NAME' (required), encoding='CODE PAGE' and raw=1";

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string unquoted(std::string_view value) {
    value = trimmed(value);
    if (value.size() < 2 || (value.front() != '\'' && value.front() != '"') ||
        value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    std::string r;
    // The bounds leave out the outer quotes. A doubled quote is added once and its twin skipped,
    // so 'it''s' gives it's.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        r += value[i];
        if (value[i] == quote && value[i + 1] == quote) ++i;
    }
    return r;
}

bool parseTableArgs(int argc, const char* const* argv, TableArgs* args, std::string* error) {
    bool seenFile = false, seenEncoding = false, seenRaw = false;
    // SQLite puts the module, database and table names in argv[0] to argv[2].
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Only the first "=" separates, so a file name may contain others.
        const size_t eq = arg.find('=');
        if (eq == std::string_view::npos) {
            *error = "argument '" + std::string(trimmed(arg)) +
                     "' is not NAME=VALUE; the arguments are " + kUsage;
            return false;
        }
        const std::string key = smdquery::asciiFolded(trimmed(arg.substr(0, eq)));
        const std::string value = unquoted(arg.substr(eq + 1));
        // Names were folded, so FILE and file share one flag, and a single check below catches
        // repeats.
        bool* seen = key == "file"       ? &seenFile
                     : key == "encoding" ? &seenEncoding
                     : key == "raw"      ? &seenRaw
                                         : nullptr;
        if (seen == nullptr) {
            *error = "unknown argument '" + key + "'; the arguments are " + kUsage;
            return false;
        }
        if (*seen) {
            *error = "argument '" + key + "' is given twice";
            return false;
        }
        *seen = true;
        if (key == "file") {
            args->file = value;
        } else if (key == "encoding") {
            args->encoding = value;
        } else if (value == "0" || value == "1") {
            // Compared after unquoting, so raw='1' works like raw=1.
            args->raw = value == "1";
        } else {
            *error = "raw must be 0 or 1, not '" + value + "'";
            return false;
        }
    }
    // An empty name, as in file='', is refused like a missing one.
    if (!seenFile || args->file.empty()) {
        *error = "no file: CREATE VIRTUAL TABLE t USING smd(file='table.smd')";
        return false;
    }
    if (args->file == "-") {
        *error = "file '-' would read standard input; name a file (./- for one called -)";
        return false;
    }
    return true;
}

}  // namespace smdsqlite
