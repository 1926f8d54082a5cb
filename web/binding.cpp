// SPDX-License-Identifier: MIT
// The viewer's WebAssembly side. The table library reads a file of the page
// through a BlockFile whose Read asks the page's worker for the bytes
// (Module.readFile), so a file is read in pieces as the filter needs them.
// The grid gets its rows as the table view shows each cell; --info,
// --schema and every export go through smdcat's own code (writeInfo,
// writeSchema, the format sinks and the SQL typing), so what the page
// downloads is what smdcat writes for the same options.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoding_advice.h"
#include "formats/formats.h"
#include "formats/table_facts.h"
#include "formats/values.h"
#include "run/input.h"
#include "run/messages.h"
#include "run/read_table.h"
#include "smdtable.h"

// clang-format off
EM_JS(int, readPageFile, (int id, double position, void* dest, int wanted), {
    return Module.readFile(id, position, dest, wanted);
});
EM_JS(void, writePageOutput, (const void* bytes, int length), {
    Module.writeOutput(bytes, length);
});
// clang-format on

namespace {

using namespace smdcat;

// A file of the page, as the table library's BlockFile: positions as the
// library's own file host counts them (32 bits, unsigned).
struct PageFile {
    BlockFile ops;  // first, as the filter's contract wants
    int id = 0;
    uint64_t size = 0;
    uint32_t pos = 0;

    static PageFile* from(BlockFile* f) { return reinterpret_cast<PageFile*>(f); }

    static int32_t read(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
        PageFile* f = from(self);
        *got = 0;
        const uint32_t n = std::min(wanted, UINT32_MAX - f->pos);
        if (n == 0) return 0;
        const int r = readPageFile(f->id, f->pos, dest, static_cast<int>(n));
        if (r < 0) return -1;
        *got = static_cast<uint32_t>(r);
        f->pos += static_cast<uint32_t>(r);
        return 0;
    }
    static int32_t seek(BlockFile* self, uint32_t whence, int32_t offset) {
        PageFile* f = from(self);
        int64_t target;
        switch (whence) {
            case SEEK_SET:
                target = static_cast<uint32_t>(offset);
                break;
            case SEEK_CUR:
                target = int64_t{f->pos} + offset;
                break;
            case SEEK_END:
                target = static_cast<int64_t>(f->size) + offset;
                break;
            default:
                return -1;
        }
        if (target < 0 || target > int64_t{UINT32_MAX}) return -1;
        f->pos = static_cast<uint32_t>(target);
        return 0;
    }
    static int32_t tell(BlockFile* self, uint32_t* pos) {
        *pos = from(self)->pos;
        return 0;
    }
    static int32_t close(BlockFile*) { return 0; }
    static int32_t open(BlockFile**, uint32_t, const void*, uint32_t) { return -1; }

    PageFile(int fileId, double fileSize)
        : ops{&close, &read, nullptr, &seek, &tell, nullptr, &open},
          id(fileId),
          size(static_cast<uint64_t>(fileSize)) {}
};

// A table of the page, open: the file, the handle, and the answer of the
// last call (the memory that a returned pointer points into).
struct View {
    PageFile file;
    std::string name;
    TablePtr table;
    int openResult = SMDTABLE_OK;
    int end = SMDTABLE_ROW;  // SMDTABLE_ROW while rows remain, then what ended them
    bool raw = false;
    uint32_t origin = 0;
    std::vector<Column> columns;
    std::string answer;

