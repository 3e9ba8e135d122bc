#include "sellers/saved_seller_verification.hpp"

#include <array>

#include "base/json_record.hpp"
#include "catalog/catalog_events.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "search/search_start.hpp"

namespace gs::sellers {

namespace {

using base::Json;
using base::Presence;
using C = SavedSellerCandidate;

constexpr std::array kCandidateFields{
    base::field<&C::release_id>("release_id"),
    base::field<&C::listing_id>("listing_id"),
    base::field<&C::price>("price", Presence::optional),
    base::field<&C::condition>("condition", Presence::optional),
    base::field<&C::thumb>("thumb", Presence::optional),
    base::field<&C::uri>("uri", Presence::optional),
};

constexpr const char* kCannotPrepare = "No se pudo preparar la verificacion";

// What stands in for a Discogs search hit when the card is built.
Json listing_hit(const SavedSellerCandidate& candidate) {
    return Json{{"uri", candidate.uri.value_or("")},
                {"thumb", candidate.thumb.value_or("")},
                {"listing_id", candidate.listing_id},
                {"release_id", candidate.release_id},
                {"condition", candidate.condition ? Json(*candidate.condition) : Json(nullptr)}};
}

}  // namespace

std::expected<SavedSellerCandidate, std::string> SavedSellerCandidate::deserialize(const Json& value) {
    return base::read_record(value, "SavedSellerCandidate", kCandidateFields);
}

void run_saved_seller_verification(const framework::AppHandle& app, const http::Client& client,
                                   const std::string& token, const std::string& search_id,
                                   const std::vector<SavedSellerCandidate>& candidates,
                                   const search::SearchFilters& filters, const search::CancelFlag& cancel) {
    const auto total = static_cast<std::int64_t>(candidates.size());
    catalog::RunCounters counters;
    const auto progress = [&](Json extra = Json::object()) {
        catalog::emit_progress(app, search_id, 1, 1, total, counters, std::move(extra));
    };
    progress(Json{{"message", "Comprobando " + std::to_string(total) + " discos guardados..."}});
    const std::string api_base = discogs::discogs_api_base(app);

    for (const auto& candidate : candidates) {
        if (cancel && cancel->load()) {
            catalog::emit_done(app, search_id, "cancelled", counters);
            return;
        }
        ++counters.processed;
        progress();
        auto details = discogs::discogs_get_best_effort(
            app, client, api_base + "/releases/" + std::to_string(candidate.release_id), token);
        if (!details) {
            continue;
        }
        // The saved price is the one the filters and the card go by.
        if (candidate.price && details->is_object()) {
            (*details)["lowest_price"] = *candidate.price;
        }
        const auto fallback =
            candidate.thumb ? std::optional<std::string_view>(*candidate.thumb) : std::optional<std::string_view>();
        if (!discogs::passes_details(*details, filters, fallback)) {
            continue;
        }
        const search::SearchCard card = discogs::build_card(listing_hit(candidate), *details);
        ++counters.found;
        catalog::emit_item(app, search_id, card, counters);
        progress();
        if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
            catalog::emit_done(app, search_id, "tope_resultados", counters);
            return;
        }
    }
    catalog::emit_done(app, search_id, "end_pages", counters);
}

std::expected<std::string, std::string> verify_saved_seller_releases(const framework::AppHandle& app,
                                                                     search::SearchFilters filters,
                                                                     const std::string& user_id,
                                                                     std::vector<SavedSellerCandidate> candidates,
                                                                     search::SearchRegistry& registry) {
    auto token = credentials::get_discogs_token(app.secrets(), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    return search::spawn_search(
        app, "saved-seller-verify-", registry, kCannotPrepare,
        [app, token = std::move(*token), filters = std::move(filters), candidates = std::move(candidates)](
            const std::string& search_id, const search::CancelFlag& cancel) {
            catalog::run_with_discogs_client(
                app, search_id, [&](const http::Client& client) -> std::expected<void, std::string> {
                    run_saved_seller_verification(app, client, token, search_id, candidates, filters, cancel);
                    return {};
                });
        });
}

}  // namespace gs::sellers
