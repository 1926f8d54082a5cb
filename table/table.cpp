// SPDX-License-Identifier: MIT
#include "table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "cell_values.h"
#include "code_page_guess.h"

namespace smdt {

namespace {

// A non-null cell's type is its column's kind.
static_assert(int{SMDTABLE_CELL_TEXT} == int{SMDTABLE_KIND_TEXT} &&
              int{SMDTABLE_CELL_NUMBER} == int{SMDTABLE_KIND_NUMBER} &&
              int{SMDTABLE_CELL_DATE} == int{SMDTABLE_KIND_DATE} &&
              int{SMDTABLE_CELL_TIME} == int{SMDTABLE_KIND_TIME});

constexpr char kStandardInput[] = "-";
constexpr char kAutoEncoding[] = "auto";

// What the guess of "auto" reads: the column names and the text of the first
// records, until the text reaches kSampleText bytes or the reading kSampleFile
// bytes of the file, so that a large table is not read twice.
constexpr size_t kSampleText = size_t{1} << 20;
constexpr uint64_t kSampleFile = uint64_t{4} << 20;

// The lengths are compared first, so std::equal cannot run past the literal. Letters are folded by
// hand, for ASCII alone, so the process's locale has no say: "AUTO" and "Auto" both match.
bool isAutoEncoding(const std::string& name) {
    return name.size() == sizeof kAutoEncoding - 1 &&
           std::equal(name.begin(), name.end(), kAutoEncoding, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Positions: a tag, then little-endian words, then the filter's save block.
constexpr unsigned char kPositionTag[4] = {'S', 'M', 'T', 1};
// Offsets into the opaque bytes: the fingerprint at 4, the row at 8, the last record at 12, the
// save block from 16 on and the check at 36.
constexpr size_t kPosFingerprint = 4, kPosRow = 8, kPosLastRecord = 12, kPosSave = 16;
// A check over the bytes before it, so that a position changed since
// smdtable_tell made it is refused rather than read from.
constexpr size_t kPosCheck = 36;

// Covers bytes 0 to 35, so the tag, the row and the save block are all protected, while the
// check's own four bytes stay out of it.
uint32_t positionCheck(const unsigned char* bytes) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < kPosCheck; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}
constexpr size_t kSaveSize = sizeof(SmdSave);
// This leaves 36 - 16 = 20 bytes for the save block. A larger SmdSave would need a new layout, and
// so a new tag.
static_assert(kPosSave + kSaveSize <= kPosCheck && kPosCheck + 4 <= sizeof(smdtable_pos),
              "the position holds the save block and its check");

// Byte by byte, so a position has the same bytes on hosts of either order: 0x12345678 is stored as
// 78 56 34 12.
void putLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t getLE32(const unsigned char* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int32_t watchedClose(BlockFile*) { return 0; }  // the file's owner closes it

// The filter's results do not say that a Read failed, so this is noted here and tested after the
// filter's calls. Nothing in this file clears the flag again. The byte count is what limits
// sampleRecords.
int32_t watchedRead(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
    WatchedFile* w = WatchedFile::from(self);
    const int32_t rc = w->inner->read(w->inner, dest, wanted, got);
    if (rc != 0) w->readFailed = true;
    if (got != nullptr) w->bytesRead += *got;
    return rc;
}

int32_t watchedSeek(BlockFile* self, uint32_t whence, int32_t offset) {
    WatchedFile* w = WatchedFile::from(self);
    return w->inner->seek(w->inner, whence, offset);
}

int32_t watchedTell(BlockFile* self, uint32_t* pos) {
    WatchedFile* w = WatchedFile::from(self);
    return w->inner->tell(w->inner, pos);
}

int32_t watchedOpen(BlockFile**, uint32_t, const void*, uint32_t) { return -1; }

// Valid only for a handle made by PosixFile, because it casts back to that type. No errno means
// that Read succeeded but delivered too little.
std::string posixReadError(BlockFile* file) {
    const int e = PosixFile::from(file)->readErrno();
    return e != 0 ? systemMessage(e) : "the file ended early";
}

std::string callerReadError(BlockFile*) { return "the file's Read failed"; }

// An eight-byte column with an unknown subkind counts as a number. A column of another cell kind
// gets no kind, and takeColumns then expects no values for it.
int32_t kindOf(const ColumnDesc& d) {
    if (d.cellKind == COLUMN_KIND_TEXT) return SMDTABLE_KIND_TEXT;
    if (d.cellKind != COLUMN_KIND_RAW8) return SMDTABLE_KIND_NONE;
    switch (d.cellSubKind) {
        case COLUMN_SUB_DATE:
            return SMDTABLE_KIND_DATE;
        case COLUMN_SUB_TIME:
            return SMDTABLE_KIND_TIME;
        default:
            return SMDTABLE_KIND_NUMBER;
    }
}

// The strings are copies, so the caller's options need not outlive the open. An empty filterPath
// stands for the default one.
struct Settings {
    std::string encoding = SMDTABLE_DEFAULT_ENCODING;
    std::string filterPath;
    bool raw = false;
};

// The caller's options over the defaults; false when their size is not one
// that this library knows.
bool readOptions(const smdtable_options* given, Settings* s) {
    if (given == nullptr) return true;
    // Only the ends of members: a size in the middle of one is no header's.
    constexpr size_t kKnownSizes[] = {
        offsetof(smdtable_options, encoding), offsetof(smdtable_options, raw),
        offsetof(smdtable_options, filter_path), sizeof(smdtable_options)};
    // A size equal to a member's offset means a record that ends before that member: one of size
    // offsetof(raw) brings the encoding, but neither raw nor filter_path.
    if (std::find(std::begin(kKnownSizes), std::end(kKnownSizes), given->size) ==
        std::end(kKnownSizes)) {
        return false;
    }
    smdtable_options o;
    smdtable_options_init(&o);
    // Copies just what the caller's record has, over a record of defaults. Members it lacks keep
    // their defaults, and nothing is read past its end.
    std::memcpy(&o, given, given->size);
    if (o.encoding != nullptr && *o.encoding != '\0') s->encoding = o.encoding;
    if (o.filter_path != nullptr) s->filterPath = o.filter_path;
    s->raw = o.raw != 0;
    return true;
}

}  // namespace

// The slots are set here, while inner waits for openInput. The filter must not be given ops before
// that.
WatchedFile::WatchedFile()
    : ops{&watchedClose, &watchedRead, nullptr, &watchedSeek, &watchedTell, nullptr, &watchedOpen} {
}

}  // namespace smdt

using namespace smdt;

// Undoes startFilter in reverse and closes the file last, since the filter may still use it while
// its stream is taken down. The null tests matter because a handle whose open failed halfway also
// ends here.
smdtable::~smdtable() {
    if (stream_ != nullptr) {
        filter_->streamClose(stream_, proc_);
        BlockFile* back = nullptr;
        // The file handed back needs no care: it is the member watched_.ops, not something
        // allocated.
        filter_->localDown(stream_, &back, proc_);
    }
    if (proc_ != nullptr) filter_->freeProc(proc_);
    // Set only for files the library opened itself; a caller's BlockFile is left open.
    if (ownFile_ != nullptr) ownFile_->close();
}

// Returns the code it stores, so that a failing step can record and return in one statement.
int smdtable::fail(int code, std::string message) {
    errcode_ = code;
    errmsg_ = std::move(message);
    return code;
}

// Makes the failure permanent: next() repeats this code from now on, and tell and seek are
// refused.
int smdtable::failReading(int code, std::string message) {
    state_ = State::Failed;
    readFailure_ = code;
    return fail(code, std::move(message));
}

// Does what can be settled without the file. The encoding is resolved before the filter is loaded,
// so if both are bad, the encoding is what gets reported.
int smdtable::prepare(const smdtable_options* options) {
    Settings settings;
    if (!readOptions(options, &settings)) {
        return misuse(
            "the options record's size is not one that this library knows "
            "(initialise it with smdtable_options_init)");
    }
    raw_ = settings.raw;
    std::string error;
    autoEncoding_ = isAutoEncoding(settings.encoding);
    encoding_ = settings.encoding;
    // With "auto" there is no decoder yet. chooseEncoding makes it once the filter can deliver
    // text, so nothing may decode before then.
    if (!autoEncoding_) {
        decoder_ = TextDecoder::create(settings.encoding, &error);
        if (!decoder_) return fail(SMDTABLE_ENCODING, error);
    }
    const std::string filterPath =
        settings.filterPath.empty() ? FilterLibrary::defaultPath() : settings.filterPath;
    filter_ = FilterLibrary::load(filterPath, &error);
    if (!filter_) return fail(SMDTABLE_FILTER, error);
    return SMDTABLE_OK;
}

// The order is fixed by need: the probe refuses unfit files before the filter sees them, the
// filter delivers the columns, the code page is guessed from their names and some records, and
// then the names can be decoded. A failing step returns at once and leaves the rest to the
// destructor.
int smdtable::open(const char* path, BlockFile* file, const smdtable_options* options) {
    if (const int rc = prepare(options); rc != SMDTABLE_OK) return rc;
    uint64_t size = 0;
    if (const int rc = openInput(path, file, &size); rc != SMDTABLE_OK) return rc;
    Probe probe = probeHeader(*bytes_, size);
    if (probe.problemCode != SMDTABLE_OK) return fail(probe.problemCode, probe.problem);
    facts_ = std::move(probe.facts);
    for (Warning& w : probe.warnings) addWarning(w.code, std::move(w.text));

    if (const int rc = startFilter(); rc != SMDTABLE_OK) return rc;
    if (autoEncoding_) {
        if (const int rc = chooseEncoding(); rc != SMDTABLE_OK) return rc;
    }
    nameColumns();
    // What is known so far holds for the whole file. seek cuts the warnings back to this point,
    // dropping those found at the end of the data.
    headerWarnings_ = warnings_.size();
    headerWarningFlags_ = warningFlags_;

    filterPath_ = filter_->path();
    filterBuild_ = filter_->buildStamp();
    info_.records_declared = facts_.recordCount;
    info_.records_readable = facts_.readableRecords();
    // Unknown until next() has reached the end of the data.
    info_.records_present = -1;
    info_.fields = facts_.fieldCount;
    info_.fixed_width = facts_.fixedWidth != 0 ? 1 : 0;
    info_.data_start = facts_.dataStart;
    info_.file_size = facts_.fileSize;
    // The info record points into strings that are members of this object, so they must stay
    // unchanged while the table is open.
    info_.format_name = formatName_.c_str();
    info_.filter_path = filterPath_.c_str();
    info_.filter_build = filterBuild_.c_str();
    info_.filter_file_id = filter_->fileId();
    opened_ = true;
    state_ = State::Ready;
    return SMDTABLE_OK;
}

// A path makes a file that this object owns; without one the caller's BlockFile is used. Either
// way bytes_ and watched_ end up on the same file.
int smdtable::openInput(const char* path, BlockFile* file, uint64_t* size) {
    int64_t measured;
    if (path != nullptr) {
        std::string error;
        if (std::strcmp(path, kStandardInput) == 0) {
            bool capped = false;
            ownFile_ = PosixFile::openStandardInput(kAddressableBytes, &capped, &error);
            if (capped) {
                addWarning(SMDTABLE_WARN_TOO_LARGE,
                           "the input goes on past " + std::to_string(kAddressableBytes) +
                               " bytes (4 GiB), all that positions in the format reach; only "
                               "those were read");
            }
        } else {
            ownFile_ = PosixFile::openPath(path, &error);
        }
        if (ownFile_ == nullptr) return fail(SMDTABLE_CANTOPEN, error);
        file = ownFile_->handle();
        // The error function has to fit the file: posixReadError casts the handle to a PosixFile,
        // which a caller's file is not.
        bytes_ = std::make_unique<FileBytes>(file, &posixReadError);
        measured = ownFile_->size();
        if (measured < 0) return fail(SMDTABLE_IOERR, "cannot find the size of the file");
    } else {
        bytes_ = std::make_unique<FileBytes>(file, &callerReadError);
        measured = bytes_->sizeBySeeking();
        if (measured < 0) {
            return fail(SMDTABLE_IOERR,
                        "cannot find the size of the file: its Seek to the end or Tell failed");
        }
    }
    // The filter reads through watched_, while bytes_ goes straight to the file. A failure in our
    // own looks at the file therefore does not set readFailed, and their bytes are not counted.
    watched_.inner = file;
    *size = static_cast<uint64_t>(measured);
    return SMDTABLE_OK;
}

// The cast drops the routines' real signatures, so the compiler cannot check them. Each must take
// exactly what the filter passes for its code.
void smdtable::installOutput() {
    filter_->setSoRtn(SO_END_MARK, reinterpret_cast<SoRtn>(&onEndMark), proc_);
    filter_->setSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&onCellValue), proc_);
    filter_->setSoRtn(SO_COLUMNS_BEGIN, reinterpret_cast<SoRtn>(&onColumnsBegin), proc_);
    filter_->setSoRtn(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(&onColumnDesc), proc_);
    filter_->setSoRtn(SO_DATE_ORIGIN, reinterpret_cast<SoRtn>(&onDateOrigin), proc_);
}

