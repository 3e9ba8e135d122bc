#pragma once
// Catalog candidates proposed by the catalog server for a search's filters,
// one page at a time: the request, its retries and the reading of the answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "catalog/catalog_server_client.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_filters.hpp"

namespace gs::catalog {

// One catalog release proposed by the server.
struct HybridCatalogCandidate {
    std::int64_t release_id = 0;
    std::optional<std::int64_t> master_id;  // read, never used
    std::string title;
    std::string artist;
    std::optional<std::int64_t> year;
    std::string country;
    std::string uri;
    std::string thumb;

    // An object (unknown keys skipped, a repeated key refused) or an array of
    // the eight values in field order; the reader's text on failure.
    [[nodiscard]] static std::expected<HybridCatalogCandidate, std::string> deserialize(const base::OrderedJson& value);

    friend bool operator==(const HybridCatalogCandidate&, const HybridCatalogCandidate&) = default;
};

struct RemoteCatalogPage {
    std::vector<HybridCatalogCandidate> items;
    std::int64_t total = 0;  // the answer's integer "total", else the number of items
    bool has_more = false;   // only a JSON true
};

// The candidates path with its query: "/catalog/candidates?offset=0&limit=500".
[[nodiscard]] std::string candidates_path(std::int64_t offset, std::int64_t limit);

// The text of a failed send on attempt `attempt` (1 to 3).
[[nodiscard]] std::string sending_failure_text(const http::Error& error, int attempt);

// A 2xx answer's body read into a page, or the reading failure's text.
[[nodiscard]] std::expected<RemoteCatalogPage, std::string> read_candidates_page(
    std::expected<std::string_view, http::Error> body);

// A page that could not be had: the text shown to the user, and the HTTP
// status of the server's answer (none when no answer arrived).
struct RemoteCandidatesFailure {
    std::string text;
    std::optional<int> status;
};

// One page of candidates: at most three sends (the waits, 1.2 s and 2.4 s, go
// through the application's sleeper); an HTTP answer is never retried.
[[nodiscard]] std::expected<RemoteCatalogPage, RemoteCandidatesFailure> fetch_remote_catalog_candidates(
    const framework::AppHandle& app, const CatalogServerClient& server, std::string_view token,
    const search::SearchFilters& filters, std::int64_t offset, std::int64_t limit);

}  // namespace gs::catalog
