/*
 * Checks saved listings one after another against Discogs and streams those that still pass the
 * filters. verify_saved_seller_releases reads the token and spawns a run; the run calls
 * run_saved_seller_verification, which fetches each release, puts the saved price into it, filters
 * it and emits a card. The counters travel with the status, item and done events, so they are
 * updated before the event that reports them. Each way out of the loop, whether by cancellation,
 * by the result limit or by reaching the end, sends one done event with its reason.
 */
#include "sellers/saved_seller_verification.hpp"

#include <array>

#include "base/json_record.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "search/run.hpp"
#include "search/search_event.hpp"

namespace gs::sellers {

namespace {

using base::Json;
using base::Presence;
using C = SavedSellerCandidate;

// Order matters: a record given as an array is read by position, so moving a line here changes
// which value goes where. The ids are required; the other four may be absent.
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
    // A missing uri or thumb becomes an empty string, while a missing condition stays JSON null.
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
    search::RunCounters counters;
    // The whole verification counts as one page, and these three keys overwrite the same keys in
    // the fields passed in.
    const auto progress = [&](Json fields = Json::object()) {
        fields["page"] = 1;
        fields["total_pages"] = 1;
        fields["total_items"] = total;
        search::emit_status(app, search_id, counters, std::move(fields));
    };
    progress(Json{{"message", "Comprobando " + std::to_string(total) + " discos guardados..."}});
    const std::string api_base = discogs::discogs_api_base(app);

    for (const auto& candidate : candidates) {
        if (search::cancelled(cancel)) {
            search::emit_done(app, search_id, "cancelled", counters);
            return;
        }
        // Counted before the fetch, so a candidate whose release cannot be had still moves the
        // progress on.
        ++counters.processed;
        progress();
        const std::string release_id = std::to_string(candidate.release_id);
        auto details = discogs::discogs_get_judged(app, client, api_base + "/releases/" + release_id, token, {},
                                                   discogs::kDiscogsAttempts, cancel);
        if (!details) {
            // Cancelling can itself make the fetch fail, so the flag is asked again before the
            // error is treated as this release's own.
            if (search::cancelled(cancel)) {
                search::emit_done(app, search_id, "cancelled", counters);
                return;
            }
            // Other failures pass without a word; an answer too large to read
            // would otherwise look like a release that no longer passes.
            if (details.error().too_large) {
                progress(Json{{"message", "Discogs no devolvio " + release_id + ": " + details.error().text +
                                              " Se sigue con el resto."}});
            }
            continue;
        }
        // The saved price is the one the filters and the card go by.
        if (candidate.price && details->is_object()) {
            (*details)["lowest_price"] = *candidate.price;
        }
        // The view points into the candidate, which outlives the call.
        const auto fallback =
            candidate.thumb ? std::optional<std::string_view>(*candidate.thumb) : std::optional<std::string_view>();
        if (!discogs::passes_details(*details, filters, fallback)) {
            continue;
        }
        const search::SearchCard card = discogs::build_card(listing_hit(candidate), *details);
        ++counters.found;
        search::emit_item(app, search_id, card, counters);
        progress();
        // Zero or less means no limit. With a limit of 2, the second card is emitted and the run
        // ends without fetching the remaining candidates.
        if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
            search::emit_done(app, search_id, "tope_resultados", counters);
            return;
        }
    }
    search::emit_done(app, search_id, "end_pages", counters);
}

std::expected<std::string, std::string> verify_saved_seller_releases(const framework::AppHandle& app,
                                                                     search::SearchFilters filters,
                                                                     const std::string& user_id,
                                                                     std::vector<SavedSellerCandidate> candidates,
                                                                     search::SearchRegistry& registry) {
    // A token failure is returned directly and no run is started.
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    // The task owns its token, filters and candidates by move, since it goes on after this
    // function has returned the id.
    return search::spawn_run(
        app, registry, {.prefix = "saved-seller-verify-", .cannot_prepare = kCannotPrepare},
        [token = std::move(*token), filters = std::move(filters),
         candidates = std::move(candidates)](const search::Run& run) {
            return discogs::with_discogs_client(run.cancel, [&](const http::Client& client) -> search::RunOutcome {
                run_saved_seller_verification(run.app, client, token, run.id, candidates, filters, run.cancel);
                return {};
            });
        });
}

}  // namespace gs::sellers