int smdtable::startFilter() {
    proc_ = filter_->allocProc();
    if (proc_ == nullptr) return fail(SMDTABLE_NOMEM, "out of memory");
    const auto address = reinterpret_cast<uintptr_t>(this);
    // The callbacks get back two 32-bit words, so the object's address is split:
    // 0x00007F1234567890 travels as 0x34567890 and 0x00007F12. The object must not move while the
    // filter runs.
    filter_->setUser(static_cast<uint32_t>(address), static_cast<uint32_t>(uint64_t{address} >> 32),
                     proc_);
    filter_->localUp(&watched_.ops, &stream_, proc_);
    if (stream_ == nullptr) return fail(SMDTABLE_NOMEM, "out of memory");
    installOutput();

    FileInfo fileInfo{};
    // The default is set before the filter opens the file, because onDateOrigin may replace it.
    info_.date_origin = SMD_DATE_ORIGIN;
    const int32_t opened = filter_->streamOpen(stream_, &fileInfo, proc_);
    // The length is bounded by the array, in case the name fills it without a terminator.
    formatName_.assign(fileInfo.name, strnlen(fileInfo.name, sizeof fileInfo.name));
    // Tested before the result, since a failed read can also lead the filter to refuse the file,
    // and the caller should learn the real reason.
    if (watched_.readFailed)
        return fail(SMDTABLE_IOERR, "cannot read the file: " + bytes_->readError());
    if (opened == VW_OPEN_REFUSED)
        return fail(SMDTABLE_NOTTABLE, "the filter refuses to open the file");
    if (opened != VW_OPEN_OK && opened != VW_OPEN_EMPTY) {
        return fail(SMDTABLE_ERROR,
                    "the filter cannot open the file (result " + std::to_string(opened) + ")");
    }
    // An empty data area (-3) still has columns; its first read ends the data.
    emptyData_ = opened == VW_OPEN_EMPTY;
    // By the time this returns, the column routines have filled descs_, which takeColumns reads
    // below.
    filter_->streamSection(stream_, proc_);
    // onColumnDesc cannot throw through the filter, so a lost description shows only in this flag.
    if (outOfMemory_) return fail(SMDTABLE_NOMEM, "out of memory");
    if (watched_.readFailed)
        return fail(SMDTABLE_IOERR, "cannot read the file: " + bytes_->readError());
    takeColumns();
    return SMDTABLE_OK;
}

