#include "search/search_start.hpp"

#include <chrono>

#include "http/http_client.hpp"
#include "search/live_search.hpp"
#include "search/search_event.hpp"
#include "search/search_id.hpp"
#include "shell/credentials/credential_store.hpp"

namespace gs::search {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda";
constexpr const char* kUserAgent = "GrooveseekDesktop/0.1";
constexpr auto kRequestTimeout = std::chrono::seconds(20);

}  // namespace

void run_discogs_search_task(const framework::AppHandle& app, const std::string& token, const std::string& search_id,
                             const SearchFilters& filters, const CancelFlag& cancel) {
    std::expected<void, std::string> outcome;
    auto client = http::Client::build({.user_agent = kUserAgent, .timeout = kRequestTimeout});
    if (!client) {
        outcome = std::unexpected(client.error().message());
    } else {
        outcome = run_discogs_search(app, *client, token, search_id, filters, cancel);
    }
    if (!outcome) {
        emit_search_event(app, search_id, "done", base::Json{{"reason", "error"}, {"message", outcome.error()}});
    }
    if (auto registry = app.try_state<SearchRegistry>()) {
        registry->remove_search(search_id);
    }
}

std::expected<std::string, std::string> spawn_search(
    const framework::AppHandle& app, std::string_view prefix, SearchRegistry& registry, std::string_view cannot_prepare,
    std::function<void(const std::string& search_id, const CancelFlag& cancel)> task) {
    auto search_id = make_search_id(app, prefix);
    if (!search_id) {
        return std::unexpected(search_id.error());
    }
    auto cancel = registry.register_search(*search_id);
    if (!cancel) {
        return std::unexpected(std::string(cannot_prepare));
    }
    app.spawn([id = *search_id, cancel = std::move(*cancel), task = std::move(task)] { task(id, cancel); });
    return *search_id;
}

std::expected<std::string, std::string> start_discogs_search(const framework::AppHandle& app, SearchFilters filters,
                                                             const std::string& user_id, SearchRegistry& registry) {
    auto token = shell::credentials::get_discogs_token(app.secrets(), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto search_id = make_search_id(app, "search-");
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

}  // namespace gs::search
