// SPDX-License-Identifier: MIT
// Standard output through a pager, as version control tools page their
// output: $PAGER (empty or "cat": no pager), else less, with LESS=FRSX when
// LESS is not set, so that a table that fits the screen just prints.
#pragma once

#include <sys/types.h>

#include <memory>

namespace smdcat {

class Pager {
  public:
    // Starts the pager with standard output going to it through a pipe, and
    // makes a write to a pager that was quit fail with EPIPE rather than end
    // smdcat. Null when there is no pager to use or it cannot be started;
    // standard output is then left as it was.
    static std::unique_ptr<Pager> start();

    // Flushes and closes standard output and waits for the pager to end.
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

  private:
    explicit Pager(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// True when standard output goes to a pager and error is what a write gets
// once the pager has been quit: then the output just ends, without a message.
bool quitPager(int error);

// Standard output goes to a pager now.
bool pagerRunning();

}  // namespace smdcat
