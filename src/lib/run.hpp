#pragma once

namespace gs {

// Assembles the application and gives the main thread to its event loop.
void run();

}  // namespace gs
