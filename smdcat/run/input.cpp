// SPDX-License-Identifier: MIT
#include "run/input.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.h"
#include "run/interrupt.h"
#include "run/messages.h"

namespace smdcat {

// Opens an input through the table library and turns what the library reports into lines that name
// the file and into a status. openInput leaves the handle in the Input, and report later asks that
// same handle for its error or its warnings, so the table must stay open until then. Sizes come
// from the file system instead, without a table.
std::string displayName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

void problem(const std::string& name, std::string_view text) {
    message(fmt::format("{}: {}", name, text));
}

void warning(const std::string& name, std::string_view text) {
    message(fmt::format("{}: warning: {}", name, text));
}

namespace {
constexpr const char* kImportEncoding = "auto";

bool imports(const Options& options) {
    return !options.sqlitePath.empty() || !options.postgresConninfo.empty() ||
           options.format == Format::Sql;
}
}  // namespace

const char* encodingOf(const Options& options) {
    if (!options.encoding.empty()) return options.encoding.c_str();
    return imports(options) ? kImportEncoding : smdquery::kDefaultCodePage;
}

smdtable_options tableOptions(const Options& options) {
    smdtable_options o;
    smdtable_options_init(&o);
    o.encoding = encodingOf(options);
    o.filter_path = options.filterPath.c_str();
    return o;
}

namespace {

// A named pipe or a device cannot be read with seeks, but standard input can
// be: it is copied first.
bool readableAsStandardInput(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a named pipe counts as well.
    return path != "-" && ::stat(path.c_str(), &st) == 0 &&
           (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

int openInput(Input& in, const smdtable_options& options, std::string* reason) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(in.path.c_str(), &options, &t);
    // The Input owns the handle even when the open failed, because the message for the failure is
    // read from it below.
    in.table.reset(t);
    if (rc == SMDTABLE_OK || cutShort(in)) return rc;
    *reason = t != nullptr ? smdtable_errmsg(t) : smdtable_errstr(rc);
    if (rc == SMDTABLE_CANTOPEN && readableAsStandardInput(in.path)) {
        *reason +=
            fmt::format("; give it as standard input, which is read whole first: - < {}", in.name);
    }
    problem(in.name, *reason);
    return rc;
}

bool cutShort(const Input& in) { return in.path == "-" && interruption() != 0; }

int report(const Input& in, int end) {
    // After a failure only its own message is said, not the warnings. With SMDTABLE_DONE and two
    // warnings, two lines are printed and the status is kStatusDamaged.
    if (end != SMDTABLE_DONE) {
        problem(in.name, smdtable_errmsg(in.table.get()));
        return kStatusDamaged;
    }
    int status = kStatusOk;
    for (int i = 0; i < smdtable_warning_count(in.table.get()); ++i) {
        warning(in.name, smdtable_warning(in.table.get(), i));
        status = kStatusDamaged;
    }
    return status;
}

std::optional<uint64_t> fileSize(const std::string& path) {
    struct stat st;
    // Standard input redirected from a regular file has a size; from a pipe it has none.
    const int rc = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
    if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t sizeOfAll(const std::vector<std::string>& paths) {
    uint64_t total = 0;
    // A file without a size adds 0: 100 bytes, a pipe and 50 bytes make 150.
    for (const std::string& p : paths) total += fileSize(p).value_or(0);
    return total;
}

}  // namespace smdcat
