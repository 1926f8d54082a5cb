// SPDX-License-Identifier: MIT
// Reads a Smart DataBase table: the header and first record (VwStreamOpen),
// the column descriptions (VwStreamSection), the records (VwStreamRead,
// VwStreamReadRecord) and the field values (read_string, get_double, ...).
#include "reader/vsd_smd.h"

#include <bit>
#include <cstring>

namespace fmt = smd::format;
using smd::io::getByte;
using smd::io::seekTo;
using smd::io::skipBytes;
using smd::io::takeRun;

namespace {

constexpr int kEnd = smd::io::kEndOfData;

// How often a get of a header or descriptor byte is tried again while the
// host's Read reports an error, before the byte counts as missing.
constexpr int kLayoutReadTries = 16;

// A byte of the file's layout (field count, record layout, column
// descriptors) by the byte rule. A get that found no byte because the host's
// Read failed is tried again (the next get reads the same place), so that a
// passing failure does not shift the bytes after it; only bytes past the end
// of the file count as missing.
int getLayoutByte(CharStream *s) {
    int c = getByte(s);
    for (int tries = 1; c == kEnd && !smd::io::atEndOfFile(s) && tries < kLayoutReadTries;
         ++tries) {
        c = getByte(s);
    }
    return c;
}

// Reads the rest of a block header whose leading byte has been read and
// returns its type, or -1 when the header does not lie wholly within the
// file. nextBlock is set to the offset just past the body either way.
int readBlockHeaderAfter(CharStream *s, int leading, uint32_t &nextBlock) {
    int type = getByte(s);
    int lo = getByte(s);
    int hi = getByte(s);
    nextBlock = smd::io::tell(s) + static_cast<uint32_t>(256 * hi + lo);
    if (leading == kEnd || type == kEnd || lo == kEnd || hi == kEnd) return kEnd;
    return type;
}

// Reads a block header at the stream's position, as above.
int readBlockHeader(CharStream *s, uint32_t &nextBlock) {
    if (const uint8_t *header = takeRun(s, fmt::kBlockHeaderSize)) {
        nextBlock = smd::io::tell(s) + static_cast<uint32_t>(header[2] + 256 * header[3]);
        return header[1];
    }
    int leading = getByte(s);
    return readBlockHeaderAfter(s, leading, nextBlock);
}

// Passes over blocks that hold no record, starting from the header of the
// block at blockStart just read, and returns the stream's position: the body
// of the first record block. The walk ends early, with nextBlock set to the
// end-of-chain mark, when a block header is cut by the end of the file or
// ends at 4 GiB, or when a filler's next block does not lie past it (only a
// length that wraps past 2^32 gives that, and following it would go round
// for ever).
uint32_t skipFillerBlocks(CharStream *s, uint32_t blockStart, int type, uint32_t &nextBlock) {
    for (;;) {
        // A header that ends at 4 GiB leaves no position for a body: the
        // stream's position wrapped to the start of the file.
        if (type != kEnd && smd::io::tell(s) < blockStart) type = kEnd;
        if (type == kEnd || !fmt::isFillerBlock(static_cast<unsigned>(type))) break;
        if (nextBlock <= blockStart) {
            type = kEnd;
            break;
        }
        blockStart = nextBlock;
        seekTo(s, nextBlock);
        type = readBlockHeader(s, nextBlock);
    }
    uint32_t recordPos = smd::io::tell(s);
    if (type == kEnd) {
        // Gets past 4 GiB wrap the stream's position; the walk stopped at the top.
        if (recordPos < blockStart) recordPos = UINT32_MAX;
        nextBlock = smd::reader::endOfChainMark(recordPos);
    }
    return recordPos;
}

// A file that cannot be read as a table: nothing is read from it, whatever
// position a host restores later.
void refuseOpen(SmdProc *proc) {
    proc->openRefused = 1;
    proc->fieldCount = 0;
    proc->curRecPos = smd::reader::kNoRecord;
    proc->nextRecPos = smd::reader::kNoRecord;
}

}  // namespace

