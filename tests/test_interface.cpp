// SPDX-License-Identifier: MIT
// The filter's face to the host: the routine table, the exported names and
// data, the instance record's small routines, the output routine slots and
// the hand-over of the document's file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "smdfilter.h"
#include "support/recording_host.h"
#include "support/smd_writer.h"

extern "C" {
// These have C linkage, so they link by plain, unmangled names. Each result is held against the
// C++ sizeof of the same record in CHeaderLaysOutTheRecordsAsCxxDoes.
size_t smd_c_sizeof_column_desc(void);
size_t smd_c_sizeof_file_info(void);
size_t smd_c_sizeof_save(void);
size_t smd_c_sizeof_id_entry(void);
size_t smd_c_sizeof_sibling(void);
}

namespace {

using smdtest::HostOp;
using smdtest::MemoryFile;
using smdtest::OutputEvent;
using smdtest::OutputRecorder;

// The names a host may look up, and nothing else.
// clang-format off
const std::set<std::string> kExportedNames = {
    "VwGetRtns",
    "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
    "VwGetInfo", "VwGetData", "VwSetData", "VwLocalUp", "VwLocalDown",
    "VwAllocProc", "VwFreeProc", "VwSetUser", "VwSetSoRtn", "VwStreamClose",
    "VwStreamReadRecord", "VwDoSpecial", "VwGetSectionData", "VwSetSectionData",
    "SUAlloc", "SODummy",
    "VwBlockOpen", "VwBlockClose", "VwBlockRead", "VwBlockSeek", "VwBlockTell",
    "VwBlockToChar", "VwCharToBlock", "VwCharBlockOpen", "VwCharBlockClose",
    "VwCharTell", "VwCharSeek", "vxfilbuf",
    "SetUpCellWidths", "read_string", "get_double", "read_double", "read_date", "read_time",
    "VwSmdId", "_lib_version"};
// clang-format on

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test sits in an #if of its own because a preprocessor without that macro could
// not parse it beside the defined() check.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// An unset variable gives an empty string, since building a std::string from a null pointer is
// undefined.
std::string filterPath() {
    const char* path = std::getenv("SMD_FILTER_PATH");
    return path != nullptr ? path : "";
}

// Collects what the command writes to standard output, in pieces of up to 4096 bytes. A pipe that
// cannot be opened gives an empty string, and the exit status is dropped, so callers notice a
// failed command only by its missing output: the nm test asserts that symbols were found, the
// readelf test that at least one NEEDED line was.
std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// One line of nm output: the type letter, upper case for a global symbol, and the size in bytes, 0
// where nm printed none.
struct DynamicSymbol {
    char type;
    unsigned long size;
};

// The defined dynamic symbols of the built library, by name.
std::map<std::string, DynamicSymbol> dynamicSymbols() {
    std::map<std::string, DynamicSymbol> symbols;
    // -D reads the dynamic table, --defined-only leaves out what the library imports, and -S adds
    // the size column. The quotes keep a path with blanks in one piece.
    std::istringstream lines(runCommand("nm -D --defined-only -S '" + filterPath() + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        // "address [size] type name"
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // The word count tells whether the size is there. "3040 1b8 R VwSmdId" has four words, so
        // the type is the third and the size is 0x1b8 = 440; with three words the type is the
        // second. Lines of another length are passed over.
        if (w.size() == 4)
            symbols[w[3]] = {w[2][0], std::stoul(w[1], nullptr, 16)};
        else if (w.size() == 3)
            symbols[w[2]] = {w[1][0], 0};
    }
    return symbols;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheInterface) {
    ASSERT_FALSE(filterPath().empty()) << "SMD_FILTER_PATH is not set";
    auto symbols = dynamicSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << filterPath();
    std::set<std::string> names;
    for (const auto& [name, symbol] : symbols) names.insert(name);
    // Comparing whole sets catches both directions: a name that went missing and a helper that
    // leaked out of the library.
    EXPECT_EQ(names, kExportedNames);

    // Both data objects are read-only and of their declared sizes (AddressSanitizer
    // adds a red zone to each global).
    EXPECT_EQ(symbols["VwSmdId"].type, 'R');
    EXPECT_EQ(symbols["_lib_version"].type, 'R');
    if (kAddressSanitizer) {
        EXPECT_GE(symbols["VwSmdId"].size, 440u);
        EXPECT_GE(symbols["_lib_version"].size, 4u);
    } else {
        EXPECT_EQ(symbols["VwSmdId"].size, 440u);
        EXPECT_EQ(symbols["_lib_version"].size, 4u);
    }
    for (const auto& [name, symbol] : symbols) {
        if (name != "VwSmdId" && name != "_lib_version") {
            // T is a global symbol in the code section. A function exported as weak would show W
            // and fail here.
            EXPECT_EQ(symbol.type, 'T') << name;
        }
    }
}

TEST(Exports, VersionScriptListsExactlyTheInterface) {
    const char* source = std::getenv("SMD_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/filter/exports.map");
    ASSERT_TRUE(in) << "filter/exports.map not found";
    std::stringstream text;
    text << in.rdbuf();
    std::string map = text.str();
    size_t from = map.find("global:"), to = map.find("local:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Takes the text between the two labels; 7 is the length of "global:". Semicolons then become
    // blanks, so that "VwGetRtns;" splits into the bare name. Whatever else stands between the
    // labels counts as a name too, including the words of a comment.
    std::string globals = map.substr(from + 7, to - from - 7);
    for (char& c : globals) {
        if (c == ';') c = ' ';
    }
    std::set<std::string> listed;
    std::istringstream words(globals);
    for (std::string word; words >> word;) listed.insert(word);
    EXPECT_EQ(listed, kExportedNames);
}

TEST(Exports, LibraryNeedsOnlyTheLanguageRuntime) {
    std::istringstream lines(runCommand("readelf -d '" + filterPath() + "'"));
    const std::vector<std::string> allowed = {"libc.so", "libstdc++.so", "libm.so", "libgcc_s.so",
                                              "ld-linux"};
    int needed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        ++needed;
        size_t open = line.find('['), close = line.find(']');
        ASSERT_NE(open, std::string::npos) << line;
        std::string lib = line.substr(open + 1, close - open - 1);
        bool ok = false;
        // Only a match at position 0 counts, so the version suffix is free: libc.so.6 passes by
        // the prefix libc.so.
        for (const auto& prefix : allowed) ok = ok || lib.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << "unexpected dependency " << lib;
    }
    // Without this an empty readelf output would pass, as the loop would have checked nothing.
    EXPECT_GT(needed, 0) << "readelf found no NEEDED entry in " << filterPath();
}

TEST(Exports, HostFindsTheEntryByName) {
    // RTLD_NOW resolves the library's undefined functions during the load, so one that cannot be
    // found fails here and not at a later call. RTLD_LOCAL keeps its names out of the global
    // scope; they are reached through the handle.
    void* lib = dlopen(filterPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    void* entry = dlsym(lib, "VwGetRtns");
    ASSERT_NE(entry, nullptr);
    VwRtn table[RTN_TABLE_SIZE] = {};
    reinterpret_cast<void (*)(VwRtn*, uint32_t)>(entry)(table, 19);
    EXPECT_NE(table[RTN_STREAM_OPEN], nullptr);
    EXPECT_NE(table[RTN_DO_SPECIAL], nullptr);
    EXPECT_NE(dlsym(lib, "VwSmdId"), nullptr);
    dlclose(lib);
}

TEST(Exports, CHeaderLaysOutTheRecordsAsCxxDoes) {
    // Only the total sizes are compared. Two fields of equal size swapped in one of the languages
    // would not show.
    EXPECT_EQ(smd_c_sizeof_column_desc(), sizeof(ColumnDesc));
    EXPECT_EQ(smd_c_sizeof_file_info(), sizeof(FileInfo));
    EXPECT_EQ(smd_c_sizeof_save(), sizeof(SmdSave));
    EXPECT_EQ(smd_c_sizeof_id_entry(), sizeof(IdEntry));
    EXPECT_EQ(smd_c_sizeof_sibling(), sizeof(SiblingSpec));
}

TEST(Exports, IdentityTableBytes) {
    static_assert(sizeof(VwSmdId) == 440);
    // The expected image starts as zeros and gets three pieces: a 16-bit 1200 at offset 0 in the
    // machine's byte order, 122 at offset 2, and the 14 characters of the name at offsets 3 to 16.
    // Everything from 17 to 439 has to be zero, which also ends the name.
    std::vector<uint8_t> expected(440, 0);
    uint16_t fileId = 1200;
    std::memcpy(expected.data(), &fileId, 2);
    expected[2] = 122;
    std::memcpy(expected.data() + 3, "Smart DataBase", 14);
    std::vector<uint8_t> actual(440);
    std::memcpy(actual.data(), VwSmdId, 440);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(_lib_version, 0u);
}

// ---------------------------------------------------------------------------
// The routine table

void sentinel() {}
// A non-null marker, so that a slot set to null can be told from one that was not written.
const VwRtn kSentinel = sentinel;

template <typename F>
VwRtn rtn(F* f) {
    // The result is only compared with table entries. To call a routine, it must first be cast
    // back to its own type.
    return reinterpret_cast<VwRtn>(f);
}

struct VersionCase {
    uint32_t hostVersion;
    // Follows the low 16 bits of the version, read as unsigned, with 19 as the threshold: 65536 +
    // 19 leaves 19 and writes, 65536 + 18 leaves 18 and does not, 0x7FFF0000 leaves 0. 65535
    // writes, which it would not as a signed -1.
    bool writesSlot18;
};

// googletest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "host version " << c.hostVersion; }

class RoutineTable : public testing::TestWithParam<VersionCase> {};

TEST_P(RoutineTable, FillsTheSlotsForTheHostVersion) {
    const VwRtn expected[18] = {
        rtn(VwStreamOpen), rtn(VwStreamSection),   rtn(VwStreamRead),  rtn(VwStreamTell),
        rtn(VwStreamSeek), rtn(VwGetInfo),         rtn(VwGetData),     rtn(VwSetData),
        rtn(VwLocalUp),    rtn(VwLocalDown),       rtn(VwAllocProc),   rtn(VwFreeProc),
        rtn(VwSetUser),    rtn(VwSetSoRtn),        rtn(VwStreamClose), nullptr,
        nullptr,           rtn(VwStreamReadRecord)};
    VwRtn table[RTN_TABLE_SIZE + 1];  // one slot more, which must stay untouched
    for (VwRtn& slot : table) slot = kSentinel;

    VwGetRtns(table, GetParam().hostVersion);

    // The null entries at 15 and 16 must really be written, because the table starts out full of
    // sentinels.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(table[i], expected[i]) << "slot " << i;
    EXPECT_EQ(table[RTN_DO_SPECIAL], GetParam().writesSlot18 ? rtn(VwDoSpecial) : kSentinel);
    EXPECT_EQ(table[RTN_TABLE_SIZE], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, RoutineTable,
                         testing::Values(VersionCase{0, false}, VersionCase{18, false},
                                         VersionCase{19, true}, VersionCase{65535, true},
                                         VersionCase{65536 + 19, true},
                                         VersionCase{65536 + 18, false},
                                         VersionCase{0x7FFF0000u, false}));

TEST(RoutineTable, HostCallsTheFilterThroughItsSlots) {
    VwRtn table[RTN_TABLE_SIZE] = {};
    VwGetRtns(table, 19);
    auto alloc = reinterpret_cast<SmdProc* (*)()>(table[RTN_ALLOC_PROC]);
    auto freeProc = reinterpret_cast<void (*)(SmdProc*)>(table[RTN_FREE_PROC]);
    SmdProc* proc = alloc();
    ASSERT_NE(proc, nullptr);
    freeProc(proc);
    // Freeing a null instance must do nothing, both through the slot and through the exported
    // name.
    freeProc(nullptr);
    VwFreeProc(nullptr);
}

TEST(SUAlloc, GivesZeroedBytes) {
    for (uint32_t size : {1u, 100u, 4096u, 70000u}) {
        // Dirty a block of the same size first, so that a reused block shows.
        auto* dirty = static_cast<uint8_t*>(std::malloc(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAA, size);
        std::free(dirty);

        // The second argument is an arbitrary pattern that must not show up in the block. The size
        // 70000 does not fit in 16 bits. The caller owns the block and gives it back with the C
        // library's free.
        auto* block = static_cast<uint8_t*>(SUAlloc(size, 0xDEADBEEF));
        ASSERT_NE(block, nullptr);
        std::vector<uint8_t> bytes(block, block + size);
        EXPECT_EQ(bytes, std::vector<uint8_t>(size, 0)) << "size " << size;
        std::free(block);
    }
}

// ---------------------------------------------------------------------------
// A document read through a recording host

// A small table of three records, one text column.
std::vector<uint8_t> threeRecordFile() {
    return smdtest::SmdWriter()
        .column("NAME", 1, 8)
        .record({smdtest::Cell::text("one")})
        .record({smdtest::Cell::text("two")})
        .record({smdtest::Cell::text("three")})
        .build();
}

struct Document {
    explicit Document(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        proc = VwAllocProc();
        // VwLocalUp resets the output slots, so a recorder has to be installed after construction
        // and before start().
        VwLocalUp(file.handle(), &stream, proc);
    }
    // The stream goes back first, while the instance and the file still exist; the file member is
    // destroyed after this body. A test that takes the stream down itself must set it to null or
    // put a new one in its place, or it would be taken down twice.
    ~Document() {
        BlockFile* back = nullptr;
        if (stream != nullptr) VwLocalDown(stream, &back, proc);
        VwFreeProc(proc);
    }
    // Open and start the section; then the records can be read.
    void start() {
        FileInfo info{};
        // ASSERT macros need a function returning void. A failure leaves start() alone; the
        // calling test goes on.
        ASSERT_EQ(VwStreamOpen(stream, 0, 0, &info, proc), 0);
        ASSERT_EQ(VwStreamSection(stream, proc), 0);
    }
    // Reads until a nonzero result, which is kept as the last element. An end mark that lets the
    // reading go on gives {1}; one that stops after every record would give {0, 0, 0, 1} for the
    // three records. The limit of ten ends the loop if no such result comes.
    std::vector<int32_t> readAll() {
        std::vector<int32_t> results;
        for (int i = 0; i < 10; ++i) {
            results.push_back(VwStreamRead(stream, proc));
            if (results.back() != 0) break;
        }
        return results;
    }

    MemoryFile file;
    SmdProc* proc = nullptr;
    CharStream* stream = nullptr;
};

// The output routines are plain function pointers without state of their own, so they count in
// globals, which each test sets to 0 before reading.
int32_t otherEndMarkCalls = 0;
int32_t otherEndMark(uint32_t, uint32_t, uint32_t, uint32_t) {
    ++otherEndMarkCalls;
    // Answering 0 lets the reading go on, so one VwStreamRead passes the whole table.
    return 0;
}
int32_t otherCellCalls = 0;
int32_t otherCell(const void*, uint32_t, uint32_t) {
    ++otherCellCalls;
    return 0;
}

TEST(OutputSlots, UserWordsArriveLastInEveryCall) {
    Document doc(threeRecordFile());
    auto recorder = std::make_unique<OutputRecorder>();  // on the heap: both halves nonzero
    recorder->install(doc.proc);
    // With equal words, a call that passed them in the wrong order would go unnoticed.
    ASSERT_NE(recorder->user1(), recorder->user2());
    doc.start();
    EXPECT_EQ(doc.readAll(), std::vector<int32_t>{1});

    // Every id the filter calls has been called.
    std::set<int> ids;
    for (const OutputEvent& e : recorder->events) ids.insert(e.id);
    EXPECT_EQ(ids, (std::set<int>{SO_END_MARK, SO_CELL_VALUE, SO_COLUMNS_BEGIN, SO_COLUMN_DESC,
                                  SO_COLUMNS_END, SO_SECTION_KIND, SO_DATE_ORIGIN}));
    for (const OutputEvent& e : recorder->events) {
        EXPECT_EQ(e.user1, recorder->user1()) << "id " << e.id;
        EXPECT_EQ(e.user2, recorder->user2()) << "id " << e.id;
    }
}

TEST(OutputSlots, InstallsThroughTheRoutineTableAsThroughTheExportedName) {
    VwRtn table[RTN_TABLE_SIZE] = {};
    VwGetRtns(table, 19);
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    recorder.install(doc.proc, reinterpret_cast<smdtest::SetSoRtnFn>(table[RTN_SET_SO_RTN]),
                     reinterpret_cast<smdtest::SetUserFn>(table[RTN_SET_USER]));
    doc.start();
    doc.readAll();
    EXPECT_EQ(recorder.byId(SO_CELL_VALUE).size(), 3u);
    // Three record ends and one data end.
    EXPECT_EQ(recorder.byId(SO_END_MARK).size(), 4u);
}

TEST(OutputSlots, DummyAnswersTheKindPassed) {
    // Assigned without a cast, so the compiler itself checks that the dummy has the signature of
    // an end mark routine.
    SOEndMarkRtn endMark = SODummy;
    EXPECT_EQ(endMark(EM_RECORD_END, 1234, 1, 2), EM_RECORD_END);
    EXPECT_EQ(endMark(EM_DATA_END, 0, 1, 2), EM_DATA_END);
    // The kind comes back bit for bit, so all ones read as a signed number are -1.
    EXPECT_EQ(endMark(0xFFFFFFFFu, 7, 0, 0), -1);
}

// Without an SOEndMark of the host's the dummy answers EM_RECORD_END, so
// each read delivers one record; the read after the last one returns 1.
TEST(OutputSlots, DummyEndMarkStopsAfterEveryRecord) {
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    recorder.install(doc.proc);
    // This must follow install(), which would otherwise put the recorder's routine back.
    VwSetSoRtn(SO_END_MARK, nullptr, doc.proc);  // the dummy back in the end mark slot
    doc.start();
    for (const char* text : {"one", "two", "three"}) {
        recorder.events.clear();
        EXPECT_EQ(VwStreamRead(doc.stream, doc.proc), 0);
        auto cells = recorder.byId(SO_CELL_VALUE);
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].text, text);
    }
    recorder.events.clear();
    EXPECT_EQ(VwStreamRead(doc.stream, doc.proc), 1);
    EXPECT_TRUE(recorder.byId(SO_CELL_VALUE).empty());
    // The end mark slot no longer leads to the recorder, so this shows that the null was taken,
    // not that no end mark was called.
    EXPECT_TRUE(recorder.byId(SO_END_MARK).empty());
}

TEST(OutputSlots, IdsOutsideTheSlotsChangeNothing) {
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    recorder.install(doc.proc);
    // Stored and never called; a slot written out of place would replace one
    // of the recorder's routines or the user words.
    for (int32_t id : {0, -1, 66, 32767, -32768, 65536 + 66, 65536, 1, 65, 14, 27, 29}) {
        // Cut to 16 bits, 65536 + 66 is 66 and 65536 is 0, so these repeat two plain ids of the
        // list by way of their high half.
        VwSetSoRtn(id, reinterpret_cast<SoRtn>(otherCell), doc.proc);
    }
    otherCellCalls = 0;
    doc.start();
    EXPECT_EQ(doc.readAll(), std::vector<int32_t>{1});
    EXPECT_EQ(otherCellCalls, 0);
    EXPECT_EQ(recorder.byId(SO_CELL_VALUE).size(), 3u);
    EXPECT_EQ(recorder.byId(SO_END_MARK).size(), 4u);
    EXPECT_EQ(recorder.byId(SO_COLUMN_DESC).size(), 1u);
}

TEST(OutputSlots, IdUsesItsLow16Bits) {
    for (int32_t id : {65536 + SO_END_MARK, -65536 + SO_END_MARK}) {
        Document doc(threeRecordFile());
        OutputRecorder recorder;
        recorder.install(doc.proc);
        otherEndMarkCalls = 0;
        VwSetSoRtn(id, reinterpret_cast<SoRtn>(otherEndMark), doc.proc);
        doc.start();
        doc.readAll();
        // Three record ends and the data end, in a single read. Adding or subtracting 65536 leaves
        // the low half as it was, so both ids reach the end mark slot.
        EXPECT_EQ(otherEndMarkCalls, 4) << "id " << id;
        EXPECT_TRUE(recorder.byId(SO_END_MARK).empty()) << "id " << id;
    }
}

TEST(OutputSlots, SecondRoutineUnderOneIdWins) {
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    // Installed before the recorder, in the reverse order of the test above, so here it is the
    // recorder's routine that has to stay.
    VwSetSoRtn(SO_END_MARK, reinterpret_cast<SoRtn>(otherEndMark), doc.proc);
    recorder.install(doc.proc);
    otherEndMarkCalls = 0;
    doc.start();
    EXPECT_EQ(doc.readAll(), std::vector<int32_t>{1});
    EXPECT_EQ(otherEndMarkCalls, 0);
    EXPECT_EQ(recorder.byId(SO_END_MARK).size(), 4u);
}

TEST(OutputSlots, LocalUpResetsEverySlot) {
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    recorder.install(doc.proc);
    VwSetSoRtn(1, reinterpret_cast<SoRtn>(otherCell), doc.proc);
    VwSetSoRtn(65, reinterpret_cast<SoRtn>(otherCell), doc.proc);

    BlockFile* back = nullptr;
    VwLocalDown(doc.stream, &back, doc.proc);
    // The same instance takes the file up again. The new stream goes into doc.stream, so the
    // destructor gives back that one and not the stream already taken down.
    VwLocalUp(back, &doc.stream, doc.proc);
    ASSERT_NE(doc.stream, nullptr);
    doc.start();
    // Had the recorder's end mark survived, this read would have run to the end of the data and
    // returned 1.
    EXPECT_EQ(VwStreamRead(doc.stream, doc.proc), 0);  // the dummy end mark stops
    EXPECT_TRUE(recorder.events.empty());
}

// ---------------------------------------------------------------------------
// Hand-over of the document's file

TEST(HandOver, LocalUpWrapsTheFileAtPositionZero) {
    MemoryFile file({10, 20, 30, 40});
    // The host's position is moved off 0 to show that the stream does not start from wherever the
    // file stood: the first byte fetched below is 10, not 40.
    file.setPosition(3);
    SmdProc* proc = VwAllocProc();
    auto* stream = reinterpret_cast<CharStream*>(&file);  // overwritten
    VwLocalUp(file.handle(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(file.calls().empty());
    EXPECT_EQ(VwCharTell(stream), 0u);
    EXPECT_EQ(vxfilbuf(stream), 10);

    VwStreamClose(stream, proc);  // does nothing
    BlockFile* back = nullptr;
    // Counted after vxfilbuf, which had to go to the host for its byte, so the comparison covers
    // VwLocalDown alone.
    size_t callsBefore = file.calls().size();
    VwLocalDown(stream, &back, proc);
    EXPECT_EQ(back, file.handle());
    EXPECT_EQ(file.calls().size(), callsBefore);  // still open, untouched
    EXPECT_FALSE(file.closed());
    VwFreeProc(proc);
}

TEST(HandOver, LocalDownGivesBackTheFileAfterReading) {
    Document doc(threeRecordFile());
    OutputRecorder recorder;
    recorder.install(doc.proc);
    doc.start();
    doc.readAll();
    BlockFile* back = nullptr;
    VwLocalDown(doc.stream, &back, doc.proc);
    // Keeps the destructor from taking the stream down a second time.
    doc.stream = nullptr;
    EXPECT_EQ(back, doc.file.handle());
    EXPECT_EQ(doc.file.count(HostOp::Close), 0u);
}

}  // namespace
