// SPDX-License-Identifier: MIT
#include "terminal/progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "terminal/terminal.h"

namespace smdcat {

namespace {

// Keeps one status line on a stream, redrawn in place as work advances. Each report of files,
// records or bytes takes the mutex, adds to a running total and calls draw(), which decides
// whether enough time has passed to write. Messages go through say(), which erases the line first
// so that the two never mix. Functions ending in Locked, and draw() itself, expect the caller to
// hold the mutex.
constexpr size_t kDefaultColumns = 80;
constexpr size_t kMinBar = 10;
// Back to the first column, then erase to the end of the line, so a shorter line leaves no remains
// of a longer one.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Progress::Progress(std::FILE* out, bool enabled, size_t files, uint64_t bytes, Timing timing,
                   size_t columns)
    : out_(out),
      enabled_(enabled),
      files_(files),
      bytes_(bytes),
      timing_(timing),
      fixedColumns_(columns),
      start_(Clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::fileOpened(uint64_t declaredRecords) {
    const std::lock_guard lock(mutex_);
    ++filesOpened_;
    declared_ += declaredRecords;
    draw();
}

void Progress::records(uint64_t more) {
    const std::lock_guard lock(mutex_);
    done_ += more;
    draw();
}

void Progress::bytesRead(uint64_t more) {
    const std::lock_guard lock(mutex_);
    bytesDone_ += more;
    draw();
}

// Turns a record position into a share of bytes_ and passes on only the growth since the last
// call. With bytes_ 1000 and 50 of 200 records read, the share is 250; if 100 were counted before,
// 150 are added. A position that repeats or goes back adds nothing.
void Progress::File::readSoFar(uint64_t records, uint64_t readable) {
    if (readable == 0) return;
    const uint64_t part = std::min(records, readable);
    // In floating point: bytes times records may pass 64 bits.
    const auto now = static_cast<uint64_t>(
        static_cast<double>(bytes_) * (static_cast<double>(part) / static_cast<double>(readable)));
    const uint64_t counted = std::min(now, bytes_);
    if (counted <= counted_) return;
    progress_.bytesRead(counted - counted_);
    counted_ = counted;
}

void Progress::fileDone() {
    const std::lock_guard lock(mutex_);
    ++filesDone_;
    draw();
}

void Progress::say(std::string_view text) {
    if (text.empty()) return;
    const std::lock_guard lock(mutex_);
    clearLocked();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // A failed write must not leave the stream's error flag set for later users.
    std::clearerr(out_);
}

void Progress::clear() {
    const std::lock_guard lock(mutex_);
    clearLocked();
}

void Progress::clearLocked() {
    // With no line on display nothing is written, so a disabled Progress sends no escape codes.
    if (!shown_) return;
    std::fputs(kClearLine.data(), out_);
    std::fflush(out_);
    shown_ = false;
}

size_t Progress::columns() const {
    if (fixedColumns_ != 0) return fixedColumns_;
    winsize ws{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return kDefaultColumns;
}

std::string Progress::line(double elapsed, size_t width) const {
    const std::lock_guard lock(mutex_);
    return lineLocked(elapsed, width);
}

std::string Progress::lineLocked(double elapsed, size_t width) const {
    // The records of the files not yet opened, guessed from those that were.
    // A file that is done without having been opened (missing, not a table)
    // takes no part in the guess.
    const size_t unopened = files_ - std::min(files_, std::max(filesOpened_, filesDone_));
    uint64_t total = declared_;
    if (filesOpened_ > 0 && unopened > 0) total += declared_ / filesOpened_ * unopened;
    total = std::max(total, done_);
    const bool estimated = unopened > 0;
    std::string pieces[3] = {
        fmt::format("{}/{} files", filesDone_, files_),
        fmt::format("{}/{}{} records", done_, estimated ? "~" : "", total),
        {},
    };
    // The part of the work done: by bytes when the sizes are known.
    const uint64_t allBytes = std::max(bytes_, bytesDone_);
    const double part = allBytes > 0
                            ? static_cast<double>(bytesDone_) / static_cast<double>(allBytes)
                        : total > 0 ? static_cast<double>(done_) / static_cast<double>(total)
                                    : 0.0;
    // At 30 seconds with a quarter done, 30 * 0.75 / 0.25 gives 90 seconds left. Nothing done yet
    // would divide by zero.
    if (part > 0 && elapsed >= 1)
        pieces[2] = "~" + terminal::duration(elapsed * (1 - part) / part) + " left";
    std::string s;
    bool whole = true;  // the bar comes only after every piece of text
    for (const std::string& p : pieces) {
        if (p.empty()) continue;
        const size_t more = (s.empty() ? 0 : 2) + p.size();
        if (s.size() + more > width) {
            whole = false;
            break;
        }
        if (!s.empty()) s += "  ";
        s += p;
    }
    // The 3 is the space and the two brackets. With width 79 and 50 characters of text the bar
    // gets 26 cells, 13 of them filled at one half.
    if (whole && s.size() + 3 + kMinBar <= width) {
        const size_t bar = std::min<size_t>(width - s.size() - 3, 40);
        const auto filled = std::min(bar, static_cast<size_t>(part * static_cast<double>(bar)));
        s += " [";
        s.append(filled, '#');
        s.append(bar - filled, '.');
        s += ']';
    }
    return s;
}

void Progress::draw() {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < timing_.delay) return;
    // The interval holds back only a line still on display; after a message has cleared it, the
    // next report redraws at once.
    if (shown_ && now - lastDraw_ < timing_.interval) return;
    lastDraw_ = now;
    // One column short of the width, so that the terminal never wraps.
    const size_t width = columns() - 1;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::fputs(kClearLine.data(), out_);
    std::fputs(lineLocked(elapsed, width).c_str(), out_);
    std::fflush(out_);
    shown_ = true;
}

}  // namespace smdcat
