#pragma once
// Runs a measurement in a forked process, so each one starts from a fresh
// process (GTK and WebKit cannot be set up twice in one).
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "base/json.hpp"

namespace gs::bench {

// Runs `child` in a forked process; answers the JSON it writes back.
inline base::Json in_child(const std::function<base::Json()>& child) {
    int fds[2];
    if (pipe(fds) != 0) {
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = base::dump(child());
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return base::parse(text).value_or(base::Json());
}

}  // namespace gs::bench
