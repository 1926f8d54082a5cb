// SPDX-License-Identifier: MIT
// Work on a list of files by several threads, finished in the order of the
// list. Workers take the files in order; the calling thread hands each
// finished file to finish() in the order of the list, so that what must go
// out in order (standard output, messages, a database's one writer) does.
#pragma once

#include <cstddef>
#include <functional>

namespace smdcat {

struct JobSteps {
    // Does file i; on a worker thread (on the calling thread with one worker).
    std::function<void(size_t i)> work;
    // File i is next in order: every file before it is finished. Called
    // before finish(i), and with one worker before work(i).
    std::function<void(size_t i)> turn;
    // Finishes file i after its work, on the calling thread, in order. False
    // stops the run: no file after it is started.
    std::function<bool(size_t i)> finish;
    // True once the run should stop: no file is started after that, and
    // the files in work are finished. Looked at before each file.
    std::function<bool()> stopping;
};

// The cores that the process may run on (its affinity mask), at least 1.
unsigned availableCores();

// Runs files 0 to count - 1 with up to workers threads, at most window files
// ahead of the first unfinished one (window 0: no bound). Returns how many
// files were finished (the rest were not started).
size_t runJobs(size_t count, unsigned workers, size_t window, const JobSteps& steps);

}  // namespace smdcat
