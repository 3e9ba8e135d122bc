#pragma once
// What the catalog knows about the releases of a seller's inventory page:
// read straight from PostgreSQL or asked of the catalog server, and the rule
// that decides whether such a listing matches the user's filters.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "catalog/catalog_server_client.hpp"
#include "catalog/pg_connection.hpp"
#include "search/search_filters.hpp"

namespace gs::sellers {

struct CatalogSellerRelease {
    std::int64_t release_id = 0;
    std::optional<std::int64_t> master_id;
    std::string title;
    std::string artist;
    std::optional<std::int64_t> year;
    std::string country;
    std::string thumb;
    std::string uri;
    std::optional<std::int64_t> have;
    std::optional<std::int64_t> want;
    std::optional<double> rating;
    std::int64_t version_count = 1;
    bool has_youtube = false;
    bool is_not_on_label = false;
    std::vector<std::string> genres;
    std::vector<std::string> styles;
    std::vector<std::string> formats;

    // An object (unknown keys skipped, a repeated key refused) or an array of
    // the seventeen values in field order; the reader's text on failure.
    [[nodiscard]] static std::expected<CatalogSellerRelease, std::string> deserialize(const base::OrderedJson& value);

    friend bool operator==(const CatalogSellerRelease&, const CatalogSellerRelease&) = default;
};

using CatalogSellerReleases = std::map<std::int64_t, CatalogSellerRelease>;

// The statement reading the releases of a bound BIGINT[] of ids.
[[nodiscard]] std::string_view seller_releases_statement();

// The releases among `release_ids` the catalog holds; nothing is sent for no
// ids. A statement or a row that cannot be read fails the whole call.
[[nodiscard]] std::expected<CatalogSellerReleases, catalog::PgError> fetch_local_catalog_seller_releases(
    catalog::PgConnection& connection, std::span<const std::int64_t> release_ids);

// The same asked of the catalog server; the text shown to the user on failure.
[[nodiscard]] std::expected<CatalogSellerReleases, std::string> fetch_catalog_seller_releases(
    const catalog::CatalogServerClient& server, std::string_view token, std::span<const std::int64_t> release_ids);

// Whether a listing of `release` (with its price, when it has one) matches `filters`.
[[nodiscard]] bool seller_catalog_release_passes(const CatalogSellerRelease& release,
                                                 const search::SearchFilters& filters, bool has_price, double price);

}  // namespace gs::sellers
