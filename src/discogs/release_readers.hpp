#pragma once
// Readers of Discogs release JSON, and the card built from it.
//
// Pure functions of borrowed values: missing keys and unexpected types give
// the stated defaults, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "search/search_card.hpp"

namespace gs::discogs {

// The card of a release: its details first, the search hit (or the object a
// catalog or seller search built for its candidate) as the fallback, and the
// hit alone for the listing id, release id and condition.
[[nodiscard]] search::SearchCard build_card(const base::Json& hit, const base::Json& release);

// The first real image address among "thumb", "cover_image" and each
// "images" entry's "uri150" then "uri"; unchanged, not trimmed.
[[nodiscard]] std::optional<std::string> extract_thumb(const base::Json& release);

// False for a blank text and for addresses of placeholder images.
[[nodiscard]] bool is_real_release_image_url(std::string_view url);

// The names, descriptions and free texts of "formats", trimmed and
// lower-cased, each once; blank ones left out.
[[nodiscard]] std::unordered_set<std::string> extract_formats(const base::Json& release);

// The text elements of an array, in order (others skipped); empty for an
// absent value (null pointer) or anything that is not an array.
[[nodiscard]] std::vector<std::string> string_array(const base::Json* value);

// An integer number, or a text that is a whole decimal integer with an
// optional sign; floats (even 3.0) and anything else give none.
[[nodiscard]] std::optional<std::int64_t> value_as_i64(const base::Json& value);
[[nodiscard]] std::optional<std::int64_t> value_as_i64(const base::Json* value);

// A number of any kind, or a text that is a whole decimal float ("12.50",
// ".5", "1e5", "inf", "nan"); none otherwise.
[[nodiscard]] std::optional<double> value_as_f64(const base::Json& value);
[[nodiscard]] std::optional<double> value_as_f64(const base::Json* value);

}  // namespace gs::discogs
