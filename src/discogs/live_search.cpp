/*
 * Runs a live search against the Discogs database and streams matching releases as events.
 * run_discogs_search builds the query once, changes only its page number, and hands each record
 * hit to process_candidate, which fetches details, filters them and emits a card. The counters and
 * the set of sent addresses belong to one run and are passed by reference, so limits and duplicate
 * checks span its pages. A failed search page ends the run, while a failed detail request costs at
 * most that hit. The cancel flag is checked before each page and each hit.
 */
#include "discogs/live_search.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "search/run.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"

namespace gs::discogs {

namespace {

using base::Json;

// At 50 hits a page, 200 pages hold 10,000 hits, one more than kMaxExamined, so a run over full
// pages ends with max_items on its last hit.
constexpr std::int64_t kMaxPages = 200;
constexpr std::int64_t kMaxExamined = 9'999;

// The formats the database search understands, normalised.
constexpr std::array<std::string_view, 8> kQueryFormats = {"vinyl", "cd",  "cassette", "file",
                                                           "cdr",   "dvd", "box set",  "all media"};

bool is_query_format(std::string_view format) {
    // Normalising serves the comparison only: " Vinyl " matches vinyl, but build_search_params
    // sends the text as it was given.
    const std::string normalised = base::to_lower(base::trim(format));
    return std::find(kQueryFormats.begin(), kQueryFormats.end(), normalised) != kQueryFormats.end();
}

bool has_key(const Json& value, std::string_view key) { return base::member(value, key) != nullptr; }

}  // namespace

http::QueryPairs build_search_params(const search::SearchFilters& filters) {
    // The page pair is present from the start, so later pages change it in place and the order of
    // the query stays the same.
    http::QueryPairs pairs = {{"per_page", "50"}, {"page", "1"}};
    if (filters.sort_by == "year" || filters.sort_by == "added") {
        pairs.emplace_back("sort", filters.sort_by);
        pairs.emplace_back("sort_order", "desc");
    }
    if (!filters.sin_anyo) {
        // Equal bounds give a single year, 1990; different ones a range, 1990-1995.
        if (filters.year_start == filters.year_end) {
            pairs.emplace_back("year", std::to_string(filters.year_start));
        } else {
            pairs.emplace_back("year", std::to_string(filters.year_start) + "-" + std::to_string(filters.year_end));
        }
    }
    if (filters.type_selected != "Todos") {
        pairs.emplace_back("type", filters.type_selected);
    }
    // A country is sent only when exactly one is selected; with two or more the query itself is
    // not narrowed by country.
    if (filters.countries_selected.size() == 1) {
        pairs.emplace_back("country", filters.countries_selected.front());
    }
    // A search for masters sends no format at all. Otherwise each known format becomes its own
    // pair under the same key, and unknown ones are left out of the query.
    if (filters.type_selected != "master") {
        for (const auto& format : filters.formats_selected) {
            if (is_query_format(format)) {
                pairs.emplace_back("format", format);
            }
        }
    }
    for (const auto& genre : filters.genres) {
        if (!base::is_blank(genre)) {
            pairs.emplace_back("genre", genre);
        }
    }
    for (const auto& style : filters.styles) {
        if (!base::is_blank(style)) {
            pairs.emplace_back("style", style);
        }
    }
    if (filters.not_on_label_only) {
        pairs.emplace_back("label", "Not On Label");
    }
    return pairs;
}

void upsert_query_param(http::QueryPairs& pairs, std::string_view key, std::string_view value) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
    if (it != pairs.end()) {
        it->second = value;
    } else {
        pairs.emplace_back(std::string(key), std::string(value));
    }
}

bool is_record_hit(const Json& hit) {
    const Json* type = base::member(hit, "type");
    if (type == nullptr) {
        return true;
    }
    // A type that is present but not a string is refused, unlike a missing one.
    return type->is_string() && (*type == "release" || *type == "master");
}

