// SPDX-License-Identifier: MIT
#include "run/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace smdcat {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void onInterruption(int signal) {
    int none = 0;
    if (!caught.compare_exchange_strong(none, signal)) _exit(interruptedStatus(signal));
}

}  // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = &onInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruption() { return caught.load(std::memory_order_relaxed); }

}  // namespace smdcat
