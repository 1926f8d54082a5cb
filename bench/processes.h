// SPDX-License-Identifier: MIT
// Programs that the benchmarks start: smdcat, psql, the test server script.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace smdbench {

// argv for exec: the strings' own characters, then a null pointer.
inline std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs args (args[0] a path) with standard output to outPath and, when
// errPath is given, standard error to errPath; the exit status, -1 when the
// program could not start or did not exit.
inline int run(const std::vector<std::string>& args, const char* outPath,
               const char* errPath = nullptr) {
    std::vector<char*> argv = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath, O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (errPath != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    int result = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace smdbench
