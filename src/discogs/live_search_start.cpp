/*
 * Runs a live Discogs search either as a task that lasts until the search ends or as a run spawned
 * by the start command. Both ways go through the same body, which makes a client for that one run
 * and hands the search the run's application, id and cancel flag. The start command needs the
 * user's token first, and its failure is the caller's answer.
 */
#include "discogs/live_search_start.hpp"

#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/live_search.hpp"
#include "search/run.hpp"

namespace gs::discogs {

namespace {

constexpr std::string_view kCannotPrepare = "No se pudo preparar la busqueda";

// The client is lent to the callback by reference, so the whole search happens inside it.
search::RunOutcome live_run(const search::Run& run, const std::string& token, const search::SearchFilters& filters) {
    return with_discogs_client(run.cancel, [&](const http::Client& client) {
        return run_discogs_search(run.app, client, token, run.id, filters, run.cancel);
    });
}

}  // namespace

void run_discogs_search_task(const framework::AppHandle& app, const std::string& token, const std::string& search_id,
                             const search::SearchFilters& filters, const search::CancelFlag& cancel) {
    const auto registry = app.try_state<search::SearchRegistry>();
    search::run_to_end(
        search::Run{app, search_id, cancel, {}},
        [&](const search::Run& run) { return live_run(run, token, filters); }, registry.get(),
        search::kSearchEventName, {});
}

std::expected<std::string, std::string> start_discogs_search(const framework::AppHandle& app,
                                                             search::SearchFilters filters, const std::string& user_id,
                                                             search::SearchRegistry& registry) {
    // Read before spawn_run, so a missing token is answered as an error and no run is started for
    // it.
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    // Token and filters are moved into the closure, because the run may still need them after this
    // function's parameters are gone.
    return search::spawn_run(app, registry, {.prefix = "search-", .cannot_prepare = kCannotPrepare},
                             [token = std::move(*token), filters = std::move(filters)](const search::Run& run) {
                                 return live_run(run, token, filters);
                             });
}

}  // namespace gs::discogs