// Turns the filter's descriptions into columns_, one for each, and lists in valueColumns_ those
// that receive values. With the kinds text, none and date, that list names columns 0 and 2, so a
// record's second value goes to column 2.
void smdtable::takeColumns() {
    columns_.resize(descs_.size());
    for (size_t i = 0; i < descs_.size(); ++i) {
        const ColumnDesc& d = descs_[i];
        Column& c = columns_[i];
        c.name.assign(d.name, strnlen(d.name, sizeof d.name));  // decoded by nameColumns
        c.info.kind = kindOf(d);
        c.info.display_width = d.displayWidth;
        // A column for which the header has no descriptor keeps the default width and type.
        if (i < facts_.descriptors.size()) {
            c.info.width = facts_.descriptors[i].width;
            c.info.field_type = facts_.descriptors[i].type;
        }
        if (c.info.kind != SMDTABLE_KIND_NONE) {
            const int type =
                c.info.kind == SMDTABLE_KIND_TEXT || !raw_ ? c.info.kind : int{SMDTABLE_CELL_RAW};
            // In raw mode numbers, dates and times become raw cells, but text is still decoded.
            valueColumns_.push_back({static_cast<uint32_t>(i), static_cast<uint8_t>(type)});
        }
    }
    descs_.clear();
    descs_.shrink_to_fit();
    cells_.assign(columns_.size(), Cell{});
}

