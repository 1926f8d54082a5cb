// SPDX-License-Identifier: MIT
#include "support/recording_host.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace smdtest {

namespace {

// Every live MemoryFile of the thread, so that an OPEN_SIBLING parent can be
// checked, and the one that receives OPEN_PATH requests. Per thread, so that
// threads that each read their own files share nothing here.
std::vector<MemoryFile*>& liveFiles() {
    // Files stand in construction order, which the destructor relies on to find the newest one
    // left.
    thread_local std::vector<MemoryFile*> files;
    return files;
}
thread_local MemoryFile* pathOpener = nullptr;

// Only compares addresses and never follows the pointer, so it can be asked about a handle whose
// file is already gone.
bool isLive(const MemoryFile* file) {
    const auto& files = liveFiles();
    return std::find(files.begin(), files.end(), file) != files.end();
}

// The enumerators' order is the index into the five-element arrays kept per operation; a new
// HostOp needs those arrays enlarged.
size_t index(HostOp op) { return static_cast<size_t>(op); }

HostCall newCall(HostOp op) {
    HostCall call;
    call.op = op;
    return call;
}

}  // namespace

SparseBytes& SparseBytes::put(uint64_t offset, std::vector<uint8_t> bytes) {
    // The size must be taken before bytes is moved from. It only grows: 4 bytes at offset 100 make
    // it at least 104, and a later put at the same offset replaces the piece without shrinking the
    // file.
    size = std::max(size, offset + bytes.size());
    pieces[offset] = std::move(bytes);
    return *this;
}

// Zeroes the whole destination first, so holes need no work, then lays over it the part of each
// piece that falls inside the range.
void SparseBytes::copy(uint64_t offset, uint8_t* dest, uint32_t n) const {
    std::memset(dest, 0, n);
    const uint64_t end = offset + n;
    // upper_bound finds the first piece starting after offset, and one step back reaches the piece
    // that may already cover it. With an 8-byte piece at 100, a copy of 4 bytes from 102 steps
    // back to it and takes its bytes 2 to 5. One step is enough because pieces do not overlap.
    auto it = pieces.upper_bound(offset);
    if (it != pieces.begin()) --it;
    for (; it != pieces.end() && it->first < end; ++it) {
        const uint64_t from = std::max(offset, it->first);
        const uint64_t to = std::min<uint64_t>(end, it->first + it->second.size());
        // The piece stepped back to may end before offset; then to is not above from and the
        // unsigned difference would wrap.
        if (from < to)
            std::memcpy(dest + (from - offset), it->second.data() + (from - it->first), to - from);
    }
}

// The delegated constructor fills the operation table and registers the file; once sparse_ is set,
// size() and reads go by it and no longer by data_.
MemoryFile::MemoryFile(SparseBytes sparse) : MemoryFile(std::vector<uint8_t>{}) {
    sparse_ = new SparseBytes(std::move(sparse));
}

MemoryFile::MemoryFile(Borrowed borrowed) : MemoryFile(std::vector<uint8_t>{}) {
    // Points at the caller's vector without copying it; bytes_ stays empty.
    data_ = borrowed.bytes;
}

uint64_t MemoryFile::size() const { return sparse_ ? sparse_->size : data_->size(); }

MemoryFile::MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    static_assert(std::is_standard_layout_v<MemoryFile>, "the BlockFile must be at offset 0");
    file_.close = closeOp;
    file_.read = readOp;
    file_.unused2 = nullptr;
    file_.seek = seekOp;
    file_.tell = tellOp;
    file_.unused5 = nullptr;
    file_.open = openOp;
    // Being listed here is what makes this file acceptable as the parent of an OPEN_SIBLING
    // request.
    liveFiles().push_back(this);
    pathOpener = this;
}

MemoryFile::~MemoryFile() {
    delete sparse_;
    auto& files = liveFiles();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
    // The role passes to the newest remaining file that Open did not create. The files in opened_
    // are destroyed only after this body, so they are still listed here, and the child_ test keeps
    // the role from going to one about to vanish.
    if (pathOpener == this) {
        auto top =
            std::find_if(files.rbegin(), files.rend(), [](MemoryFile* f) { return !f->child_; });
        pathOpener = top != files.rend() ? *top : nullptr;
    }
}

BlockFile* MemoryFile::handle() { return &file_; }
MemoryFile* MemoryFile::from(BlockFile* handle) { return reinterpret_cast<MemoryFile*>(handle); }

