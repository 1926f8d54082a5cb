// A progress bar for long imports, one line redrawn in place:
//
//   data/big.smd [#########.........] 30720/65535 records  1/3 files
//
// the records of the current file against the count its header declares,
// and the files done against the files given. It is drawn only on a
// terminal (see forStandardError), only once the work has taken longer than
// a moment, and at most a few times a second. Between files the line is
// taken off the screen, so that messages about a file never share it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace smdcat {

class Progress {
  public:
    struct Timing {
        std::chrono::milliseconds delay{300};     // nothing is drawn before this
        std::chrono::milliseconds interval{100};  // between two redraws at least
    };

    // A bar on out when enabled; a disabled one does nothing.
    Progress(std::FILE* out, bool enabled, size_t files, Timing timing);
    Progress(std::FILE* out, bool enabled, size_t files)
        : Progress(out, enabled, files, Timing{}) {}
    // On standard error when that is a terminal; otherwise nothing.
    static Progress forStandardError(size_t files);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }

    void startFile(std::string_view name, uint64_t declaredRecords);
    void records(uint64_t done);
    // Counts the file as done and takes the bar off the screen.
    void endFile();
    // Takes the bar off the screen until the next redraw.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;
    void draw(bool force);
    size_t columns() const;

    std::FILE* out_;
    bool enabled_;
    size_t files_;
    Timing timing_;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
    bool shown_ = false;
    std::string name_;
    uint64_t declared_ = 0;
    uint64_t done_ = 0;
    size_t filesDone_ = 0;
};

}  // namespace smdcat
