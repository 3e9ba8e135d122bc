#pragma once
// A child process made by fork() that talks with this one over two pipes:
// one this process writes and the child reads, one the child writes and this
// process reads.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace gs::testing {

struct PipedChild {
    pid_t pid = -1;       // -1 when no child was started
    int to_child = -1;    // written here, read by the child
    int from_child = -1;  // written by the child, read here
};

// Starts a child that runs `body(from_parent, to_parent)` and then ends; the
// body may end the process itself (with _exit).
inline PipedChild fork_piped(const std::function<void(int from_parent, int to_parent)>& body) {
    PipedChild child;
    int down[2];
    int up[2];
    if (::pipe(down) != 0) {
        return child;
    }
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return child;
    }
    std::fflush(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        body(down[0], up[1]);
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    child.to_child = down[1];
    child.from_child = up[0];
    return child;
}

}  // namespace gs::testing