const std::vector<HostCall>& MemoryFile::calls() const { return calls_; }
size_t MemoryFile::count(HostOp op) const { return counted_[index(op)]; }
size_t MemoryFile::failures(HostOp op) const { return failed_[index(op)]; }
// seen_ is left alone, so faults already set with failNth still strike at the call they were meant
// for.
void MemoryFile::clearCalls() {
    calls_.clear();
    std::fill(std::begin(counted_), std::end(counted_), 0);
    std::fill(std::begin(failed_), std::end(failed_), 0);
}
void MemoryFile::setRecording(bool on) { recording_ = on; }
const std::vector<uint8_t>& MemoryFile::bytes() const { return *data_; }

uint32_t MemoryFile::position() const { return pos_; }
void MemoryFile::setPosition(uint32_t pos) { pos_ = pos; }
bool MemoryFile::closed() const { return closed_; }

void MemoryFile::failNth(HostOp op, size_t n) {
    // Stored as an absolute call number: after 3 reads, failNth(Read, 2) stores 5, and the fifth
    // read fails. With n = 0 the number has already passed and no call matches it.
    failAt_[index(op)].push_back(seen_[index(op)] + n);
}
void MemoryFile::failAlways(HostOp op, bool on) { failAlways_[index(op)] = on; }
void MemoryFile::setShortReads(uint32_t maxBytes) { shortReads_ = maxBytes; }
void MemoryFile::setFailedReadLeavesCount(bool leaves) { failedReadLeavesCount_ = leaves; }
void MemoryFile::setFailedTellAnswer(std::optional<uint32_t> answer) { failedTellAnswer_ = answer; }
void MemoryFile::setReadBudget(uint64_t bytes) { readBudget_ = bytes; }
// False when no budget was set.
bool MemoryFile::readBudgetSpent() const { return readBudget_ && *readBudget_ == 0; }

int32_t MemoryFile::done(HostCall call) {
    const size_t op = index(call.op);
    ++counted_[op];
    if (call.result != 0) ++failed_[op];
    const int32_t result = call.result;
    if (recording_) calls_.push_back(std::move(call));
    return result;
}

MemoryFile& MemoryFile::addOpenable(uint32_t kind, const std::string& name,
                                    std::vector<uint8_t> bytes) {
    openables_.push_back({kind, name, std::move(bytes)});
    return *this;
}
const std::vector<std::unique_ptr<MemoryFile>>& MemoryFile::opened() const { return opened_; }
void MemoryFile::becomePathOpener() { pathOpener = this; }

// Advances the operation's call number, so it must run exactly once per call, also when the call
// will fail for another reason. A numbered fault is used up when it strikes; failAlways_ stays in
// force.
bool MemoryFile::faultNow(HostOp op) {
    size_t n = ++seen_[index(op)];
    auto& at = failAt_[index(op)];
    auto hit = std::find(at.begin(), at.end(), n);
    if (hit != at.end()) {
        at.erase(hit);
        return true;
    }
    return failAlways_[index(op)];
}

int32_t MemoryFile::closeOp(BlockFile* self) {
    MemoryFile& f = *from(self);
    HostCall call = newCall(HostOp::Close);
    call.result = f.faultNow(HostOp::Close) ? -1 : 0;
    // Set even when the close reports a failure.
    f.closed_ = true;
    return f.done(std::move(call));
}

int32_t MemoryFile::readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
    MemoryFile& f = *from(self);
    HostCall call = newCall(HostOp::Read);
    call.wanted = wanted;
    call.position = f.pos_;
    // A failed read moves neither the position nor the budget.
    if (f.faultNow(HostOp::Read)) {
        call.result = -1;
        if (!f.failedReadLeavesCount_) *got = 0;
    } else {
        const uint64_t size = f.size();
        const bool ended = f.readBudget_ && *f.readBudget_ == 0;
        // A position at or past the end leaves nothing to read, and the test also keeps the
        // unsigned subtraction from wrapping. The read then succeeds with a count of 0, which is
        // how the end of the file shows.
        uint64_t left = f.pos_ < size && !ended ? size - f.pos_ : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(wanted, left));
        if (f.shortReads_ != 0) n = std::min(n, f.shortReads_);
        if (n != 0 && f.sparse_) f.sparse_->copy(f.pos_, static_cast<uint8_t*>(dest), n);
        if (n != 0 && !f.sparse_) std::memcpy(dest, f.data_->data() + f.pos_, n);
        // The read that crosses the budget is delivered whole, so the subtraction is capped at
        // what is left. With a budget of 10 and reads of 8, the first leaves 2, the second still
        // delivers 8 and leaves 0, and the third gets nothing.
        if (f.readBudget_) *f.readBudget_ -= std::min<uint64_t>(n, *f.readBudget_);
        f.pos_ += n;
        *got = call.got = n;
    }
    return f.done(std::move(call));
}

