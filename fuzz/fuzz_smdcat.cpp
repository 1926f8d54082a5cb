// SPDX-License-Identifier: MIT
// libFuzzer target: smdcat's pieces on the same inputs as fuzz_filter
// (fuzz_input.h: control bytes, then the file from 0x810 on). The file
// is opened through the table library as smdcat opens it (header checks,
// the filter loaded from its path) and, when the library takes it, read
// through smdcat's reading into every output format and an SQLite import.
// Control bytes choose the format options, an offset and a limit, and the
// code page.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "destinations/sqlite_sink.h"
#include "formats/formats.h"
#include "fuzz_input.h"
#include "run/read_table.h"
#include "smdtable.h"

#ifndef SMD_FUZZ_FILTER_PATH
#error "SMD_FUZZ_FILTER_PATH names the libsmdfilter.so to load"
#endif

namespace {

constexpr const char* kEncodings[] = {"cp437", "cp850", "latin1"};

struct Context {
    smdtable_options options[3];
    std::unique_ptr<smdcat::SqliteDatabase> database;
    std::FILE* sink = nullptr;  // the formats write here
    int fd = -1;                // the input file, in memory
    std::string path;
};

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "fuzz_smdcat: %s\n", what.c_str());
    std::abort();
}

Context& context() {
    static Context* c = [] {
        auto* c = new Context;
        // Held for the whole run, so that each open finds the filter loaded.
        if (dlopen(SMD_FUZZ_FILTER_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) fatal(dlerror());
        for (int i = 0; i < 3; ++i) {
            smdtable_options_init(&c->options[i]);
            c->options[i].encoding = kEncodings[i];
            c->options[i].filter_path = SMD_FUZZ_FILTER_PATH;
            smdtable* t = nullptr;
            if (smdtable_check_options(&c->options[i], &t) != SMDTABLE_OK)
                fatal(smdtable_errmsg(t));
            smdtable_close(t);
        }
        std::string error;
        c->database = smdcat::SqliteDatabase::open(":memory:", &error);
        if (!c->database) fatal(error);
        c->sink = std::fopen("/dev/null", "w");
        c->fd = memfd_create("fuzz-input", 0);
        if (c->sink == nullptr || c->fd < 0) fatal("cannot make the output or the input file");
        c->path = "/proc/self/fd/" + std::to_string(c->fd);
        return c;
    }();
    return *c;
}

void check(bool ok, const char* what) {
    if (!ok) fatal(what);
}

// Reads the file as smdcat does: open it through the table library, and
// unless the library refuses it, read it into sink.
void readInto(Context& c, smdcat::TableSink& sink, const smdcat::ReadOptions& options,
              const smdtable_options& tableOptions) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(c.path.c_str(), &tableOptions, &t);
    const smdcat::TablePtr table(t);
    check(t != nullptr, "no handle from an open");
    if (rc != SMDTABLE_OK) {
        check(smdtable_errmsg(t)[0] != '\0', "a refused open without a sentence");
        return;
    }
    smdcat::TableInfo info;
    info.source = "fuzz";
    const smdcat::ReadResult r = smdcat::readTable(t, sink, info, options);
    const smdtable_file_info& facts = *smdtable_info(t);
    check(r.rows <= r.records, "more rows than records");
    check(r.records <= facts.records_readable, "more records than the header declares");
    if (r.end == SMDTABLE_DONE && !r.stoppedEarly) {
        check(facts.records_present == static_cast<int64_t>(r.records),
              "the records present are not those read");
    }
    for (int i = 0; i < smdtable_warning_count(t); ++i) {
        check(smdtable_warning(t, i)[0] != '\0', "an empty warning");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Context& c = context();
    const smdfuzz::FuzzCase input = smdfuzz::decode(data, size);
    const std::vector<uint8_t>& bytes = input.file;
    check(ftruncate(c.fd, 0) == 0 &&
              pwrite(c.fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "cannot write the input file");

    const uint8_t c0 = input.control[0], c1 = input.control[1], c2 = input.control[2];
    smdcat::FormatOptions fo;
    fo.header = (c0 & 1) == 0;
    fo.raw = (c0 & 2) != 0;
    fo.nullText = (c0 & 4) != 0 ? "NULL" : "";
    fo.sql.replace = true;
    smdcat::ReadOptions ro;
    ro.offset = c1 & 0x0F;
    if ((c1 & 0x10) != 0) ro.limit = c1 >> 5;
    const smdtable_options& tableOptions = c.options[c2 % 3];

    using smdcat::Format;
    for (Format f :
         {Format::Table, Format::Csv, Format::Tsv, Format::Json, Format::Ndjson, Format::Sql}) {
        smdcat::OutputBuffer out(c.sink);
        std::unique_ptr<smdcat::TableSink> sink = smdcat::makeSink(f, out, fo);
        readInto(c, *sink, ro, tableOptions);
    }
    {
        smdcat::SqliteSink sink(*c.database, "fuzz", true, fo.raw);
        readInto(c, sink, ro, tableOptions);
    }  // never committed: the sink rolls the import back
    return 0;
}
