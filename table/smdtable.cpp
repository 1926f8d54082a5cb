// SPDX-License-Identifier: MIT
// The C interface of smdtable.h: argument checks, and no exception out.
#include "smdtable.h"

#include <new>

#include "cell_values.h"
#include "table.h"

namespace {

// Static text, so it can be returned where there is no handle to hold a message.
constexpr char kOutOfMemory[] = "out of memory";

// Runs an open on a new handle; the result code, the handle in *out.
template <typename Open>
int openHandle(smdtable** out, Open open) noexcept {
    // The caller gets the handle even when the open fails, because the handle carries the error
    // message; it must still be closed. It is null only when the handle itself could not be
    // allocated.
    smdtable* t = new (std::nothrow) smdtable;
    *out = t;
    if (t == nullptr) return SMDTABLE_NOMEM;
    // An exception must not reach a C caller, and from a noexcept function it would end the
    // process. What open throws becomes a code and a message on the handle.
    try {
        return open(*t);
    } catch (const std::bad_alloc&) {
        return t->fail(SMDTABLE_NOMEM, kOutOfMemory);
    } catch (...) {
        return t->fail(SMDTABLE_ERROR, "an unexpected error");
    }
}

// Runs a call that may allocate on an open handle.
template <typename Call>
int guarded(smdtable* t, Call call) noexcept {
    // With no handle there is nowhere to keep a message, so the code is the whole answer.
    if (t == nullptr) return SMDTABLE_MISUSE;
    try {
        return call(*t);
    } catch (const std::bad_alloc&) {
        return t->fail(SMDTABLE_NOMEM, kOutOfMemory);
    } catch (...) {
        return t->fail(SMDTABLE_ERROR, "an unexpected error");
    }
}

// True for numbers, dates, times and raw cells. A null pointer is accepted, so the accessors can
// pass on the lack of a table or cell untested.
bool holdsEightBytes(const smdt::Cell* c) {
    return c != nullptr && c->type != SMDTABLE_CELL_NULL && c->type != SMDTABLE_CELL_TEXT;
}

}  // namespace