    View(int id, double size, const char* fileName) : file(id, size), name(fileName) {}
};

std::unique_ptr<View> openView(int id, double size, const char* name, const char* encoding,
                               int raw) {
    auto view = std::make_unique<View>(id, size, name);
    smdtable_options options;
    smdtable_options_init(&options);
    options.encoding = encoding;
    options.raw = raw;
    smdtable* t = nullptr;
    view->openResult = smdtable_open_file(&view->file.ops, &options, &t);
    view->table.reset(t);
    view->raw = raw != 0;
    if (view->openResult == SMDTABLE_OK) {
        view->columns = columnsOf(t);
        view->origin = smdtable_info(t)->date_origin;
    } else {
        view->end = view->openResult;
    }
    return view;
}

// A FILE whose bytes go to the page (Module.writeOutput) as they are written.
std::FILE* pageOutput() {
    cookie_io_functions_t io{};
    io.write = [](void*, const char* bytes, size_t n) -> ssize_t {
        writePageOutput(bytes, static_cast<int>(n));
        return static_cast<ssize_t>(n);
    };
    return fopencookie(nullptr, "w", io);
}

// The length of the character at the start of s that reorders the text
// around it (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
// or 0. s is valid UTF-8, as appendVisible writes it.
size_t bidiControlLength(std::string_view s) {
    const auto at = [s](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0U; };
    if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
    if (at(0) != 0xE2) return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE))) {
        return 3;
    }
    return at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9 ? 3 : 0;
}

