// SPDX-License-Identifier: MIT
#include "run/jobs.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace smdcat {

// Runs the steps of a list of files either in a plain loop on the calling thread or through a pool
// of workers. In the pool, workers claim indexes in order and mark them done, while the calling
// thread waits for each index in turn and finishes it, which moves the window on and lets workers
// claim more. One mutex guards the counters and flags, and one condition variable announces every
// change to them.
unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

size_t runInline(size_t count, const JobSteps& steps) {
    for (size_t i = 0; i < count; ++i) {
        // Files 0 to i - 1 are finished here, so i is also their number.
        if (steps.stopping()) return i;
        steps.turn(i);
        steps.work(i);
        if (!steps.finish(i)) return i + 1;
    }
    return count;
}

class Pool {
  public:
    // A window of 0 becomes count, a bound that next_ cannot reach before the files run out.
    Pool(size_t count, size_t window, const JobSteps& steps)
        : count_(count), window_(window == 0 ? count : window), steps_(steps), done_(count, 0) {}

    void worker() {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(mutex_);
                // With a window of 2 and 3 files finished, files 3 and 4 may start, but file 5
                // waits until file 3 is finished.
                changed_.wait(
                    lock, [&] { return ended_ || next_ >= count_ || next_ < finished_ + window_; });
                // stopping() is called with the mutex held, so workers never call it at the same
                // time. Setting ended_ also wakes the calling thread, which may be waiting for a
                // file that will not start.
                if (ended_ || next_ >= count_ || steps_.stopping()) {
                    ended_ = true;
                    changed_.notify_all();
                    return;
                }
                i = next_++;
            }
            // Runs without the mutex, or the files would be worked on one at a time.
            steps_.work(i);
            const std::lock_guard lock(mutex_);
            done_[i] = 1;
            changed_.notify_all();
        }
    }

    // Finishes the files in order until the run ends; the number finished.
    size_t finishInOrder() {
        for (size_t i = 0; i < count_; ++i) {
            {
                std::unique_lock lock(mutex_);
                if (i >= next_) {
                    // Not started, and never to be once the workers have ended.
                    changed_.wait(lock, [&] { return i < next_ || ended_; });
                    if (i >= next_) return i;
                }
            }
            // The file may still be in work here: turn() tells it that its predecessors are
            // finished, before its own end is awaited.
            steps_.turn(i);
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_[i] != 0; });
            }
            const bool goOn = steps_.finish(i);
            const std::lock_guard lock(mutex_);
            finished_ = i + 1;
            if (!goOn) ended_ = true;
            changed_.notify_all();
            if (!goOn) return i + 1;
        }
        return count_;
    }

    // Waits for the files in work after the run has ended early.
    void endRun() {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

  private:
    const size_t count_;
    const size_t window_;
    const JobSteps& steps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> done_;
    size_t next_ = 0;      // the first file not started
    size_t finished_ = 0;  // the files finished, in order
    bool ended_ = false;   // no more files are started
};

}  // namespace

size_t runJobs(size_t count, unsigned workers, size_t window, const JobSteps& steps) {
    const size_t threads = std::min<size_t>(workers, count);
    if (threads <= 1) return runInline(count, steps);
    Pool pool(count, window, steps);
    std::vector<std::thread> started;
    for (size_t t = 0; t < threads; ++t) started.emplace_back([&pool] { pool.worker(); });
    const size_t finished = pool.finishInOrder();
    // Wakes workers that wait for the window; without it the joins could block. The joins must
    // come before pool is destroyed, since the threads use it.
    pool.endRun();
    for (std::thread& t : started) t.join();
    return finished;
}

}  // namespace smdcat