extern "C" {

SMDTABLE_API const char* smdtable_version(void) { return SMDTABLE_VERSION; }

// Fixed text that depends on the code alone. smdtable_errmsg gives the reason for a particular
// failure.
SMDTABLE_API const char* smdtable_errstr(int code) {
    switch (code) {
        case SMDTABLE_OK:
            return "not an error";
        case SMDTABLE_ERROR:
            return "the filter could not go on";
        case SMDTABLE_NOMEM:
            return kOutOfMemory;
        case SMDTABLE_CANTOPEN:
            return "cannot open the file";
        case SMDTABLE_NOTTABLE:
            return "not a table that the filter can read";
        case SMDTABLE_FILTER:
            return "cannot load the filter";
        case SMDTABLE_ENCODING:
            return "unknown encoding";
        case SMDTABLE_IOERR:
            return "cannot read the file";
        case SMDTABLE_MISUSE:
            return "bad use of the library";
        case SMDTABLE_ROW:
            return "another row is ready";
        case SMDTABLE_DONE:
            return "no more rows";
        default:
            return "unknown result code";
    }
}

SMDTABLE_API void smdtable_options_init(smdtable_options* options) {
    if (options == nullptr) return;
    *options = smdtable_options{};
    // readOptions uses this size to learn which members the caller's record has, and refuses a
    // record whose size it does not know.
    options->size = sizeof *options;
}

SMDTABLE_API int smdtable_open(const char* path, const smdtable_options* options,
                               smdtable** table) {
    // There is nowhere to put a handle, so none is made.
    if (table == nullptr) return SMDTABLE_MISUSE;
    return openHandle(table, [&](smdtable& t) {
        // Reported through the new handle, so the caller can read the message as for other
        // failures.
        if (path == nullptr) return t.misuse("the path is null");
        return t.open(path, nullptr, options);
    });
}

SMDTABLE_API int smdtable_open_file(BlockFile* file, const smdtable_options* options,
                                    smdtable** table) {
    if (table == nullptr) return SMDTABLE_MISUSE;
    return openHandle(table, [&](smdtable& t) {
        // These three slots are the ones that FileBytes and WatchedFile call. Close is not asked
        // for, since closing such a file stays with its owner.
        if (file == nullptr || file->read == nullptr || file->seek == nullptr ||
            file->tell == nullptr) {
            return t.misuse("the BlockFile is null or lacks Read, Seek or Tell");
        }
        return t.open(nullptr, file, options);
    });
}

// Runs the part of an open that needs no file: the options, the encoding and the loading of the
// filter. It also makes a handle, which the caller must close.
SMDTABLE_API int smdtable_check_options(const smdtable_options* options, smdtable** table) {
    if (table == nullptr) return SMDTABLE_MISUSE;
    return openHandle(table, [&](smdtable& t) { return t.prepare(options); });
}

SMDTABLE_API void smdtable_close(smdtable* table) { delete table; }

SMDTABLE_API const char* smdtable_encoding(smdtable* table) {
    return table != nullptr ? table->encoding() : nullptr;
}

SMDTABLE_API int smdtable_encoding_detected(smdtable* table) {
    return table != nullptr && table->encodingDetected() ? 1 : 0;
}

SMDTABLE_API int smdtable_text_looks_utf8(smdtable* table) {
    return table != nullptr && table->textLooksUtf8() ? 1 : 0;
}

// A null handle is what an open leaves when memory ran out, hence this code; the message function
// below answers to match.
SMDTABLE_API int smdtable_errcode(smdtable* table) {
    return table != nullptr ? table->errcode() : SMDTABLE_NOMEM;
}

SMDTABLE_API const char* smdtable_errmsg(smdtable* table) {
    return table != nullptr ? table->errmsg() : kOutOfMemory;
}

SMDTABLE_API const char* smdtable_kind_name(int kind) {
    switch (kind) {
        case SMDTABLE_KIND_TEXT:
            return "text";
        case SMDTABLE_KIND_NUMBER:
            return "number";
        case SMDTABLE_KIND_DATE:
            return "date";
        case SMDTABLE_KIND_TIME:
            return "time";
        default:
            return "none";
    }
}

SMDTABLE_API int smdtable_column_count(smdtable* table) {
    return table != nullptr ? table->columnCount() : 0;
}

SMDTABLE_API const smdtable_column_info* smdtable_column(smdtable* table, int i) {
    return table != nullptr ? table->column(i) : nullptr;
}

SMDTABLE_API int smdtable_next(smdtable* table) {
    return guarded(table, [](smdtable& t) { return t.next(); });
}

SMDTABLE_API int64_t smdtable_row_index(smdtable* table) {
    return table != nullptr ? table->rowIndex() : -1;
}

// A missing table or cell reads as null, so a result of null does not show that the index was
// good.
SMDTABLE_API int smdtable_cell_type(smdtable* table, int i) {
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    return c != nullptr ? int{c->type} : int{SMDTABLE_CELL_NULL};
}

// An empty text gives a pointer with length 0, while a null or non-text cell gives a null pointer,
// so the pointer tells them apart.
SMDTABLE_API const char* smdtable_cell_text(smdtable* table, int i, size_t* length) {
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    const bool text = c != nullptr && c->type == SMDTABLE_CELL_TEXT;
    if (length != nullptr) *length = text ? c->textLength : 0;
    return text ? table->text(*c) : nullptr;
}

// Dates and times come back as their stored numbers. A result of 0.0 may also mean a null or text
// cell, which smdtable_cell_type can tell apart.
SMDTABLE_API double smdtable_cell_number(smdtable* table, int i) {
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    return holdsEightBytes(c) ? smdt::doubleFromFileBytes(c->raw) : 0.0;
}

// The eight bytes as the file has them, not turned to the host's order.
SMDTABLE_API const unsigned char* smdtable_cell_raw(smdtable* table, int i) {
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    return holdsEightBytes(c) ? c->raw : nullptr;
}

// Converts whatever eight-byte value the cell holds, whether or not its column is a date. The
// result 1 says that there was a value; whether it makes a date is in out->valid.
SMDTABLE_API int smdtable_cell_date(smdtable* table, int i, smdtable_date* out) {
    if (out == nullptr) return 0;
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    if (!holdsEightBytes(c)) {
        *out = smdtable_date{};
        return 0;
    }
    *out = smdt::dateFromDays(smdt::doubleFromFileBytes(c->raw), table->dateOrigin());
    return 1;
}

// Follows smdtable_cell_date: a null or text cell clears *out and gives 0.
SMDTABLE_API int smdtable_cell_time(smdtable* table, int i, smdtable_time* out) {
    if (out == nullptr) return 0;
    const smdt::Cell* c = table != nullptr ? table->cell(i) : nullptr;
    if (!holdsEightBytes(c)) {
        *out = smdtable_time{};
        return 0;
    }
    *out = smdt::timeFromFraction(smdt::doubleFromFileBytes(c->raw));
    return 1;
}

// Needs no table, so the caller supplies the date origin. Unlike smdtable_cell_date, it returns
// the validity itself.
SMDTABLE_API int smdtable_date_of(double days, uint32_t date_origin, smdtable_date* out) {
    if (out == nullptr) return 0;
    *out = smdt::dateFromDays(days, date_origin);
    return out->valid;
}

SMDTABLE_API int smdtable_time_of(double fraction, smdtable_time* out) {
    if (out == nullptr) return 0;
    *out = smdt::timeFromFraction(fraction);
    return out->valid;
}

// A null record is refused before the guarded call, since tell writes to it without a test. The
// handle, if there is one, keeps the message.
SMDTABLE_API int smdtable_tell(smdtable* table, smdtable_pos* pos) {
    if (pos == nullptr)
        return table != nullptr ? table->misuse("no position record") : SMDTABLE_MISUSE;
    return guarded(table, [pos](smdtable& t) { return t.tell(pos); });
}

// A null position needs no test here: rowOfPosition refuses it within seek.
SMDTABLE_API int smdtable_seek(smdtable* table, const smdtable_pos* pos) {
    return guarded(table, [pos](smdtable& t) { return t.seek(pos); });
}

// Reads the row from the record alone, so it works without a table and gives -1 for a damaged or
// foreign position.
SMDTABLE_API int64_t smdtable_pos_row(const smdtable_pos* pos) {
    return smdtable::rowOfPosition(pos);
}

SMDTABLE_API const smdtable_file_info* smdtable_info(smdtable* table) {
    return table != nullptr ? table->info() : nullptr;
}

// May hold a bit that has no text of its own, since finishData puts some findings into one
// warning. Test the flags rather than counting the texts.
SMDTABLE_API unsigned smdtable_warning_flags(smdtable* table) {
    return table != nullptr ? table->warningFlags() : 0;
}

SMDTABLE_API int smdtable_warning_count(smdtable* table) {
    return table != nullptr ? table->warningCount() : 0;
}

SMDTABLE_API const char* smdtable_warning(smdtable* table, int i) {
    return table != nullptr ? table->warning(i) : nullptr;
}

}  // extern "C"
