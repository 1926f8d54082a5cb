// SPDX-License-Identifier: MIT
// smdcat run on a pseudo-terminal of a chosen width, for what it shows only
// on a terminal: the fitted table view, the pager, the summary at the end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/programs.h"

namespace smdtest {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct TerminalRun {
    unsigned short columns = 80;
    // PAGER, LESS and COLUMNS are those given here only.
    Environment environment;
    // Standard output to a file of its own instead of the terminal.
    bool outputToFile = false;
    // Standard input from this descriptor (the child's copy; -1: the terminal).
    int input = -1;
    // Called once smdcat runs, before the terminal is read to its end.
    std::function<void(pid_t)> whileRunning;
};

// Runs the smdcat that SMDCAT_PATH names on a pseudo-terminal. What the
// terminal received is in out, line ends as "\n"; with outputToFile, out
// holds standard output's file and err what the terminal received.
Outcome onTerminal(const std::vector<std::string>& args, const TerminalRun& how);

inline Outcome onTerminal(unsigned short columns, const std::vector<std::string>& args,
                          const Environment& environment = {}) {
    TerminalRun how;
    how.columns = columns;
    how.environment = environment;
    return onTerminal(args, how);
}

}  // namespace smdtest
