#pragma once
// Runs a program to its end and collects its exit status and its output
// (standard output and standard error, together). With `input` its standard
// input is a pipe holding that text (less than a pipe's buffer: it is written
// before the program starts); without, standard input is inherited.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace gs::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string output;
};

inline ProgramRun run_program(const std::vector<std::string>& args,
                              const std::optional<std::string>& input = std::nullopt) {
    ProgramRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        return run;
    }
    int in_fds[2] = {-1, -1};
    if (input) {
        if (::pipe(in_fds) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return run;
        }
        for (std::size_t done = 0; done < input->size();) {
            const ssize_t put = ::write(in_fds[1], input->data() + done, input->size() - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::close(in_fds[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, in_fds[0]);
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (input) {
        ::close(in_fds[0]);
    }
    if (spawned == 0) {
        char buffer[4096];
        while (true) {
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fds[0]);
    if (spawned != 0) {
        return run;
    }
    int wait_status = 0;
    if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    }
    return run;
}

}  // namespace gs::testing