// Run once, when the decoder is settled.
void smdtable::nameColumns() {
    for (Column& c : columns_) {
        // Has to look at the stored bytes, which the next statement replaces with decoded text.
        noteUtf8(c.name);
        c.name = decoder_->decode(c.name);
        // Points into the column's own string, so columns_ must not be resized after this.
        c.info.name = c.name.c_str();
    }
}

// Collects undecoded text, column names first, and guesses the code page from it.
int smdtable::chooseEncoding() {
    sample_.clear();
    for (const Column& c : columns_) {
        sample_ += c.name;
        // The separator keeps the last byte of one text from pairing with the first byte of the
        // next, which could look like a multi-byte character.
        sample_ += '\n';
    }
    const bool textColumns =
        std::any_of(valueColumns_.begin(), valueColumns_.end(),
                    [](const ValueColumn& v) { return v.cellType == SMDTABLE_CELL_TEXT; });
    // Without a text column, or without data, reading records would add nothing, so the names
    // alone decide.
    if (textColumns && !emptyData_) {
        if (const int rc = sampleRecords(); rc != SMDTABLE_OK) return rc;
    }
    encoding_ = guessEncoding(sample_);
    encodingDetected_ = true;
    sample_ = std::string();
    std::string error;
    decoder_ = TextDecoder::create(encoding_, &error);
    if (!decoder_) return fail(SMDTABLE_ENCODING, error);
    return SMDTABLE_OK;
}

