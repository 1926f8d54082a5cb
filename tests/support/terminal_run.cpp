// SPDX-License-Identifier: MIT
#include "support/terminal_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace smdtest {

namespace {

// A terminal by default sends "\n" out as "\r\n". Every CR is dropped, also one that the program
// wrote itself, so a test cannot see those in the result.
std::string withoutCarriageReturns(const std::string& s) {
    std::string lines;
    for (const char c : s) {
        if (c != '\r') lines += c;
    }
    return lines;
}

}  // namespace

Outcome onTerminal(const std::vector<std::string>& args, const TerminalRun& how) {
    const std::string program = env("SMDCAT_PATH");
    // The pointers refer to program and args, which both outlive the fork. execv wants a null
    // pointer at the end.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TempDir dir;
    const std::string outPath = dir / "out";
    winsize size{};
    size.ws_row = 24;
    size.ws_col = how.columns;
    int master = -1;
    // The child gets the terminal as its standard input, output and error, with the size already
    // set when it starts.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    Outcome r;
    if (pid < 0) return r;
    if (pid == 0) {
        // Clearing comes first, so that values given in how.environment survive.
        for (const char* name : {"PAGER", "LESS", "COLUMNS"}) unsetenv(name);
        for (const auto& [name, value] : how.environment) setenv(name.c_str(), value.c_str(), 1);
        if (how.outputToFile) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves the child without flushing stdio buffers or running exit handlers
            // copied from the test process.
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
            close(out);
        }
        if (how.input >= 0 && dup2(how.input, STDIN_FILENO) < 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (how.whileRunning) how.whileRunning(pid);
    std::string terminal;
    char buf[4096];
    // The terminal is drained before waitpid, because a child blocked on a full terminal buffer
    // would never exit.
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            terminal.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO: every end of the terminal is closed
        }
    }
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A death by signal is reported as a shell does: SIGTERM, 15, gives 143.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    terminal = withoutCarriageReturns(terminal);
    if (how.outputToFile) {
        r.out = readFile(outPath);
        r.err = terminal;
    } else {
        r.out = terminal;
    }
    return r;
}

}  // namespace smdtest