extern "C" SMD_API int32_t VwStreamOpen(CharStream *stream, uint32_t, uint32_t, FileInfo *info,
                                        SmdProc *proc) {
    info->kind = VwSmdId[0].formatCode;
    info->count = 1;
    std::strcpy(info->name, VwSmdId[0].name);

    proc->recNumber = 0;
    proc->stream = stream;
    proc->fieldIndex = 0;
    proc->inRead = 0;
    proc->dataAreaEmpty = 0;
    proc->openRefused = 0;
    proc->positionSet = 0;

    seekTo(stream, fmt::kRecordCountOffset);
    // The record count and the data start, 32 bits each; only the low 16
    // bits of each take effect.
    int counts[8];
    for (int &b : counts) b = getByte(stream);
    bool countsWhole =
        counts[0] != kEnd && counts[1] != kEnd && counts[4] != kEnd && counts[5] != kEnd;
    proc->recordCount = static_cast<uint16_t>(counts[0] + 256 * counts[1]);
    proc->dataStart = static_cast<int16_t>(counts[4] + 256 * counts[5]);
    seekTo(stream, fmt::kFieldCountOffset);
    const int countLow = getLayoutByte(stream);
    const int countHigh = getLayoutByte(stream);
    proc->fieldCount = static_cast<int16_t>(countLow + 256 * countHigh);
    proc->fixedWidth = static_cast<uint16_t>(getLayoutByte(stream));

    uint32_t dataStart = static_cast<uint32_t>(static_cast<int32_t>(proc->dataStart));
    proc->savePos = dataStart;
    // A negative data start would have the reader read from wherever the
    // host's file stands; more fields than the table holds cannot be kept.
    // Counts that could not be read whole (the file ends, or the host's
    // Read failed, within them) say nothing about the records.
    if (!countsWhole || proc->dataStart < 0 || proc->fieldCount > fmt::kMaxFields) {
        refuseOpen(proc);
        return VW_OPEN_REFUSED;
    }

    seekTo(stream, dataStart);
    int leading = getByte(stream);
    if (leading == kEnd) {
        smd::sendEndMark(proc, EM_DATA_END, 0);
        proc->inRead = 0;
        proc->dataAreaEmpty = 1;
        return VW_OPEN_EMPTY;
    }
    uint32_t nextBlock = 0;
    int type = readBlockHeaderAfter(stream, leading, nextBlock);
    proc->curRecPos = skipFillerBlocks(stream, dataStart, type, nextBlock);
    proc->nextRecPos = nextBlock;
    proc->positionSet = 1;
    return VW_OPEN_OK;
}

// ---------------------------------------------------------------------------
// Column descriptions

namespace {

int32_t displayWidthOf(uint8_t type, int16_t width) {
    switch (type) {
        case fmt::kTypeTime:
            return width < fmt::kTimeDisplayMin ? fmt::kTimeDisplayMin : width;
        case fmt::kTypeDate:
            return width < fmt::kDateDisplayMin ? fmt::kDateDisplayMin : width;
        case fmt::kTypeTextCapped:
            return width > fmt::kTextDisplayCap ? fmt::kTextDisplayCap : width;
        default:
            return width;
    }
}

// How the host is told to show the 8 bytes of a number, date or time.
struct RawCellKind {
    uint16_t subKind;
    uint32_t flags;
    int16_t param;
};

constexpr RawCellKind kNumberCell{COLUMN_SUB_NUMBER, 0, 2};
constexpr RawCellKind kDateCell{COLUMN_SUB_DATE, 0x20C100, 0x688};
constexpr RawCellKind kTimeCell{COLUMN_SUB_TIME, 0x40000, 0x1000};

void setRawCellKind(ColumnDesc &desc, const RawCellKind &kind) {
    desc.cellKind = COLUMN_KIND_RAW8;
    desc.cellSubKind = kind.subKind;
    desc.cellFlags = kind.flags;
    desc.cellParam = kind.param;
    desc.cellParamMode = 1;
}

// Fields of other types get no cell kind: the host receives no values for them.
void setCellKind(ColumnDesc &desc, uint8_t type, int16_t width) {
    switch (type) {
        case fmt::kTypeText:
        case fmt::kTypeTextCapped:
            desc.cellKind = COLUMN_KIND_TEXT;
            desc.cellParam = width;
            desc.cellParamMode = 0;
            break;
        case fmt::kTypeNumber:
        case fmt::kTypeNumberAlt:
            setRawCellKind(desc, kNumberCell);
            break;
        case fmt::kTypeDate:
            setRawCellKind(desc, kDateCell);
            break;
        case fmt::kTypeTime:
            setRawCellKind(desc, kTimeCell);
            break;
        default:
            break;
    }
}

// Reads the 28 bytes of the descriptor at the stream's position into desc
// and field. A descriptor cut by the end of the file keeps the name up to
// the end and is given width 0 and type 0, so that no value is read for it.
void readDescriptor(CharStream *s, ColumnDesc &desc, SmdField &field) {
    int bytes[fmt::kDescriptorSize];
    bool whole = true;
    for (int &b : bytes) {
        b = getLayoutByte(s);
        if (b == kEnd) whole = false;
    }
    int16_t width = 0;
    uint8_t type = 0;
    if (whole) {
        width = static_cast<int16_t>(bytes[fmt::kDescWidthOffset] +
                                     256 * bytes[fmt::kDescWidthOffset + 1]);
        type = static_cast<uint8_t>(bytes[fmt::kDescTypeOffset]);
    }
    for (uint32_t n = 0; n < fmt::kNameMaxChars; ++n) {
        int c = bytes[fmt::kDescNameOffset + n];
        if (c == 0 || c == kEnd) break;
        desc.name[n] = static_cast<char>(c);
    }
    field.type = type;
    field.width = width;
    desc.displayWidth = displayWidthOf(type, width);
    setCellKind(desc, type, width);
}

}  // namespace

