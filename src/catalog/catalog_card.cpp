/*
 * Turns a catalog row into a search card, and separately picks a thumbnail address from a stored
 * image list. The card builder reads every cell before filling the card, so the first unreadable
 * cell ends it with that cell's error. The thumbnail reader has no error channel: unusable input
 * simply gives no address.
 */
#include "catalog/catalog_card.hpp"

#include "base/json.hpp"
#include "discogs/release_readers.hpp"

namespace gs::catalog {

// Unwraps one cell read, or leaves the function with its error.
#define GS_TRY_CELL(var, expr)                          \
    auto var = (expr);                                  \
    if (!var) {                                         \
        return std::unexpected(std::move(var.error())); \
    }

// Each read has two layers: the outer one holds a read error, the inner one is empty for NULL.
// GS_TRY_CELL checks only the outer layer, so NULL is settled field by field below.
std::expected<search::SearchCard, std::string> build_catalog_card(const PgRow& row) {
    GS_TRY_CELL(title, row.text("title"));
    if (!*title) {
        return std::unexpected(std::string("column `title` is NULL"));
    }
    GS_TRY_CELL(artist, row.text("artists_sort"));
    GS_TRY_CELL(year, row.int64("year"));
    GS_TRY_CELL(have, row.int64("have"));
    GS_TRY_CELL(want, row.int64("want"));
    GS_TRY_CELL(genres, row.text_array("genres"));
    GS_TRY_CELL(styles, row.text_array("styles"));
    GS_TRY_CELL(formats, row.text_array("formats"));
    GS_TRY_CELL(country, row.text("country"));
    GS_TRY_CELL(has_youtube, row.boolean("has_youtube"));
    GS_TRY_CELL(num_for_sale, row.int64("num_for_sale"));
    GS_TRY_CELL(lowest_price, row.float64("lowest_price"));
    GS_TRY_CELL(uri, row.text("uri"));
    GS_TRY_CELL(thumb, row.text("thumb"));

    search::SearchCard card;
    card.title = std::move(**title);
    card.artist = std::move(*artist).value_or("");
    // Year, have, want and lowest price keep NULL as an absent value instead of turning it into 0.
    card.year = *year;
    card.have = *have;
    card.want = *want;
    card.genres = std::move(*genres).value_or(std::vector<std::string>{});
    card.styles = std::move(*styles).value_or(std::vector<std::string>{});
    card.formats = std::move(*formats).value_or(std::vector<std::string>{});
    card.country = std::move(*country).value_or("");
    card.has_youtube = has_youtube->value_or(false);
    card.num_for_sale = num_for_sale->value_or(0);
    card.lowest_price = *lowest_price;
    card.uri = std::move(*uri).value_or("");
    card.thumb = std::move(*thumb).value_or("");
    return card;
}

#undef GS_TRY_CELL

std::optional<std::string> extract_thumb_from_catalog_images_json(const std::optional<std::string>& images_json) {
    if (!images_json) {
        return std::nullopt;
    }
    auto images = base::parse(*images_json);
    if (!images || !images->is_array()) {
        return std::nullopt;
    }
    for (const auto& image : *images) {
        // Both keys are tried before the next element, so a usable "uri" in the first image wins
        // over a "uri150" in the second.
        for (const char* key : {"uri150", "uri"}) {
            const std::string* address = base::string_member(image, key);
            if (address != nullptr && discogs::is_real_release_image_url(*address)) {
                return *address;
            }
        }
    }
    return std::nullopt;
}

}  // namespace gs::catalog