int32_t MemoryFile::seekOp(BlockFile* self, uint32_t whence, int32_t offset) {
    MemoryFile& f = *from(self);
    HostCall call = newCall(HostOp::Seek);
    call.whence = whence;
    call.offset = offset;
    // From the start the offset is an unsigned 32-bit position.
    int64_t target = whence == 0   ? int64_t{static_cast<uint32_t>(offset)}
                     : whence == 1 ? int64_t{f.pos_} + offset
                                   : int64_t(f.size()) + offset;
    // faultNow comes first so that short-circuiting cannot skip its count. From position 10,
    // whence 1 with offset -4 gives 6, while -11 gives -1 and fails with the position unchanged. A
    // target past the end of the file is accepted.
    if (f.faultNow(HostOp::Seek) || whence > 2 || target < 0 || target > int64_t{UINT32_MAX}) {
        call.result = -1;
    } else {
        f.pos_ = static_cast<uint32_t>(target);
    }
    return f.done(std::move(call));
}

int32_t MemoryFile::tellOp(BlockFile* self, uint32_t* pos) {
    MemoryFile& f = *from(self);
    HostCall call = newCall(HostOp::Tell);
    if (f.faultNow(HostOp::Tell)) {
        call.result = -1;
        // Without a set answer the caller's variable keeps its old value and the recorded position
        // stays 0.
        if (f.failedTellAnswer_) *pos = call.position = *f.failedTellAnswer_;
    } else {
        *pos = call.position = f.pos_;
    }
    return f.done(std::move(call));
}

int32_t MemoryFile::openOp(BlockFile** out, uint32_t kind, const void* request, uint32_t one) {
    HostCall call = newCall(HostOp::Open);
    call.openKind = kind;
    call.openRequest = request;
    call.openArg4 = one;
    // Requests other than OPEN_SIBLING are answered by this file.
    MemoryFile* owner = pathOpener;
    if (kind == OPEN_SIBLING) {
        const auto* spec = static_cast<const SiblingSpec*>(request);
        call.openParent = spec->parent;
        // The name may fill its array with no terminator, so the length is bounded by the array's
        // size.
        call.openName.assign(spec->name, strnlen(spec->name, SIBLING_NAME_SIZE));
        // Only a pointer conversion; the parent must not be used before isLive has confirmed it.
        MemoryFile* parent = from(spec->parent);
        if (isLive(parent))
            owner = parent;
        else
            call.result = -1;  // recorded on the path opener
    } else if (kind == OPEN_PATH) {
        call.openName = static_cast<const char*>(request);
    }
    // With no path opener there is no file to count or record the call on.
    if (owner == nullptr) return -1;
    return owner->open(out, std::move(call));
}

int32_t MemoryFile::open(BlockFile** out, HostCall call) {
    // Asked before the other checks so that a request already refused still counts as a call.
    bool fault = faultNow(HostOp::Open);
    auto known = std::find_if(openables_.begin(), openables_.end(), [&](const Openable& o) {
        return o.kind == call.openKind && o.name == call.openName;
    });
    if (fault || call.result != 0 || call.openArg4 != 1 || known == openables_.end()) {
        call.result = -1;
    } else {
        // The MemoryFile constructor makes each new file the path opener, so the previous one is
        // put back after a child is made.
        MemoryFile* previous = pathOpener;
        opened_.push_back(std::make_unique<MemoryFile>(known->bytes));
        opened_.back()->child_ = true;
        pathOpener = previous;
        *out = opened_.back()->handle();
    }
    return done(std::move(call));
}

// ---------------------------------------------------------------------------

void OutputRecorder::install(SmdProc* proc, SetSoRtnFn setSoRtn, SetUserFn setUser) {
    // The routines have different signatures but are stored as the common SoRtn type, so each must
    // be called back through its own signature.
    setSoRtn(SO_END_MARK, reinterpret_cast<SoRtn>(endMark), proc);
    setSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(cellValue), proc);
    setSoRtn(SO_COLUMNS_BEGIN, reinterpret_cast<SoRtn>(columnsBegin), proc);
    setSoRtn(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(columnDesc), proc);
    setSoRtn(SO_COLUMNS_END, reinterpret_cast<SoRtn>(columnsEnd), proc);
    setSoRtn(SO_SECTION_KIND, reinterpret_cast<SoRtn>(sectionKind), proc);
    setSoRtn(SO_DATE_ORIGIN, reinterpret_cast<SoRtn>(dateOrigin), proc);
    // The words carry this object's address, so the recorder must neither move nor be destroyed
    // while the routines can still be called.
    setUser(user1(), user2(), proc);
}

