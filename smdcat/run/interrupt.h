// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM during a run: the first one only sets a flag, which the
// reading of every file looks at record by record, so that each file in
// work is finished or rolled back by its own code and the run ends in order.
// A second one ends the process at once (its outputs in work may then leave
// their temporary files behind).
#pragma once

namespace smdcat {

// Catches SIGINT and SIGTERM as said above.
void catchInterruptions();
// The signal that asked the run to stop, or 0.
int interruption();
// The exit status of a run that a signal stopped: 128 + the signal.
inline int interruptedStatus(int signal) { return 128 + signal; }

}  // namespace smdcat
