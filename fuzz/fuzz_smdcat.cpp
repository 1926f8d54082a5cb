// libFuzzer target: smdcat's host code on the same inputs as fuzz_filter
// (filter_driver.h: control bytes, then the file from 0x810 on). The file
// goes through the header probe and, when smdcat would read it, through the
// document reader into every output format and an SQLite import, with the
// filter loaded as smdcat loads it. Control bytes choose the format options,
// an offset and a limit, and the code page.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/filter_driver.h"
#include "smdcat/document_reader.h"
#include "smdcat/formats.h"
#include "smdcat/header_probe.h"
#include "smdcat/loader.h"
#include "smdcat/posix_block_file.h"
#include "smdcat/sqlite_sink.h"

#ifndef SMD_FUZZ_FILTER_PATH
#error "SMD_FUZZ_FILTER_PATH names the libsmdfilter.so to load"
#endif

namespace {

struct Context {
    std::unique_ptr<smdcat::Filter> filter;
    std::unique_ptr<smdcat::values::TextDecoder> decoders[3];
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
        std::string error;
        c->filter = smdcat::Filter::load(SMD_FUZZ_FILTER_PATH, &error);
        if (!c->filter) fatal(error);
        const char* encodings[] = {"cp437", "cp850", "latin1"};
        for (int i = 0; i < 3; ++i) {
            c->decoders[i] = smdcat::values::TextDecoder::create(encodings[i], &error);
            if (!c->decoders[i]) fatal(error);
        }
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

// Reads the file as smdcat does: probe the header, and unless the probe
// refuses the file, read it through the filter into sink.
void readInto(Context& c, smdcat::TableSink& sink, const smdcat::ReadOptions& options,
              smdcat::values::TextDecoder& decoder) {
    std::string error;
    smdcat::BlockFilePtr file(smdcat::PosixBlockFile::openPath(c.path.c_str(), &error));
    check(file != nullptr, "the input file cannot be opened");
    const smdcat::Probe probe = smdcat::probeHeader(*file);
    if (probe.problem) return;
    smdcat::DocumentReader reader(*c.filter, decoder);
    smdcat::TableInfo info;
    info.source = "fuzz";
    const smdcat::ReadResult r =
        reader.read(file->handle(), probe.facts.descriptors, sink, info, options);
    check(r.rows <= r.records, "more rows than records");
    check(r.records <= probe.facts.readableRecords(), "more records than the header declares");
    if (r.lastRecordPos) smdcat::recordBodyLength(*file, *r.lastRecordPos);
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
    smdcat::values::TextDecoder& decoder = *c.decoders[c2 % 3];

    using smdcat::Format;
    for (Format f :
         {Format::Table, Format::Csv, Format::Tsv, Format::Json, Format::Ndjson, Format::Sql}) {
        smdcat::OutputBuffer out(c.sink);
        std::unique_ptr<smdcat::TableSink> sink = smdcat::makeSink(f, out, fo);
        readInto(c, *sink, ro, decoder);
    }
    {
        smdcat::SqliteSink sink(*c.database, "fuzz", true, fo.raw);
        readInto(c, sink, ro, decoder);
    }  // never committed: the sink rolls the import back
    return 0;
}
