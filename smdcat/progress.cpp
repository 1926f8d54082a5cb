/*
 * Draws a one-line progress display that is rewritten in place, with a file name, a bar when there
 * is room, and counts of records and files. startFile sets the name and total that later calls to
 * records draw against, so it comes first for each file. draw decides whether anything appears;
 * clear erases the line, and shown_ keeps it from writing when nothing is there.
 */
#include "progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "values.h"

namespace smdcat {

namespace {

constexpr size_t kDefaultColumns = 80;
constexpr size_t kMinBar = 10;
constexpr std::string_view kClearLine = "\r\x1b[K";

// The first maxChars characters of UTF-8 text, or its last ones after "..."
// when it is longer: the end of a path says most about it.
std::string fitName(std::string_view s, size_t maxChars) {
    const size_t n = values::utf8Length(s);
    if (n <= maxChars) return std::string(s);
    if (maxChars <= 3) return std::string(maxChars, '.');
    // Three places go to the dots: with 12 characters and a limit of 8, skip is 7 and the last 5
    // remain.
    size_t skip = n - (maxChars - 3);
    size_t i = 0;
    while (i < s.size() && skip > 0) {
        // Steps over a whole character, lead byte and continuation bytes, so the cut never splits
        // a UTF-8 sequence.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --skip;
    }
    return "..." + std::string(s.substr(i));
}

size_t digits(uint64_t n) { return fmt::formatted_size("{}", n); }

}  // namespace

Progress::Progress(std::FILE* out, bool enabled, size_t files, Timing timing)
    : out_(out), enabled_(enabled), files_(files), timing_(timing), start_(Clock::now()) {}

Progress Progress::forStandardError(size_t files) {
    return Progress(stderr, isatty(STDERR_FILENO) == 1, files);
}

Progress::~Progress() {
    if (out_ != nullptr) clear();
}

void Progress::startFile(std::string_view name, uint64_t declaredRecords) {
    name_ = values::visible(name);
    declared_ = declaredRecords;
    done_ = 0;
    // Forcing bypasses the redraw interval, not the initial delay.
    draw(true);
}

void Progress::records(uint64_t done) {
    done_ = done;
    draw(false);
}

void Progress::endFile() {
    ++filesDone_;
    clear();
}

void Progress::clear() {
    if (!shown_) return;
    std::fputs(kClearLine.data(), out_);
    std::fflush(out_);
    shown_ = false;
}

size_t Progress::columns() const {
    winsize ws{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return kDefaultColumns;
}

void Progress::draw(bool force) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The delay counts from construction, not from each file, so a run shorter than it shows
    // nothing.
    if (now - start_ < timing_.delay) return;
    if (!force && shown_ && now - lastDraw_ < timing_.interval) return;
    lastDraw_ = now;

    // One column short of the width, so that the terminal never wraps.
    const size_t width = columns() - 1;
    // The counts keep their width, so that the bar does not jump.
    const std::string counts =
        fmt::format(" {:>{}}/{} records  {:>{}}/{} files", done_, digits(declared_), declared_,
                    filesDone_, digits(files_), files_);
    const std::string name = fitName(name_, std::max<size_t>(width / 3, 8));
    std::string line = name;
    const size_t used = values::utf8Length(name) + counts.size() + 3;  // " [" and "]"
    // A bar under kMinBar columns is left out, and the counts follow the name directly.
    if (width >= used + kMinBar) {
        const size_t bar = width - used;
        // A declared count of 0 gives a full bar instead of a division by zero. The cap at 1.0
        // keeps filled within bar; otherwise the unsigned bar - filled would wrap.
        const double part =
            declared_ == 0
                ? 1.0
                : std::min(1.0, static_cast<double>(done_) / static_cast<double>(declared_));
        // Rounds down: 250 of 1000 records on a 42-column bar fills 10.
        const auto filled = static_cast<size_t>(part * static_cast<double>(bar));
        line += " [";
        line.append(filled, '#');
        line.append(bar - filled, '.');
        line += ']';
    }
    line += counts;
    std::fputs(kClearLine.data(), out_);
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    shown_ = true;
}

}  // namespace smdcat