// Reads the first records for their text and goes back to the first one.
int smdtable::sampleRecords() {
    unsigned char start[kSaveSize];
    // Taken before the first read; it is the place that the seek at the end returns to.
    filter_->streamTell(stream_, proc_);
    filter_->getData(start, proc_);
    const uint64_t readBefore = watched_.bytesRead;
    // While this is set, onCellValue appends raw text to sample_ and does not touch the decoder,
    // which does not exist yet.
    sampling_ = true;
    // Both limits are tested between records, so the last record read may overshoot them.
    while (sample_.size() < kSampleText && watched_.bytesRead - readBefore < kSampleFile) {
        cursor_ = 0;
        recordEnded_ = false;
        const int32_t r = filter_->streamRead(stream_, proc_);
        // The end of the data or an odd result just ends the sample. Lost memory and failed reads
        // are reported below; other trouble shows again when next() reads the same records.
        if (outOfMemory_ || watched_.readFailed || r != VW_READ_STOPPED || !recordEnded_) break;
    }
    sampling_ = false;
    // The end marks of the sampled records have set this. Left so, a table whose reading then gave
    // no row would seem to have a last record.
    lastRecordPos_ = 0;
    if (outOfMemory_) return fail(SMDTABLE_NOMEM, "out of memory");
    if (watched_.readFailed)
        return fail(SMDTABLE_IOERR, "cannot read the file: " + bytes_->readError());
    filter_->setData(start, proc_);
    if (filter_->streamSeek(stream_, proc_) != VW_SEEK_OK) {
        return fail(SMDTABLE_IOERR,
                    "cannot go back to the first record after reading some to find the code "
                    "page: the file's Seek failed");
    }
    return SMDTABLE_OK;
}

// Gathers evidence over the names and cells. Neither flag is cleared here, so one invalid text
// counts for the whole table; plain ASCII says nothing either way.
void smdtable::noteUtf8(std::string_view text) {
    switch (utf8Shape(text)) {
        case Utf8Shape::Invalid:
            textNotUtf8_ = true;
            break;
        case Utf8Shape::Multibyte:
            textMultibyte_ = true;
            break;
        case Utf8Shape::Ascii:
            break;
    }
}

// The sign is tested before the cast, which would turn -1 into a huge index.
const smdtable_column_info* smdtable::column(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= columns_.size()) return nullptr;
    return &columns_[static_cast<size_t>(i)].info;
}

const char* smdtable::warning(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= warnings_.size()) return nullptr;
    return warnings_[static_cast<size_t>(i)].text.c_str();
}

// Keeps flag and text together. finishData also sets bits directly where one text covers several
// findings.
void smdtable::addWarning(unsigned code, std::string text) {
    warningFlags_ |= code;
    warnings_.push_back({code, std::move(text)});
}

