#pragma once
// The discover API's answer: one page of results for the searched tags.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs::bandcamp {

struct DiscoverPrice {
    std::optional<double> amount;  // hundredths of the currency unit
    std::optional<std::string> currency;
};

struct DiscoverImage {
    std::optional<std::int64_t> image_id;
};

// One result; every field may be absent.
struct DiscoverItem {
    std::optional<std::string> title;
    std::optional<std::string> item_url;
    std::optional<std::string> album_artist;
    std::optional<std::string> band_name;
    std::optional<std::string> band_location;
    std::optional<std::string> release_date;
    std::optional<std::int64_t> track_count;
    std::optional<DiscoverPrice> price;
    std::optional<DiscoverImage> primary_image;
};

struct DiscoverResponse {
    std::vector<DiscoverItem> results;
    std::uint64_t result_count = 0;  // total results available for the tags
    std::optional<std::string> cursor;
};

// The failure of a reading stopped by its cancel flag.
inline constexpr std::string_view kReadCancelled = "cancelled";

// Reads the body of a 2xx answer. A key given twice, a value of the wrong
// type (null included for `results` and `result_count`) or one result that
// cannot be read fails the whole answer with the reader's text. A set
// `cancel` stops the reading between two results with `kReadCancelled`.
[[nodiscard]] std::expected<DiscoverResponse, std::string> read_discover_response(
    std::string_view body, const std::atomic<bool>* cancel = nullptr);

}  // namespace gs::bandcamp