void process_candidate(const DiscogsSession& session, std::string_view search_id, const search::SearchFilters& filters,
                       const Json& hit, std::string_view resource_url, search::RunCounters& counters,
                       SentReleases& sent) {
    // The closing slash belongs to the check: without it, a longer host name that merely begins
    // with the base would match and receive the token.
    const std::string trusted_prefix = std::string(session.api_base) + "/";
    // Checking for duplicates before the fetch saves the request and its pacing pause.
    if (!resource_url.starts_with(trusted_prefix) || sent.contains(std::string(resource_url))) {
        return;
    }
    auto get = [&session](std::string_view url, const http::QueryPairs& query = {}) {
        return discogs_get_best_effort(session.app, session.client, url, session.token, query, session.cancel);
    };
    auto fetched = get(resource_url);
    if (!fetched) {
        return;
    }
    Json detail = std::move(*fetched);
    std::string detail_url(resource_url);
    // The main release a master's card stands for, fetched or not: its own
    // hit later in the run would be the same record.
    std::string main_url;

    // Details without community data, or with neither styles nor genres, are swapped for their
    // main release when they name one. If that second fetch fails, the run goes on with the first
    // details.
    if (!(has_key(detail, "community") && (has_key(detail, "styles") || has_key(detail, "genres")))) {
        if (auto main_release = value_as_i64(base::member(detail, "main_release"))) {
            main_url = std::string(session.api_base) + "/releases/" + std::to_string(*main_release);
            // This also catches a master that comes up again after its main release was sent in
            // its place, since only the release's address was stored then.
            if (sent.contains(main_url)) {
                return;
            }
            auto replacement = get(main_url);
            if (replacement) {
                detail = std::move(*replacement);
                detail_url = main_url;
            }
        }
    }

    // The view points into hit, which outlives this call, so no copy is needed.
    std::optional<std::string_view> fallback_thumb;
    if (const std::string* thumb = base::string_member(hit, "thumb")) {
        fallback_thumb = *thumb;
    }
    // Runs before the version lookup, so a release that fails the filter costs no further request.
    if (!passes_details(detail, filters, fallback_thumb)) {
        return;
    }

    if (filters.max_versions > 0) {
        auto set_version_count = [&detail](std::int64_t count) {
            if (detail.is_object()) {
                detail["version_count"] = count;
            }
        };
        if (auto master_id = value_as_i64(base::member(detail, "master_id"))) {
            // Only the total in pagination.items is wanted, so one entry per page keeps the answer
            // small.
            static const http::QueryPairs kOneVersion = {{"per_page", "1"}, {"page", "1"}};
            auto versions = get(std::string(session.api_base) + "/masters/" + std::to_string(*master_id) + "/versions",
                                kOneVersion);
            // With a limit of 3, a count of 3 stays and 5 is dropped. If the lookup fails, the
            // release is kept without a version_count; if the total is missing, it counts as 0 and
            // passes.
            if (versions) {
                const std::int64_t count = value_as_i64(base::member(*versions, {"pagination", "items"})).value_or(0);
                set_version_count(count);
                if (count > filters.max_versions) {
                    return;
                }
            }
        } else {
            set_version_count(1);
        }
    }

    const search::SearchCard card = build_card(hit, detail);
    // Only sent cards are remembered; a hit dropped earlier would be fetched again if it came
    // back. When the main release replaced the master, both inserts carry the same address and the
    // set keeps one.
    sent.insert(std::move(detail_url));
    if (!main_url.empty()) {
        sent.insert(std::move(main_url));
    }
    // Raised before the event, so the counters passed along already include this card.
    ++counters.found;
    search::emit_item(session.app, search_id, card, counters);
}

std::expected<void, std::string> run_discogs_search(const framework::AppHandle& app, const http::Client& client,
                                                    std::string_view token, std::string_view search_id,
                                                    const search::SearchFilters& filters,
                                                    const search::CancelFlag& cancel) {
    // The session holds only a view of this string, so it must stay alive, unchanged, until the
    // run ends.
    const std::string api_base = discogs_api_base(app);
    const DiscogsSession session{app, client, token, api_base, cancel};
    const std::string search_url = api_base + "/database/search";
    http::QueryPairs query = build_search_params(filters);
    search::RunCounters counters;
    SentReleases sent;
    auto done = [&](std::string_view reason) {
        search::emit_done(app, search_id, reason, counters);
        return std::expected<void, std::string>();
    };
    auto status = [&](std::int64_t page, std::int64_t total_pages) {
        search::emit_status(app, search_id, counters, Json{{"page", page}, {"total_pages", total_pages}});
    };

    auto first = discogs_get(app, client, search_url, token, query, cancel);
    if (!first) {
        // A cancelled wait comes back as an ordinary error, so the flag decides between a
        // "cancelled" end and a real failure.
        if (search::cancelled(cancel)) {
            return done("cancelled");
        }
        return std::unexpected(first.error());
    }
    // A missing page count is read as 1, and a count of 350 is cut to 200. A count of 0 skips the
    // loop and ends the run with end_pages.
    const std::int64_t total_pages =
        std::min(value_as_i64(base::member(*first, {"pagination", "pages"})).value_or(1), kMaxPages);
    // Sent before any hit is examined, so the pages learn the total early; page 1 gets a second
    // status once its hits are done.
    status(1, total_pages);

    for (std::int64_t page = 1; page <= total_pages; ++page) {
        if (search::cancelled(cancel)) {
            return done("cancelled");
        }
        upsert_query_param(query, "page", std::to_string(page));
        Json response;
        if (page == 1) {
            // The first answer was needed for the page count and is reused here instead of being
            // requested again.
            response = *first;
        } else {
            auto next = discogs_get(app, client, search_url, token, query, cancel);
            if (!next) {
                if (search::cancelled(cancel)) {
                    return done("cancelled");
                }
                return std::unexpected(next.error());
            }
            response = std::move(*next);
        }

        // Static so that the reference below has something lasting to bind to when the answer
        // holds no results array; such a page simply counts as empty.
        static const Json kNoHits = Json::array();
        const Json* results = base::member(response, "results");
        const Json& hits = results != nullptr && results->is_array() ? *results : kNoHits;
        for (const Json& hit : hits) {
            if (search::cancelled(cancel)) {
                return done("cancelled");
            }
            // Counts skipped hits too. The 10,000th hit is counted but not examined, so a
            // max_items end reports 10,000 processed.
            ++counters.processed;
            if (counters.processed > kMaxExamined) {
                return done("max_items");
            }
            const std::string* resource_url = base::string_member(hit, "resource_url");
            if (resource_url == nullptr || !is_record_hit(hit)) {
                continue;
            }
            process_candidate(session, search_id, filters, hit, *resource_url, counters, sent);
            // Checked after each candidate, so the run stops on the very card that reaches the
            // limit; 0 or less means no limit.
            if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
                return done("tope_resultados");
            }
        }
        status(page, total_pages);
    }
    return done("end_pages");
}

}  // namespace gs::discogs