// Pulls one record: streamRead calls the output routines, which fill cells_ and arena_, and
// onEndMark stops it after the record. The flags they leave decide the result together with the
// filter's code. After the end or a failure, further calls repeat that answer without reading.
int smdtable::next() {
    switch (state_) {
        case State::Closed:
            return SMDTABLE_MISUSE;
        case State::Failed:
            return readFailure_;
        case State::Done:
            return SMDTABLE_DONE;
        case State::Ready:
        case State::Row:
            break;
    }
    rowCells_ = 0;
    // The filter's null values are skipped by onCellValue, so a cell it does not set has to be
    // null already.
    for (Cell& c : cells_) c.type = SMDTABLE_CELL_NULL;
    // The previous row's texts lived here, so pointers to them are no longer good.
    arena_.clear();
    cursor_ = 0;
    recordEnded_ = false;
    state_ = State::Ready;

    const int32_t r = filter_->streamRead(stream_, proc_);
    // Both flags are tested before the result: the routines hide their exceptions from the filter,
    // which may therefore report a complete record that is not.
    if (outOfMemory_) return failReading(SMDTABLE_NOMEM, "out of memory");
    if (watched_.readFailed) {
        return failReading(SMDTABLE_IOERR, "cannot read the file: " + bytes_->readError());
    }
    // Both signs are needed: the filter stopped, and it did so at the end of a record.
    if (r == VW_READ_STOPPED && recordEnded_) {
        // The index counts from 0, so the first row gets 0 and rowsBefore_ becomes 1, the index of
        // the row to come.
        rowIndex_ = rowsBefore_++;
        state_ = State::Row;
        // Up to here the count is 0, so a failed read offers no half-filled row.
        rowCells_ = cells_.size();
        return SMDTABLE_ROW;
    }
    if (r == VW_READ_DONE) {
        finishData();
        state_ = State::Done;
        return SMDTABLE_DONE;
    }
    if (r == VW_READ_REFUSED) {
        return failReading(SMDTABLE_ERROR, "the filter refused to read from this position");
    }
    return failReading(SMDTABLE_ERROR,
                       "the filter's read gave an unexpected result (" + std::to_string(r) + ")");
}

// Finds where the last record's body ends. A body at 1000 with length 200 ends at 1200: in a file
// of 1100 bytes it is cut, in one of 1200 it is whole.
bool smdtable::lastRecordCut(uint32_t* nextBlock) {
    *nextBlock = 0;
    if (lastRecordPos_ == 0) return false;
    const std::optional<uint16_t> len = recordBodyLength(*bytes_, lastRecordPos_);
    // With the length unreadable nothing is claimed, and *nextBlock stays 0, which tells
    // finishData not to follow the chain.
    if (!len) return false;
    const uint64_t end = uint64_t{lastRecordPos_} + *len;
    *nextBlock = static_cast<uint32_t>(end < kAddressableBytes ? end : kAddressableBytes);
    return end > facts_.fileSize;
}

// Compares what was read with what the header declares and looks for the reason of a shortfall:
// either the last record runs past the end of the file, or the chain after it breaks off.
void smdtable::finishData() {
    info_.records_present = rowsBefore_;
    const uint16_t declared = facts_.readableRecords();
    uint32_t nextBlock = 0;
    const bool cut = lastRecordCut(&nextBlock);
    if (rowsBefore_ < declared) {
        if (cut) {
            warningFlags_ |= SMDTABLE_WARN_RECORD_CUT;
        } else {
            // The search goes on after the last record, or at the start of the data if there was
            // none.
            const uint64_t from = lastRecordPos_ != 0 ? nextBlock : facts_.dataStart;
            if ((lastRecordPos_ == 0 || nextBlock != 0) &&
                followChain(*bytes_, from, facts_.fileSize) == ChainGoesOn::Cut) {
                // Only the flag is set; the warning below gives the text for the shortfall as a
                // whole.
                warningFlags_ |= SMDTABLE_WARN_CHAIN_CUT;
            }
        }
        // A count past 65535 is quoted as the header has it, with what of it counts.
        const std::string expected =
            facts_.recordCount == declared
                ? "the header declares " + std::to_string(declared) + " records"
                : "of the " + std::to_string(facts_.recordCount) + " records that the header " +
                      "declares, " + std::to_string(declared) + " can be read";
        // With 70000 declared and 4000 read, the text says that of 70000 records 4464 can be read,
        // but the file holds 4000.
        addWarning(SMDTABLE_WARN_RECORDS_MISSING, expected + ", but the file holds " +
                                                      std::to_string(rowsBefore_) +
                                                      (cut ? ", the last one cut short" : ""));
    } else if (cut) {
        addWarning(SMDTABLE_WARN_RECORD_CUT, "the last record is cut short by the end of the file");
    }
}

