/*
 * Builds search ids from a prefix and the clock, moving past the last number issued so that one
 * maker does not repeat a number.
 */
#include "search/search_id.hpp"

namespace gs::search {

std::expected<std::string, std::string> SearchIdMaker::make(std::string_view prefix,
                                                            std::chrono::system_clock::time_point now) {
    static constexpr const char* kBeforeEpoch = "second time provided was later than self";
    const auto since_epoch = now.time_since_epoch();
    // Tested before the cast below, which would turn a negative count into a huge unsigned number.
    if (since_epoch < std::chrono::system_clock::duration::zero()) {
        return std::unexpected(kBeforeEpoch);
    }
    auto millis =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    {
        std::lock_guard lock(mutex_);
        // After 1000 was issued, a call at 1000 gets 1001, and one at 990, with the clock set
        // back, gets 1002.
        if (issued_any_ && millis <= last_) {
            millis = last_ + 1;
        }
        issued_any_ = true;
        last_ = millis;
    }
    return std::string(prefix) + std::to_string(millis);
}

std::expected<std::string, std::string> make_search_id(const framework::AppHandle& app, std::string_view prefix) {
    // Shared by all prefixes.
    static SearchIdMaker maker;
    return maker.make(prefix, app.now());
}

}  // namespace gs::search
