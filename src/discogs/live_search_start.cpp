#include "discogs/live_search_start.hpp"

#include <chrono>

#include "credentials/credential_store.hpp"
#include "discogs/live_search.hpp"
#include "http/http_client.hpp"
#include "search/search_event.hpp"
#include "search/search_id.hpp"

namespace gs::discogs {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda";
constexpr const char* kUserAgent = "GrooveseekDesktop/0.1";
constexpr auto kRequestTimeout = std::chrono::seconds(20);

}  // namespace

void run_discogs_search_task(const framework::AppHandle& app, const std::string& token, const std::string& search_id,
                             const search::SearchFilters& filters, const search::CancelFlag& cancel) {
    std::expected<void, std::string> outcome;
    auto client = http::Client::build({.user_agent = kUserAgent, .timeout = kRequestTimeout});
    if (!client) {
        outcome = std::unexpected(client.error().message());
    } else {
        outcome = run_discogs_search(app, *client, token, search_id, filters, cancel);
    }
    if (!outcome) {
        search::emit_search_event(app, search_id, "done",
                                  base::Json{{"reason", "error"}, {"message", outcome.error()}});
    }
    if (auto registry = app.try_state<search::SearchRegistry>()) {
        registry->remove_search(search_id);
    }
}

std::expected<std::string, std::string> start_discogs_search(const framework::AppHandle& app,
                                                             search::SearchFilters filters, const std::string& user_id,
                                                             search::SearchRegistry& registry) {
    auto token = credentials::get_discogs_token(app.secrets(), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto search_id = search::make_search_id(app, "search-");
    if (!search_id) {
        return std::unexpected(search_id.error());
    }
    auto cancel = registry.register_search(*search_id);
    if (!cancel) {
        return std::unexpected(kCannotPrepare);
    }
    app.spawn([app, token = std::move(*token), id = *search_id, filters = std::move(filters),
               cancel = std::move(*cancel)] { run_discogs_search_task(app, token, id, filters, cancel); });
    return *search_id;
}

}  // namespace gs::discogs
