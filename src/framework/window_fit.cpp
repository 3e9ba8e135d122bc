/*
 * Caps a window's configured size at the work area, then raises it to the minimum, treating width
 * and height separately.
 */
#include "framework/window_fit.hpp"

#include <algorithm>

namespace gs::framework {

LogicalSize first_window_size(LogicalSize configured, std::optional<LogicalSize> minimum,
                              std::optional<LogicalSize> work_area) {
    LogicalSize size = configured;
    if (work_area) {
        size.width = std::min(size.width, work_area->width);
        size.height = std::min(size.height, work_area->height);
    }
    // Comes last so that the minimum wins: 1200 wide in a work area of 1000 with a minimum of 1024
    // ends at 1024.
    if (minimum) {
        size.width = std::max(size.width, minimum->width);
        size.height = std::max(size.height, minimum->height);
    }
    return size;
}

}  // namespace gs::framework
