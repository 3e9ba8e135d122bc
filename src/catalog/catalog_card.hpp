#pragma once
// Readers of catalog rows: the card of one row of the catalog statement and
// the thumbnail of a release's image list.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/pg_connection.hpp"
#include "search/search_card.hpp"

namespace gs::catalog {

// The card of one row: title, artist, year, have, want, the three lists,
// country, videos, copies for sale, lowest price, uri and thumb; NULL texts
// give "", NULL copies 0. A row whose title is NULL or whose columns have
// other types gives the reader's text.
[[nodiscard]] std::expected<search::SearchCard, std::string> build_catalog_card(const PgRow& row);

// The first real image address of the list's elements, "uri150" before
// "uri" within each element; as stored. None for no text, text that is not
// a JSON array, or no usable address.
[[nodiscard]] std::optional<std::string> extract_thumb_from_catalog_images_json(
    const std::optional<std::string>& images_json);

}  // namespace gs::catalog
