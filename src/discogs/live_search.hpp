#pragma once
// The live Discogs search: the database search page by page, each hit's
// release details, the detail filter and the version limit, streamed to the
// pages as "discogs-search" events ("status" after each page, "item" per
// card, one "done" with the reason the run ended).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/json_fwd.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_event.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::discogs {

// The query of the database search, in the order it is sent.
[[nodiscard]] http::QueryPairs build_search_params(const search::SearchFilters& filters);

// Replaces the value of the first pair with that key in place, or appends the pair.
void upsert_query_param(http::QueryPairs& pairs, std::string_view key, std::string_view value);

// What a run reaches Discogs through: the app (clock, sleeps, events), the
// client, the token, the API base every request goes to, and the run's
// cancel flag, which cuts the client's retry waits short.
struct DiscogsSession {
    const framework::AppHandle& app;
    const http::Client& client;
    std::string_view token;
    std::string_view api_base;
    const search::CancelFlag& cancel;
};

// One whole run. Success once the run has emitted its own "done"
// ("cancelled", "max_items", "tope_resultados", "end_pages"); the client's
// error text, with no "done" emitted, when a database search page fails.
// A run cancelled while a request waits to be retried ends "cancelled". The
// requests go to `discogs_api_base(app)`.
[[nodiscard]] std::expected<void, std::string> run_discogs_search(const framework::AppHandle& app,
                                                                  const http::Client& client, std::string_view token,
                                                                  std::string_view search_id,
                                                                  const search::SearchFilters& filters,
                                                                  const search::CancelFlag& cancel);

// The addresses of the details a run has already sent as cards.
using SentReleases = std::unordered_set<std::string>;

// Whether the run looks at a hit at all: one whose "type" is present and is
// neither "release" nor "master" (an artist, a label) is no record.
[[nodiscard]] bool is_record_hit(const base::Json& hit);

// One search hit: its details (or its main release), the detail filter, the
// version limit, then the card and its "item" event (raising `counters.found`); or
// dropped without any event. A release already in `sent` is dropped (a page
// may hold a master and its own main release); a sent one is added, and so is
// the main release of a master sent as itself. Details are only fetched from
// `resource_url` when it lies under the session's API base: the address comes
// from the answer, and the token must never travel to another host.
void process_candidate(const DiscogsSession& session, std::string_view search_id, const search::SearchFilters& filters,
                       const base::Json& hit, std::string_view resource_url, search::RunCounters& counters,
                       SentReleases& sent);

}  // namespace gs::discogs
