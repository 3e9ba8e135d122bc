#pragma once
// The seller inventory search: one Discogs seller's for-sale inventory, page
// by page, each page's releases looked up in the catalog (the user's own
// connection, else the catalog server) and streamed as cards.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::sellers {

// What the pages ask of one run.
struct SellerInventoryRequest {
    std::string seller;  // as typed, untrimmed
    search::SearchFilters filters;
    bool fetch_version_count = false;  // taken, not acted on: the catalog gives the count
    std::vector<std::int64_t> known_listing_ids;
    std::int64_t start_page = 1;
    std::string catalog_api_url;
    std::string auth_token;
};

// Inventory pages a run works on at most (Discogs pages no further).
inline constexpr std::int64_t kSellerPageLimit = 100;
// A page that keeps failing in a way a retry cannot mend (a refused request,
// an answer that does not read) ends the run after this many tries.
inline constexpr int kSellerPageTries = 3;

// Reads the user's Discogs token (its error is the command's) and the
// catalog connection string (any error: none), makes "seller-search-...",
// registers a cancel flag and spawns the task; answers the id at once.
[[nodiscard]] std::expected<std::string, std::string> start_seller_inventory_search(const framework::AppHandle& app,
                                                                                    SellerInventoryRequest request,
                                                                                    const std::string& user_id,
                                                                                    search::SearchRegistry& registry);

// One whole run against `discogs_api_base(app)`. Success once it has sent
// its own "done" ("empty_inventory", "end_pages", "inventory_page_limit",
// "tope_resultados", "cancelled"); the finished error text, with no "done",
// otherwise.
[[nodiscard]] std::expected<void, std::string> run_seller_inventory_search(
    const framework::AppHandle& app, const http::Client& client, std::string_view token, const std::string& search_id,
    const SellerInventoryRequest& request, const search::CancelFlag& cancel, const std::optional<std::string>& dsn);

}  // namespace gs::sellers
