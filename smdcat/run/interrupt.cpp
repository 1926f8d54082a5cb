// SPDX-License-Identifier: MIT
#include "run/interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace smdcat {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
// /dev/null, open when standard input is not a regular file, else -1.
int endOfInput = -1;

// Standard input read from a pipe or a terminal is copied whole before its
// table opens, and the read restarts after a signal: /dev/null put in its
// place ends the copy, so that the table in work stops as any other does.
void endStandardInput() {
    if (endOfInput < 0) return;
    const int saved = errno;
    ::dup2(endOfInput, STDIN_FILENO);
    errno = saved;
}

extern "C" void onInterruption(int signal) {
    int none = 0;
    if (!caught.compare_exchange_strong(none, signal)) _exit(interruptedStatus(signal));
    endStandardInput();
}

int openEndOfInput() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return -1;
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

void catchInterruptions() {
    endOfInput = openEndOfInput();
    struct sigaction action {};
    action.sa_handler = &onInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void noteBrokenPipe() {
    int none = 0;
    caught.compare_exchange_strong(none, SIGPIPE);
}

int interruption() { return caught.load(std::memory_order_relaxed); }

}  // namespace smdcat