// Tells files apart by header and size alone. Record contents are not mixed in, so an edit that
// leaves both unchanged keeps older positions acceptable.
uint32_t smdtable::fingerprint() const {
    // FNV-1a over the header's facts and the file's size.
    uint32_t h = 2166136261u;
    // Feeds the low byte first, so the result does not depend on the host's byte order.
    auto mix = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= static_cast<uint8_t>(v >> (8 * i));
            h *= 16777619u;
        }
    };
    mix(facts_.fileSize, 8);
    mix(facts_.recordCount, 4);
    mix(facts_.dataStart, 4);
    mix(static_cast<uint16_t>(facts_.fieldCount), 2);
    mix(facts_.fixedWidth, 1);
    for (const Descriptor& d : facts_.descriptors) {
        mix(static_cast<uint16_t>(d.width), 2);
        mix(d.type, 1);
    }
    return h;
}

// Packs the place between two records: how many rows came before, where the last one lay and the
// filter's own save block. It also works after the last row, but not after a failure.
int smdtable::tell(smdtable_pos* pos) {
    if (state_ == State::Closed) return misuse("the table is not open");
    if (state_ == State::Failed) return misuse("the reading has failed; there is no position");
    // Bytes that are not written below, such as the save block of an empty data area, are thus
    // zero, and equal places compare equal.
    std::memset(pos, 0, sizeof *pos);
    std::memcpy(pos->opaque, kPositionTag, sizeof kPositionTag);
    putLE32(pos->opaque + kPosFingerprint, fingerprint());
    putLE32(pos->opaque + kPosRow, rowsBefore_);
    putLE32(pos->opaque + kPosLastRecord, lastRecordPos_);
    // The filter leaves the position fields of an empty data area unset.
    if (!emptyData_) {
        filter_->streamTell(stream_, proc_);
        filter_->getData(pos->opaque + kPosSave, proc_);
        // Between records the filter reads neither the save block's unused
        // member nor recFieldsPos (a record's read sets it first), and before
        // the first record neither is set: cleared, the same place always
        // gives the same position bytes.
        unsigned char* save = pos->opaque + kPosSave;
        std::memset(save + offsetof(SmdSave, recFieldsPos), 0, sizeof(SmdSave::recFieldsPos));
        std::memset(save + offsetof(SmdSave, unused), 0, sizeof(SmdSave::unused));
    }
    // Comes last because it covers the bytes written before it; a later change to them would make
    // the position invalid.
    putLE32(pos->opaque + kPosCheck, positionCheck(pos->opaque));
    return SMDTABLE_OK;
}

int64_t smdtable::rowOfPosition(const smdtable_pos* pos) {
    // The null test comes first, as the other two read through the pointer.
    if (pos == nullptr || std::memcmp(pos->opaque, kPositionTag, sizeof kPositionTag) != 0 ||
        getLE32(pos->opaque + kPosCheck) != positionCheck(pos->opaque)) {
        return -1;
    }
    // Widened to 64 bits, so no row number can be mistaken for the -1 of a refusal.
    return getLE32(pos->opaque + kPosRow);
}

// Tests the position fully before touching the filter, so a refused one leaves the reading where
// it was.
int smdtable::seek(const smdtable_pos* pos) {
    if (state_ == State::Closed) return misuse("the table is not open");
    if (state_ == State::Failed) return misuse("the reading has failed; it cannot seek");
    if (rowOfPosition(pos) < 0) return misuse("not a position from smdtable_tell");
    // The save block holds places in one particular file and would lead astray in another.
    if (getLE32(pos->opaque + kPosFingerprint) != fingerprint()) {
        return misuse("the position belongs to another file");
    }
    if (!emptyData_) {
        filter_->setData(pos->opaque + kPosSave, proc_);
        if (filter_->streamSeek(stream_, proc_) != VW_SEEK_OK) {
            // The filter's place is now unknown, so the table is marked as failed and not left
            // ready to read.
            return failReading(SMDTABLE_IOERR, "cannot go to the position: the file's Seek failed");
        }
    }
    rowsBefore_ = getLE32(pos->opaque + kPosRow);
    lastRecordPos_ = getLE32(pos->opaque + kPosLastRecord);
    // There is no current row until next() delivers one.
    rowIndex_ = -1;
    rowCells_ = 0;
    state_ = State::Ready;
    info_.records_present = -1;
    // Warnings from the end of the data go, since finishData adds them again when the reading gets
    // there; kept, they would appear twice.
    warnings_.resize(headerWarnings_);
    warningFlags_ = headerWarningFlags_;
    return SMDTABLE_OK;
}

