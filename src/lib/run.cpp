#include "lib/run.hpp"

#include <cstdio>

namespace gs {

void run() {
    // The window layer is not built yet.
    std::fputs("grooveseek: the application window is not available in this build\n", stderr);
}

}  // namespace gs
