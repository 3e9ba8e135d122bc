#pragma once
// Re-checking the listings a user saved from a seller: each release fetched
// live from Discogs, judged by the filters at the saved price, and streamed
// as a card while it still passes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::sellers {

struct SavedSellerCandidate {
    std::int64_t release_id = 0;
    std::int64_t listing_id = 0;
    std::optional<double> price;
    std::optional<std::string> condition;
    std::optional<std::string> thumb;
    std::optional<std::string> uri;

    // An object (unknown keys skipped) or an array of the six values in
    // field order; the reader's text on failure.
    [[nodiscard]] static std::expected<SavedSellerCandidate, std::string> deserialize(const base::Json& value);

    friend bool operator==(const SavedSellerCandidate&, const SavedSellerCandidate&) = default;
};

// Reads the user's Discogs token, makes "saved-seller-verify-...",
// registers a cancel flag and spawns the task; answers the id at once.
[[nodiscard]] std::expected<std::string, std::string> verify_saved_seller_releases(
    const framework::AppHandle& app, search::SearchFilters filters, const std::string& user_id,
    std::vector<SavedSellerCandidate> candidates, search::SearchRegistry& registry);

// One whole run against `discogs_api_base(app)`; it always ends with its
// own "done" ("end_pages", "tope_resultados", "cancelled"). A candidate
// whose release cannot be had gets no card.
void run_saved_seller_verification(const framework::AppHandle& app, const http::Client& client,
                                   const std::string& token, const std::string& search_id,
                                   const std::vector<SavedSellerCandidate>& candidates,
                                   const search::SearchFilters& filters, const search::CancelFlag& cancel);

}  // namespace gs::sellers