uint32_t OutputRecorder::user1() const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}
uint32_t OutputRecorder::user2() const {
    // Widened to 64 bits before the shift, because shifting a 32-bit address by 32 would be
    // undefined; there the high word is simply 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32);
}

std::vector<OutputEvent> OutputRecorder::byId(int id) const {
    std::vector<OutputEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [id](const OutputEvent& e) { return e.id == id; });
    return out;
}

OutputRecorder& OutputRecorder::from(uint32_t user1, uint32_t user2) {
    uint64_t bits = (static_cast<uint64_t>(user2) << 32) | user1;
    return *reinterpret_cast<OutputRecorder*>(static_cast<uintptr_t>(bits));
}

// The reference returned lasts only until events next grows, so callers finish with it before
// another event is added.
OutputEvent& OutputRecorder::add(int id, uint32_t user1, uint32_t user2) {
    OutputEvent e;
    e.id = id;
    e.user1 = user1;
    e.user2 = user2;
    events.push_back(std::move(e));
    return events.back();
}

int32_t OutputRecorder::endMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2) {
    OutputRecorder& r = from(user1, user2);
    OutputEvent& e = r.add(SO_END_MARK, user1, user2);
    e.a = kind;
    e.b = value;
    // Any kind of end mark restarts the column count, not only a record end.
    r.cellIndex_ = 0;
    if (kind != EM_RECORD_END) return 0;
    // Only record ends advance the index given to endMarkAnswer, and its result goes back to the
    // filter as the routine's own.
    size_t n = r.recordEnds_++;
    return r.endMarkAnswer ? r.endMarkAnswer(n, value) : 0;
}

int32_t OutputRecorder::cellValue(const void* value, uint32_t user1, uint32_t user2) {
    OutputRecorder& r = from(user1, user2);
    OutputEvent& e = r.add(SO_CELL_VALUE, user1, user2);
    // Counted before the null test, so that a null cell still takes up its column.
    size_t column = r.cellIndex_++;
    if (value == nullptr) {
        e.isNull = true;
        return 0;
    }
    std::optional<uint16_t> kind = r.forceCellKind;
    // Complete records follow each other, so the cells keep their columns
    // also where SOEndMark is left to the dummy and no end mark is seen.
    if (!kind && !r.columnKinds_.empty()) kind = r.columnKinds_[column % r.columnKinds_.size()];
    const auto* bytes = static_cast<const uint8_t*>(value);
    // With kinds {text, raw8}, cells 0, 1 and 2 are copied as text, raw8 and text. When no kind is
    // known, the event is kept without contents, since the value's length cannot be told.
    if (kind == COLUMN_KIND_TEXT)
        e.text = static_cast<const char*>(value);
    else if (kind == COLUMN_KIND_RAW8)
        e.raw.assign(bytes, bytes + 8);
    return 0;
}

int32_t OutputRecorder::columnsBegin(uint32_t user1, uint32_t user2) {
    OutputRecorder& r = from(user1, user2);
    r.add(SO_COLUMNS_BEGIN, user1, user2);
    // Forgets the columns of an earlier announcement; otherwise the modulus in cellValue would
    // cover both sets.
    r.columnKinds_.clear();
    return 0;
}

int32_t OutputRecorder::columnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2) {
    OutputRecorder& r = from(user1, user2);
    OutputEvent& e = r.add(SO_COLUMN_DESC, user1, user2);
    e.desc = *desc;
    // Columns of other kinds are recorded as events but left out of columnKinds_, which keeps its
    // positions in step with the cells.
    if (desc->cellKind == COLUMN_KIND_TEXT || desc->cellKind == COLUMN_KIND_RAW8) {
        r.columnKinds_.push_back(desc->cellKind);
    }
    return 0;
}

int32_t OutputRecorder::columnsEnd(uint32_t user1, uint32_t user2) {
    from(user1, user2).add(SO_COLUMNS_END, user1, user2);
    return 0;
}

int32_t OutputRecorder::sectionKind(uint32_t kind, uint32_t user1, uint32_t user2) {
    from(user1, user2).add(SO_SECTION_KIND, user1, user2).a = kind;
    return 0;
}

int32_t OutputRecorder::dateOrigin(uint32_t day, uint32_t flags, uint32_t user1, uint32_t user2) {
    OutputEvent& e = from(user1, user2).add(SO_DATE_ORIGIN, user1, user2);
    e.a = day;
    e.b = flags;
    return 0;
}

}  // namespace smdtest