extern "C" SMD_API void SetUpCellWidths(SmdProc *proc) {
    CharStream *stream = proc->stream;
    uint32_t saved = VwCharTell(stream);
    smd::sendColumnsBegin(proc);
    uint32_t offset = fmt::kDescriptorTableOffset;
    int columns = smd::tableFieldCount(proc);
    for (int i = 0; i < columns; ++i) {
        VwCharSeek(stream, static_cast<int32_t>(offset), 0);
        ColumnDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.size = COLUMN_DESC_SIZE;
        readDescriptor(stream, desc, proc->fields[i]);
        smd::sendColumnDesc(proc, &desc);
        offset += fmt::kDescriptorSize;
        VwCharSeek(stream, static_cast<int32_t>(offset), 0);
    }
    smd::sendColumnsEnd(proc);
    VwCharSeek(stream, static_cast<int32_t>(saved), 0);
}

extern "C" SMD_API int32_t VwStreamSection(CharStream *stream, SmdProc *proc) {
    proc->stream = stream;
    smd::sendSectionKind(proc, SMD_SECTION_KIND);
    SetUpCellWidths(proc);
    smd::sendDateOrigin(proc, SMD_DATE_ORIGIN, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Field values

namespace {

inline char textByte(int c) { return static_cast<char>(c == fmt::kTildeByte ? ' ' : c); }

// High bit set in each byte of x that is zero, and in no other byte.
inline uint64_t zeroBytes(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~((((x & kLow7) + kLow7) | x) | kLow7);
}

// Index in memory order of the first byte whose high bit is set in marks.
inline int firstMarkedByte(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(marks) / 8;
    return std::countl_zero(marks) / 8;
}

// Sixteen bytes in one vector: the compiler's generic vectors become the
// target's vector instructions where it has them and word operations where
// it has none.
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// Copies 16 text bytes, tildes as spaces, and sets nuls to the marks of their
// NULs in memory order: all bits of each NUL byte, in two words. As with the
// words below, all 16 bytes are stored even when a NUL lies among them.
inline void copyText16(char *dest, const uint8_t *src, uint64_t nuls[2]) {
    Bytes16 v;
    std::memcpy(&v, src, sizeof v);
    Bytes16 tildes = reinterpret_cast<Bytes16>(v == fmt::kTildeByte);
    Bytes16 converted = v ^ (tildes & static_cast<uint8_t>(fmt::kTildeByte ^ ' '));
    std::memcpy(dest, &converted, sizeof converted);
    Bytes16 zeros = reinterpret_cast<Bytes16>(v == 0);
    std::memcpy(nuls, &zeros, sizeof zeros);
}

// Copies text bytes from src up to a NUL or n bytes, tildes as spaces,
// sixteen and then eight bytes at a time where no NUL lies among them;
// returns the characters copied (n when no NUL was found).
int copyText(char *dest, const uint8_t *src, int n) {
    constexpr uint64_t kTildes = 0x7E7E7E7E7E7E7E7EULL;
    constexpr uint64_t kTildeToSpace = fmt::kTildeByte ^ ' ';
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t nuls[2];
        copyText16(dest + i, src + i, nuls);
        if (nuls[0] != 0) return i + firstMarkedByte(nuls[0]);
        if (nuls[1] != 0) return i + 8 + firstMarkedByte(nuls[1]);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, sizeof v);
        uint64_t nuls = zeroBytes(v);
        // The whole word is stored even when it holds the NUL: the bytes
        // after it lie inside the text buffer and are overwritten or unused.
        uint64_t converted = v ^ (zeroBytes(v ^ kTildes) >> 7) * kTildeToSpace;
        std::memcpy(dest + i, &converted, sizeof converted);
        if (nuls != 0) return i + firstMarkedByte(nuls);
    }
    for (; i < n; ++i) {
        if (src[i] == 0) return i;
        dest[i] = textByte(src[i]);
    }
    return n;
}

// Reads up to limit characters of a text value into text; stops after a NUL
// (consumed, not stored) or at the end of the file. Returns the number of
// characters stored, and sets endedEarly when a NUL or the end stopped it.
int readText(CharStream *s, char *text, int limit, bool &endedEarly) {
    int n = 0;
    endedEarly = false;
    while (n < limit) {
        // Take what the buffer holds in one pass, exactly as the byte rule
        // would take it byte by byte.
        if (s->count > 0) {
            int run = s->count < limit - n ? s->count : limit - n;
            int chars = copyText(text + n, s->ptr, run);
            bool sawNul = chars < run;
            n += chars;
            int taken = sawNul ? chars + 1 : chars;
            s->ptr += taken;
            s->count = static_cast<int16_t>(s->count - taken);
            if (sawNul) {
                endedEarly = true;
                return n;
            }
            continue;
        }
        int c = getByte(s);
        if (c == 0 || c == kEnd) {
            endedEarly = true;
            return n;
        }
        text[n++] = textByte(c);
    }
    return n;
}

// The 8 bytes of a value that do not all lie in the buffer, by the byte
// rule; false when the file ends before all of them (the missing bytes are
// 0xFF).
[[gnu::noinline]] bool readRaw8ByteByByte(CharStream *s, unsigned char *dest) {
    bool whole = true;
    for (uint32_t i = 0; i < fmt::kRawValueSize; ++i) {
        int c = getByte(s);
        if (c == kEnd) whole = false;
        dest[i] = static_cast<unsigned char>(c);
    }
    return whole;
}

// Reads the 8 bytes of a number, date or time, in one copy when the buffer
// holds them all; false when the file ends before all of them.
inline bool readRaw8(CharStream *s, unsigned char *dest) {
    if (const uint8_t *run = takeRun(s, fmt::kRawValueSize)) {
        std::memcpy(dest, run, fmt::kRawValueSize);
        return true;
    }
    return readRaw8ByteByByte(s, dest);
}

int32_t deliverRaw8(SmdProc *proc) {
    unsigned char value[fmt::kRawValueSize];
    bool whole = readRaw8(proc->stream, value);
    smd::sendCellValue(proc, whole ? value : nullptr);
    return 0;
}

}  // namespace