// A text as the page shows it: as the table view does (control characters
// escaped), and the characters that would reorder it escaped as \u202e and
// so on, so that a cell, a column or a file name shows its characters in
// the order they are stored, and none of them can flip the text beside it.
void appendShown(std::string& out, std::string_view s) {
    const size_t start = out.size();
    values::appendVisible(out, s);
    if (out.find_first_of("\xD8\xE2", start) == std::string::npos) return;
    const std::string visible = out.substr(start);
    out.resize(start);
    std::string_view rest(visible);
    while (!rest.empty()) {
        const size_t n = bidiControlLength(rest);
        if (n == 0) {
            out += rest[0];
            rest.remove_prefix(1);
            continue;
        }
        const auto byte = [rest](size_t i) { return static_cast<unsigned>(rest[i]) & 0xFFU; };
        const unsigned c =
            n == 2 ? ((byte(0) & 0x1FU) << 6) | (byte(1) & 0x3FU)
                   : ((byte(0) & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
        rest.remove_prefix(n);
    }
}

std::string shown(std::string_view s) {
    std::string out;
    appendShown(out, s);
    return out;
}

// What a table says, as JSON: the file's name as the page shows it, the
// open's result, the code page, the columns and the warnings found so far.
std::string describe(View& v) {
    std::string s = "{\"name\":";
    appendJsonString(s, shown(v.name));
    s += ",\"ok\":";
    s += v.openResult == SMDTABLE_OK ? "true" : "false";
    smdtable* t = v.table.get();
    s += ",\"error\":";
    appendJsonString(s, v.openResult == SMDTABLE_OK ? "" : smdtable_errmsg(t));
    if (v.openResult != SMDTABLE_OK) return s + "}";
    s += ",\"encoding\":";
    appendJsonString(s, smdtable_encoding(t));
    s += smdtable_encoding_detected(t) == 1 ? ",\"detected\":true" : ",\"detected\":false";
    s += ",\"columns\":[";
    for (size_t i = 0; i < v.columns.size(); ++i) {
        const Column& c = v.columns[i];
        s += i > 0 ? ",{\"name\":" : "{\"name\":";
        appendJsonString(s, shown(c.name));
        s += ",\"kind\":";
        appendJsonString(s, kindName(c.kind));
        s += ",\"width\":" + std::to_string(c.width) +
             ",\"displayWidth\":" + std::to_string(c.displayWidth) + "}";
    }
    s += "],\"end\":" + std::to_string(v.end);
    s += ",\"endMessage\":";
    const bool failed = v.end != SMDTABLE_ROW && v.end != SMDTABLE_DONE;
    appendJsonString(s, failed ? smdtable_errmsg(t) : "");
    s += ",\"warnings\":[";
    for (int i = 0; i < smdtable_warning_count(t); ++i) {
        if (i > 0) s += ',';
        appendJsonString(s, smdtable_warning(t, i));
    }
    return s + "]}";
}

// Cell marks of the row batches: one byte before each cell's text.
enum CellMark : char {
    kNull = '\x01',
    kText = '\x02',
    kNumber = '\x03',
    kDate = '\x04',
    kTime = '\x05',
    kHex = '\x06',
};
constexpr char kCellEnd = '\x1F';
constexpr char kRowEnd = '\x1E';

// One cell as the table view shows it: text with its control characters
// (and those that reorder text) escaped, 8-byte values as numbers, ISO dates and times or hex.
void appendCell(View& v, int i, std::string& out) {
    smdtable* t = v.table.get();
    switch (smdtable_cell_type(t, i)) {
        case SMDTABLE_CELL_NULL:
            out += kNull;
            break;
        case SMDTABLE_CELL_TEXT: {
            size_t length = 0;
            const char* text = smdtable_cell_text(t, i, &length);
            out += kText;
            appendShown(out, std::string_view(text, length));
            break;
        }
        default: {
            Cell cell;
            cell.type = CellType::Raw8;
            std::memcpy(cell.raw.data(), smdtable_cell_raw(t, i), cell.raw.size());
            char buf[values::kMaxValueChars];
            values::RawText how = values::RawText::Number;
            const size_t n = values::formatRawCell(cell, v.columns[static_cast<size_t>(i)].kind,
                                                   v.origin, v.raw, buf, &how);
            static constexpr char kMarks[] = {kNumber, kDate, kTime, kHex};
            out += kMarks[static_cast<int>(how)];
            out.append(buf, n);
            break;
        }
    }
    out += kCellEnd;
}

// The options of an export as smdcat takes them from its command line.
bool exportOptions(const char* format, const char* dialect, int raw, Format* f,
                   FormatOptions* options) {
    const std::optional<Format> parsed = parseFormat(format);
    const std::optional<SqlDialect> sqlDialect = parseSqlDialect(dialect);
    if (!parsed || !sqlDialect || *parsed == Format::Table) return false;
    *f = *parsed;
    options->raw = raw != 0;
    options->sql.dialect = *sqlDialect;
    options->sql.names = defaultNameStyle(*sqlDialect);
    return true;
}

std::string spellEncoding(const std::string& codePage) { return "--encoding " + codePage; }

// Text that did not decode in the chosen code page is a warning, status 1, as
// smdcat says it (the page always names its code page, auto included).
int adviseOnCodePage(const Input& in, int64_t undecodable) {
    const smdquery::EncodingAdvice advice =
        smdquery::encodingAdvice(in.table.get(), undecodable, true, &spellEncoding);
    if (advice.level != smdquery::EncodingAdvice::Level::Warning) return kStatusOk;
    warning(in.name, advice.text);
    return kStatusDamaged;
}

// The table to out as smdcat writes it to standard output: the SQL typing
// pass first for SQL, the rows through the format's sink, the sink told how
// the reading ended. The file's status (0 whole, 1 damaged).
int exportTable(Input& in, Format format, const FormatOptions& formatOptions, OutputBuffer& out) {
    std::unique_ptr<TableSink> sink = makeSink(format, out, formatOptions);
    TableInfo info;
    info.source = in.name;
    info.path = in.path;
    const ReadOptions read;
    SqlTyping typing;
    int status = kStatusOk;
    int64_t undecodable = -1;  // of one pass over the rows, as smdcat counts them
    if (format == Format::Sql) {
        typing = typeColumns(in.table.get(), read, formatOptions.raw, true);
        if (typing.end != SMDTABLE_DONE) status = report(in, typing.end);
        info.sqlTypes = typing.types;
        undecodable = smdtable_undecodable_bytes(in.table.get());
    }
    if (typing.end == SMDTABLE_DONE) {
        status = report(in, readTable(in.table.get(), *sink, info, read).end);
        if (undecodable < 0) undecodable = smdtable_undecodable_bytes(in.table.get());
    }
    if (!sink->failure().empty()) {
        problem(in.name, sink->failure());
        status = std::max<int>(status, kStatusDamaged);
    }
    sink->finish(status == kStatusOk);
    // Undecodable text is said, but the table is whole: it is committed all the same.
    if (undecodable >= 0) status = std::max(status, adviseOnCodePage(in, undecodable));
    return status;
}

std::string lastMessages;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE View* smdview_open(int id, double size, const char* name, const char* encoding,
                                        int raw) {
    return openView(id, size, name, encoding, raw).release();
}

EMSCRIPTEN_KEEPALIVE void smdview_close(View* v) { delete v; }

EMSCRIPTEN_KEEPALIVE const char* smdview_describe(View* v) {
    v->answer = describe(*v);
    return v->answer.c_str();
}

// Up to max rows, and no more once the batch holds 4 MiB, each cell a mark
// and its text, cells ended by 0x1F and rows by 0x1E (neither can be in a
// cell: control characters are escaped). Length in smdview_answer_length.
EMSCRIPTEN_KEEPALIVE const char* smdview_rows(View* v, int max) {
    constexpr size_t kBatchBytes = 4 << 20;
    v->answer.clear();
    const int count = static_cast<int>(v->columns.size());
    for (int r = 0; r < max && v->end == SMDTABLE_ROW && v->answer.size() < kBatchBytes; ++r) {
        const int rc = smdtable_next(v->table.get());
        if (rc != SMDTABLE_ROW) {
            v->end = rc;
            break;
        }
        for (int i = 0; i < count; ++i) appendCell(*v, i, v->answer);
        v->answer += kRowEnd;
    }
    return v->answer.data();
}

EMSCRIPTEN_KEEPALIVE int smdview_answer_length(View* v) {
    return static_cast<int>(v->answer.size());
}

// --schema as JSON (smdcat --schema --format json).
EMSCRIPTEN_KEEPALIVE const char* smdview_schema(View* v) {
    v->answer.clear();
    if (v->openResult != SMDTABLE_OK) return v->answer.c_str();
    char* text = nullptr;
    size_t length = 0;
    std::FILE* memory = open_memstream(&text, &length);
    {
        OutputBuffer out(memory);
        FormatOptions options;
        std::unique_ptr<TableSink> sink = makeSink(Format::Json, out, options);
        TableInfo info;
        info.source = v->name;
        info.path = v->name;
        writeSchema(*sink, info, v->columns);
        sink->finish(true);
    }
    std::fclose(memory);
    v->answer.assign(text, length);
    std::free(text);
    return v->answer.c_str();
}

// A whole file in one format to Module.writeOutput, as smdcat writes it for
// `--format FORMAT [--dialect DIALECT] [--encoding ENCODING] [--raw] NAME`;
// info (format "info") is --info. The file's status: 0 whole, 1 damaged or
// not a table, 2 a bad option. smdcat's messages in smdview_messages.
EMSCRIPTEN_KEEPALIVE int smdview_export(int id, double size, const char* name, const char* format,
                                        const char* dialect, const char* encoding, int raw) {
    MessageCapture messages;
    int status = kStatusUsage;
    Format f = Format::Csv;
    FormatOptions formatOptions;
    const bool info = std::strcmp(format, "info") == 0;
    if (info || exportOptions(format, dialect, raw, &f, &formatOptions)) {
        std::unique_ptr<View> view = openView(id, size, name, encoding, raw);
        std::FILE* file = pageOutput();
        Input in{view->name, view->name, std::move(view->table)};
        if (view->openResult != SMDTABLE_OK) {
            problem(in.name, smdtable_errmsg(in.table.get()));
            status = view->openResult == SMDTABLE_ENCODING ? kStatusUsage : kStatusDamaged;
        } else {
            OutputBuffer out(file);
            if (info) {
                // One row, as smdcat --info --format table shows it.
                const std::unique_ptr<TableSink> sink =
                    makeSink(Format::Table, out, FormatOptions{});
                status = writeInfo(*sink, in, TableInfo{});
                sink->finish(status == kStatusOk);
            } else {
                status = exportTable(in, f, formatOptions, out);
            }
        }
        std::fclose(file);
    }
    lastMessages = messages.text();
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* smdview_messages() { return lastMessages.c_str(); }

}  // extern "C"
