#pragma once
// A window's first size: the configured one, made to fit the screen area it
// opens in, but never below the window's minimum.
#include <optional>

#include "framework/context.hpp"

namespace gs::framework {

// `work_area` is the usable part of the monitor (without panels), none when
// no monitor is known; then the configured size stays.
[[nodiscard]] LogicalSize first_window_size(LogicalSize configured, std::optional<LogicalSize> minimum,
                                            std::optional<LogicalSize> work_area);

}  // namespace gs::framework