extern "C" SMD_API void read_string(int32_t fieldNo, SmdProc *proc) {
    int16_t index = static_cast<int16_t>(fieldNo);
    int width = (index >= 0 && index < fmt::kMaxFields) ? proc->fields[index].width : 0;
    int limit = width < fmt::kTextMaxChars ? width : fmt::kTextMaxChars;
    bool endedEarly = false;
    int n = limit > 0 ? readText(proc->stream, proc->text, limit, endedEarly) : 0;
    proc->text[n] = '\0';
    // In a variable-width record a text that fills its limit is followed by
    // one byte that belongs to it.
    if (proc->fixedWidth == 0 && !endedEarly) getByte(proc->stream);
    smd::sendCellValue(proc, proc->text);
}

extern "C" SMD_API void get_double(unsigned char *dest, SmdProc *proc) {
    readRaw8(proc->stream, dest);
}

extern "C" SMD_API int32_t read_double(SmdProc *proc) { return deliverRaw8(proc); }
extern "C" SMD_API int32_t read_date(SmdProc *proc) { return deliverRaw8(proc); }
extern "C" SMD_API int32_t read_time(SmdProc *proc) { return deliverRaw8(proc); }

// ---------------------------------------------------------------------------
// Records

namespace {

void readStatusBytes(CharStream *s, SmdField *fields, int count) {
    if (const uint8_t *run = takeRun(s, static_cast<uint32_t>(count))) {
        for (int i = 0; i < count; ++i) fields[i].isNull = fmt::isEmptyStatus(run[i]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        int c = getByte(s);
        // A status byte past the end of the file leaves the field empty.
        fields[i].isNull = c == kEnd || fmt::isEmptyStatus(static_cast<unsigned>(c));
    }
}

void skipEmptyValue(CharStream *s, int16_t width) {
    if (width > 0) skipBytes(s, static_cast<uint32_t>(width));
}

void deliverField(SmdProc *proc, int index) {
    const SmdField &field = proc->fields[index];
    CharStream *s = proc->stream;
    switch (field.type) {
        case fmt::kTypeText:
            if (!field.isNull) return read_string(index, proc);
            smd::sendCellValue(proc, nullptr);
            getByte(s);
            return;
        case fmt::kTypeTextCapped:
            if (!field.isNull) return read_string(index, proc);
            getByte(s);
            smd::sendCellValue(proc, nullptr);
            return;
        case fmt::kTypeNumber:
        case fmt::kTypeNumberAlt:
        case fmt::kTypeDate:
        case fmt::kTypeTime:
            if (!field.isNull) {
                deliverRaw8(proc);
                return;
            }
            skipEmptyValue(s, field.width);
            smd::sendCellValue(proc, nullptr);
            return;
        default:
            return;
    }
}

// Steps from the current record to the body of the next record block. A
// next block below the record's own body lies at or below the block just
// read (its length wrapped past 2^32): the chain ends there.
void walkToNextRecord(SmdProc *proc) {
    CharStream *s = proc->stream;
    const uint32_t blockStart = proc->nextRecPos;
    if (blockStart < proc->curRecPos) {
        proc->nextRecPos = smd::reader::endOfChainMark(proc->curRecPos);
        return;
    }
    seekTo(s, blockStart);
    uint32_t nextBlock = 0;
    int type = readBlockHeader(s, nextBlock);
    proc->curRecPos = skipFillerBlocks(s, blockStart, type, nextBlock);
    proc->nextRecPos = nextBlock;
}

}  // namespace

extern "C" SMD_API int32_t VwStreamReadRecord(CharStream *stream, uint32_t recPos, SmdProc *proc) {
    proc->stream = stream;
    if (proc->openRefused != 0) return VW_READ_RECORD_REFUSED;
    if (proc->inRead == 0) seekTo(stream, recPos);
    proc->fieldIndex = 0;
    int fields = smd::tableFieldCount(proc);
    readStatusBytes(stream, proc->fields, fields);
    proc->recFieldsPos = smd::io::tell(stream);

    int32_t fieldStart = 0;  // offset of the next field in a fixed-width record
    while (proc->fieldIndex < fields) {
        int index = proc->fieldIndex;
        deliverField(proc, index);
        proc->fieldIndex = static_cast<int16_t>(index + 1);
        if (proc->fixedWidth != 0) {
            fieldStart += proc->fields[index].width;
            seekTo(stream, proc->recFieldsPos + static_cast<uint32_t>(fieldStart));
        }
    }

    if (proc->inRead != 0) walkToNextRecord(proc);
    ++proc->recNumber;
    proc->stopFlag = static_cast<int16_t>(smd::sendEndMark(proc, EM_RECORD_END, recPos));
    return VW_READ_RECORD_OK;
}

namespace {

int32_t endOfData(SmdProc *proc, int32_t result) {
    smd::sendEndMark(proc, EM_DATA_END, 0);
    proc->inRead = 0;
    return result;
}

// Every record has been delivered (direct reads may have counted past the
// header's number), or the chain ended early.
bool noRecordLeft(const SmdProc *proc) {
    return proc->recNumber >= proc->recordCount ||
           smd::reader::isEndOfChain(proc->curRecPos, proc->nextRecPos);
}

// A restored record position below the data start. Positions are compared
// as the unsigned file offsets they are, so that records past 2 GiB can be
// resumed; a refused open keeps no data start to compare with.
bool positionBeforeTheData(const SmdProc *proc) {
    return proc->positionSet != 0 &&
           proc->curRecPos < static_cast<uint32_t>(static_cast<int32_t>(proc->dataStart));
}

}  // namespace

extern "C" SMD_API int32_t VwStreamRead(CharStream *stream, SmdProc *proc) {
    proc->stream = stream;
    proc->inRead = 1;
    if (proc->openRefused != 0 || positionBeforeTheData(proc))
        return endOfData(proc, VW_READ_REFUSED);
    // An empty data area holds no record, whatever position a host restores.
    if (proc->dataAreaEmpty != 0) return endOfData(proc, VW_READ_DONE);
    for (;;) {
        if (noRecordLeft(proc)) return endOfData(proc, VW_READ_DONE);
        VwStreamReadRecord(stream, proc->curRecPos, proc);
        proc->fieldIndex = 0;
        if (proc->stopFlag != 0) {
            proc->inRead = 0;
            return VW_READ_STOPPED;
        }
    }
}
