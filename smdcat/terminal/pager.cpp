// SPDX-License-Identifier: MIT
#include "terminal/pager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace smdcat {

namespace {

bool paging = false;
volatile pid_t pagerPid = -1;

// Ends the pager's input, waits for it, and dies of the signal: the shell
// gets the terminal back only when the pager has given it up.
void endWithPager(int signal) {
    ::close(STDOUT_FILENO);
    if (pagerPid > 0) {
        while (::waitpid(pagerPid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The signals that end smdcat at a terminal, when nothing else handles them.
void waitForPagerOnSignals() {
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction now {};
        now.sa_handler = endWithPager;
        sigemptyset(&now.sa_mask);
        ::sigaction(signal, &now, nullptr);
    }
}

// The pager to start, or "" for none.
std::string pagerCommand() {
    const char* pager = std::getenv("PAGER");
    if (pager == nullptr) return "less";
    if (std::strcmp(pager, "cat") == 0) return "";
    return pager;
}

// A command with anything that the shell would interpret goes through
// /bin/sh -c; a plain program name is started directly, so that a missing
// one is noticed and the output printed instead.
bool needsShell(const std::string& command) {
    return command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") != std::string::npos;
}

// In the child: reads the pipe as standard input and becomes the pager. On
// failure the errno goes to `report` (closed on a successful exec).
[[noreturn]] void becomePager(const std::string& command, int input, int report) {
    if (::dup2(input, STDIN_FILENO) < 0) {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    ::close(input);
    ::setenv("LESS", "FRSX", 0);
    if (needsShell(command)) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    } else {
        ::execlp(command.c_str(), command.c_str(), static_cast<char*>(nullptr));
    }
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Waits for the child's exec: true when it became the pager.
bool started(int report) {
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

void waitFor(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::unique_ptr<Pager> Pager::start() {
    const std::string command = pagerCommand();
    if (command.empty()) return nullptr;
    int data[2];
    int report[2];
    if (::pipe2(data, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(data[0]);
        ::close(data[1]);
        return nullptr;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(data[1]);
        ::close(report[0]);
        becomePager(command, data[0], report[1]);
    }
    ::close(data[0]);
    ::close(report[1]);
    const bool running = pid > 0 && started(report[0]);
    ::close(report[0]);
    if (!running) {
        ::close(data[1]);
        if (pid > 0) waitFor(pid);
        return nullptr;
    }
    ::dup2(data[1], STDOUT_FILENO);
    ::close(data[1]);
    std::signal(SIGPIPE, SIG_IGN);
    pagerPid = pid;
    waitForPagerOnSignals();
    paging = true;
    return std::unique_ptr<Pager>(new Pager(pid));
}

Pager::~Pager() {
    std::fflush(stdout);
    // The pager sees the end of its input only when no end of the pipe
    // stays open here; standard output then goes to /dev/null.
    ::close(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != STDOUT_FILENO) ::close(null);
    waitFor(pid_);
    pagerPid = -1;
    paging = false;
}

bool quitPager(int error) { return paging && error == EPIPE; }

bool pagerRunning() { return paging; }

}  // namespace smdcat
