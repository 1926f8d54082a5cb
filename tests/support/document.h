// SPDX-License-Identifier: MIT
// One document driven through the routine table the way a viewer host drives
// it: VwAllocProc, VwLocalUp over a MemoryFile, the output routines and user
// words installed through the table, then open, section and reads on demand.
// The destructor gives the file back (VwLocalDown) and frees the instance.
// Nothing calls the file before open(), so file() can still be set up then
// (faults, short reads, recording).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smdfilter.h"
#include "support/recording_host.h"

namespace smdtest {

std::vector<std::string> describe(const std::vector<OutputEvent>& events);

class Document {
  public:
    // With installOutput false no output routine is installed: every slot
    // keeps SODummy (the user words are still set).
    explicit Document(std::vector<uint8_t> bytes, bool installOutput = true);
    explicit Document(SparseBytes sparse);
    explicit Document(MemoryFile::Borrowed bytes);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int32_t open();     // VwStreamOpen into info()
    int32_t section();  // VwStreamSection
    int32_t read();     // one VwStreamRead
    // VwStreamRead until it returns nonzero (at most maxCalls calls); every result in order.
    std::vector<int32_t> readUntilDone(size_t maxCalls = 100000);
    // open, section and readUntilDone; stops early (returning what it has) when the open fails.
    std::vector<int32_t> run();

    int32_t readRecord(uint32_t recPos);  // VwStreamReadRecord
    int32_t tell();                       // VwStreamTell
    int32_t seek();                       // VwStreamSeek
    SmdSave getData();                    // VwGetData
    void setData(const SmdSave& save);    // VwSetData
    int32_t getInfo(void* dest, uint32_t query);

    MemoryFile& file() { return file_; }
    OutputRecorder& out() { return out_; }
    const OutputRecorder& out() const { return out_; }
    std::vector<OutputEvent>& events() { return out_.events; }
    FileInfo& info() { return info_; }
    SmdProc* proc() { return proc_; }
    CharStream* stream() { return stream_; }
    const VwRtn* table() const { return table_; }

    // Event helpers over events().
    std::vector<OutputEvent> cells() const { return out_.byId(SO_CELL_VALUE); }
    std::vector<OutputEvent> endMarks() const { return out_.byId(SO_END_MARK); }
    // describe() of the cell values and end marks only, in order.
    std::vector<std::string> reading() const;

  private:
    template <typename Fn>
    Fn slot(int index) const {
        return reinterpret_cast<Fn>(table_[index]);
    }
    void start(bool installOutput);

    MemoryFile file_;
    OutputRecorder out_;
    VwRtn table_[RTN_TABLE_SIZE] = {};
    SmdProc* proc_ = nullptr;
    CharStream* stream_ = nullptr;
    FileInfo info_;
};

// The 20 bytes of a save block as the host keeps them.
std::vector<uint8_t> saveBytes(const SmdSave& save);

// Events as short strings, so that a whole run compares as one readable list:
// "text:AB", "raw:0102030405060708", "null", "end:2140" (a record end mark and
// its position), "data-end", "section:2", "columns-begin", "desc:Name",
// "columns-end", "origin:2415020:0".
std::vector<std::string> describe(const std::vector<OutputEvent>& events);
std::string hex(const std::vector<uint8_t>& bytes);

// The strings that describe() gives for expected events.
std::string text(const std::string& s);
std::string raw(double v);
std::string raw(const std::vector<uint8_t>& bytes);
inline const std::string kNull = "null";
inline const std::string kDataEnd = "data-end";
std::string endAt(uint32_t recordPos);

}  // namespace smdtest
