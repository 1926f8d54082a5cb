// SPDX-License-Identifier: MIT
// A progress bar for long runs, one line redrawn in place on standard error
// when that is a terminal:
//
//   12/2000 files  1843200/~9000000 records  ~1m20s left [#####.........]
//
// over all the files and every worker: the files done against the files
// given, the records read against the records declared (estimated for the
// files not yet opened from those that were), and the time left at the pace
// so far, reckoned in bytes: a file's share of the run is its size, so that
// one large file among small ones is not taken for a small part of the work. It is drawn only once
// the run has taken longer than a moment, at most a few times a second, and fits the terminal's
// width: what does not fit is left out, the bar first. Messages go out through say(), which takes
// the line off the screen first, so that they never share it. Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace smdcat {

class Progress {
  public:
    struct Timing {
        std::chrono::milliseconds delay{300};     // nothing is drawn before this
        std::chrono::milliseconds interval{100};  // between two redraws at least
    };

    // A bar on out when enabled; a disabled one draws nothing (say() still
    // writes). bytes: the sizes of the files added up (0 when unknown: the
    // time left is then reckoned in records). columns: the width to fit, 0
    // to ask the terminal.
    Progress(std::FILE* out, bool enabled, size_t files, uint64_t bytes, Timing timing,
             size_t columns = 0);
    Progress(std::FILE* out, bool enabled, size_t files, uint64_t bytes)
        : Progress(out, enabled, files, bytes, Timing{}) {}
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }

    // A file was opened; its header declares this many records.
    void fileOpened(uint64_t declaredRecords);
    // This many more records were read.
    void records(uint64_t more);
    // A file is done, whatever became of it.
    void fileDone();

    // One file's bytes, counted as its records are read; what is not
    // counted when it ends (a file read in part, or not at all) counts then.
    class File {
      public:
        File(Progress& progress, uint64_t bytes) : progress_(progress), bytes_(bytes) {}
        ~File() { progress_.bytesRead(bytes_ - counted_); }
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        // records of the readable ones of the file are read.
        void readSoFar(uint64_t records, uint64_t readable);

      private:
        Progress& progress_;
        const uint64_t bytes_;
        uint64_t counted_ = 0;
    };
    // Writes bytes (whole lines) to out with the bar off the screen.
    void say(std::string_view text);
    // Takes the bar off the screen until the next redraw.
    void clear();

    // The line as it would be drawn now, elapsed seconds into the run, to fit
    // width columns.
    std::string line(double elapsed, size_t width) const;

  private:
    using Clock = std::chrono::steady_clock;
    void bytesRead(uint64_t more);
    void draw();
    std::string lineLocked(double elapsed, size_t width) const;
    void clearLocked();
    size_t columns() const;

    mutable std::mutex mutex_;
    std::FILE* out_;
    const bool enabled_;
    const size_t files_;
    const uint64_t bytes_;
    const Timing timing_;
    const size_t fixedColumns_;
    const Clock::time_point start_;
    Clock::time_point lastDraw_{};
    bool shown_ = false;
    size_t filesOpened_ = 0;
    size_t filesDone_ = 0;
    uint64_t declared_ = 0;
    uint64_t done_ = 0;
    uint64_t bytesDone_ = 0;
};

}  // namespace smdcat
