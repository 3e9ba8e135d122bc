#include "bandcamp/discover_response.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>

#include "base/json.hpp"
#include "base/json_elements.hpp"
#include "base/json_record.hpp"

namespace gs::bandcamp {

namespace {

using base::OrderedJson;
using base::Presence;

constexpr std::array kPriceFields{
    base::field<&DiscoverPrice::amount, OrderedJson>("amount", Presence::defaulted),
    base::field<&DiscoverPrice::currency, OrderedJson>("currency", Presence::defaulted),
};

constexpr std::array kImageFields{
    base::field<&DiscoverImage::image_id, OrderedJson>("image_id", Presence::defaulted),
};

}  // namespace

}  // namespace gs::bandcamp

namespace gs::base {

template <>
struct ValueReader<bandcamp::DiscoverPrice, OrderedJson> {
    static std::expected<bandcamp::DiscoverPrice, std::string> read(const OrderedJson& value) {
        return read_record(value, "DiscoverPrice", bandcamp::kPriceFields);
    }
};

template <>
struct ValueReader<bandcamp::DiscoverImage, OrderedJson> {
    static std::expected<bandcamp::DiscoverImage, std::string> read(const OrderedJson& value) {
        return read_record(value, "DiscoverImage", bandcamp::kImageFields);
    }
};

}  // namespace gs::base

namespace gs::bandcamp {

namespace {

using I = DiscoverItem;

constexpr std::array kItemFields{
    base::field<&I::title, OrderedJson>("title", Presence::defaulted),
    base::field<&I::item_url, OrderedJson>("item_url", Presence::defaulted),
    base::field<&I::album_artist, OrderedJson>("album_artist", Presence::defaulted),
    base::field<&I::band_name, OrderedJson>("band_name", Presence::defaulted),
    base::field<&I::band_location, OrderedJson>("band_location", Presence::defaulted),
    base::field<&I::release_date, OrderedJson>("release_date", Presence::defaulted),
    base::field<&I::track_count, OrderedJson>("track_count", Presence::defaulted),
    base::field<&I::price, OrderedJson>("price", Presence::defaulted),
    base::field<&I::primary_image, OrderedJson>("primary_image", Presence::defaulted),
};

}  // namespace

}  // namespace gs::bandcamp

namespace gs::base {

template <>
struct ValueReader<bandcamp::DiscoverItem, OrderedJson> {
    static std::expected<bandcamp::DiscoverItem, std::string> read(const OrderedJson& value) {
        return read_record(value, "DiscoverItem", bandcamp::kItemFields);
    }
};

}  // namespace gs::base

namespace gs::bandcamp {

namespace {

using D = DiscoverResponse;

constexpr std::size_t kPieceItems = 1024;

constexpr std::array kResponseFields{
    base::field<&D::results, OrderedJson>("results", Presence::defaulted),
    base::field<&D::result_count, OrderedJson>("result_count", Presence::defaulted),
    base::field<&D::cursor, OrderedJson>("cursor", Presence::defaulted),
};

}  // namespace

std::expected<DiscoverResponse, std::string> read_discover_response(std::string_view body,
                                                                    const std::atomic<bool>* cancel) {
    // The results are read one by one as the parser completes them, so a
    // long list never stands whole as a document and a cancel is seen
    // between two of them. The first one that cannot be read stays in the
    // document, with every later one, for the record reader to refuse in
    // its turn among the members.
    // Gathered in reserved pieces and moved once into place: a vector grown
    // item by item would move every item about twice more.
    std::vector<std::vector<DiscoverItem>> pieces;
    std::size_t count = 0;
    bool reading = true;
    const base::ElementHandler take = [&](OrderedJson& element) -> std::expected<bool, std::string> {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            return std::unexpected(std::string(kReadCancelled));
        }
        if (!reading) {
            return false;
        }
        auto item = base::ValueReader<DiscoverItem, OrderedJson>::read(element);
        if (!item) {
            reading = false;
            return false;
        }
        if (pieces.empty() || pieces.back().size() == kPieceItems) {
            pieces.emplace_back().reserve(kPieceItems);
        }
        pieces.back().push_back(std::move(*item));
        ++count;
        return true;
    };
    auto document = base::parse_keeping_duplicates(body, "results", take);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    if (!document->is_object()) {
        return std::unexpected(base::invalid_type(*document, "struct DiscoverResponse"));
    }
    auto response = base::read_record(*document, "DiscoverResponse", kResponseFields);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    response->results.reserve(count);
    for (auto& piece : pieces) {
        std::ranges::move(piece, std::back_inserter(response->results));
        piece = {};
    }
    return response;
}

}  // namespace gs::bandcamp
