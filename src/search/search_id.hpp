#pragma once
// Search ids: an engine's prefix ("search-", "catalog-search-", ...) and the
// decimal milliseconds since the Unix epoch at the start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace gs::search {

// Two starts within one millisecond would share an id, so one could no
// longer be cancelled and the pages would mix both runs' events: an id whose
// millisecond is taken gets the next free one.
class SearchIdMaker {
public:
    // "second time provided was later than self" for a clock before the epoch.
    [[nodiscard]] std::expected<std::string, std::string> make(std::string_view prefix,
                                                               std::chrono::system_clock::time_point now);

private:
    std::mutex mutex_;
    bool issued_any_ = false;
    std::uint64_t last_ = 0;
};

// A process-wide unique id, reading the clock through the application handle.
[[nodiscard]] std::expected<std::string, std::string> make_search_id(const framework::AppHandle& app,
                                                                     std::string_view prefix);

}  // namespace gs::search