// The output routines. Nothing may unwind through the filter: an allocation
// that fails is noted and the reading asked to stop.

smdtable* smdtable::self(uint32_t user1, uint32_t user2) {
    // Joins the two words that startFilter made of the object's address.
    return reinterpret_cast<smdtable*>(static_cast<uintptr_t>(user1) |
                                       static_cast<uintptr_t>(uint64_t{user2} << 32));
}

int32_t smdtable::onEndMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2) {
    if (kind != EM_RECORD_END) return 0;
    smdtable* t = self(user1, user2);
    t->recordEnded_ = true;
    // The position of the record's body, from which lastRecordCut finds the block header in front
    // of it.
    t->lastRecordPos_ = value;
    return EM_ANSWER_STOP;  // after every record: the caller pulls the next one
}

// The filter passes values without a column number, so the order of the calls is what ties them to
// valueColumns_.
int32_t smdtable::onCellValue(const void* value, uint32_t user1, uint32_t user2) {
    smdtable* t = self(user1, user2);
    // More cells than the columns take are not the table's to show.
    if (t->cursor_ >= t->valueColumns_.size()) return 0;
    // The cursor moves on for a null value too; otherwise the record's later values would slip one
    // column to the left.
    const ValueColumn to = t->valueColumns_[t->cursor_++];
    if (value == nullptr) return 0;  // the row starts all null
    Cell& c = t->cells_[to.column];
    c.type = to.cellType;
    if (to.cellType != SMDTABLE_CELL_TEXT) {
        std::memcpy(c.raw, value, sizeof c.raw);
        return 0;
    }
    try {
        // The type set above does no harm while sampling, as next() resets the cells first.
        if (t->sampling_) {
            t->sample_.append(static_cast<const char*>(value));
            t->sample_ += '\n';
        } else {
            t->takeText(c, static_cast<const char*>(value));
        }
    } catch (...) {
        // sampleRecords and next() test this after the read and fail there, so the incomplete cell
        // is not shown.
        t->outOfMemory_ = true;
    }
    return 0;
}

// Appends the decoded text to the arena and stores offsets, since a pointer would dangle when a
// later cell makes the arena grow.
void smdtable::takeText(Cell& c, const char* text) {
    const size_t start = arena_.size();
    const std::string_view bytes(text, std::strlen(text));
    decoder_->decode(bytes, arena_);
    c.textOffset = static_cast<uint32_t>(start);
    c.textLength = static_cast<uint32_t>(arena_.size() - start);
    // Whether the text is UTF-8 in disguise; for most code pages only a text
    // that grew has a byte to look at.
    if (!textNotUtf8_ && (!decoder_->widensHighBytes() || c.textLength != bytes.size()))
        noteUtf8(bytes);
    // Adds the terminator, which textLength leaves out. The plain texts "ab" and "c" therefore
    // start at offsets 0 and 3.
    arena_.append("", 1);
}

int32_t smdtable::onColumnsBegin(uint32_t user1, uint32_t user2) {
    // Starts a new list, so descriptions from an earlier announcement do not mix with those that
    // follow.
    self(user1, user2)->descs_.clear();
    return 0;
}

int32_t smdtable::onColumnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2) {
    smdtable* t = self(user1, user2);
    try {
        // Stores a copy, so takeColumns can read it after the filter's call has returned.
        t->descs_.push_back(*desc);
    } catch (...) {
        t->outOfMemory_ = true;
    }
    return 0;
}

int32_t smdtable::onDateOrigin(uint32_t day, uint32_t, uint32_t user1, uint32_t user2) {
    // Replaces the default that startFilter set; smdtable_cell_date counts its days from this
    // origin.
    self(user1, user2)->info_.date_origin = day;
    return 0;
}
