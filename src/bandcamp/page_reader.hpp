#pragma once
// The release-page reader: a preliminary release from a discover result, then
// the release completed from its page. Pure functions; nothing here fails.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bandcamp/bandcamp_release.hpp"
#include "bandcamp/discover_response.hpp"

namespace gs::bandcamp {

// Words separated by runs of Unicode white space, joined by one space.
[[nodiscard]] std::string clean_text(std::string_view text);

// The first run of exactly four ASCII digits whose value lies in 1900..2100.
[[nodiscard]] std::optional<std::int64_t> extract_year(std::string_view text);

// None when the result does not lead to an album or track page on the store.
[[nodiscard]] std::optional<BandcampRelease> initial_release(const DiscoverItem& item, std::uint64_t position);

// The release completed from its page's HTML; `searched_tags` are the run's
// normalised tags, in search order. A page whose markup would cost the parser
// too much (see markup_load.hpp), or whose parse passes its budget (see
// parse_budget.hpp), leaves the release as it was, with its error; a parse
// stopped by `cancel` leaves it as it was, without one.
[[nodiscard]] BandcampRelease parse_release(BandcampRelease release, std::string_view html,
                                            std::span<const std::string> searched_tags,
                                            const std::atomic<bool>* cancel = nullptr);

}  // namespace gs::bandcamp
