#pragma once
// The injectable clock and sleep: tests pass their own.
#include <chrono>
#include <functional>

namespace gs::framework {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

}  // namespace gs::framework
