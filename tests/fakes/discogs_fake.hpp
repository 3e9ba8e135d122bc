#pragma once
// A loopback fake of the Discogs REST API.
//
// On top of the scripted server: the database search served page by page,
// releases and masters' version counts by id, recorded-shape fixtures, and
// Discogs's rate limit. Every answer carries the headers Discogs sends
// ("X-Discogs-Ratelimit" 60, "-Used", "-Remaining", counted per token in a
// rolling minute); by default on the steady clock and without refusing
// anything, or on a clock the test controls, with a 429 past the allowance
// as Discogs answers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "fakes/http_fake.hpp"
#include "search/search_filters.hpp"

namespace gs::fakes {

class DiscogsRateLimiter {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    explicit DiscogsRateLimiter(Clock clock, int allowance = 60,
                                std::chrono::nanoseconds window = std::chrono::seconds(60));

    struct Verdict {
        bool allowed = true;
        int used = 0;       // requests in the window, this one included
        int remaining = 0;  // allowance left after this one
    };
    // Counts one request of the token; refused requests are not counted.
    Verdict admit(const std::string& token);

    [[nodiscard]] int allowance() const { return allowance_; }
    [[nodiscard]] std::int64_t admitted() const;
    [[nodiscard]] std::int64_t refused() const;

private:
    Clock clock_;
    int allowance_;
    std::chrono::nanoseconds window_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::chrono::nanoseconds>> recent_;
    std::int64_t admitted_ = 0;
    std::int64_t refused_ = 0;
};

// Filters with every criterion off and the years 1990 to 1999, which the
// fake's releases (1995) pass.
[[nodiscard]] search::SearchFilters open_search_filters();

class DiscogsFake : public HttpFake {
public:
    DiscogsFake();
    explicit DiscogsFake(int port);

    // "/database/search" answers the page named by its "page" pair (1-based)
    // with "pagination"."pages" = `pages_reported` (default: the page count).
    void serve_search(std::vector<std::vector<base::Json>> pages, std::optional<std::int64_t> pages_reported = {});
    // "/releases/{id}".
    void serve_release(std::int64_t id, base::Json release);
    // "/masters/{id}/versions" with "pagination"."items" = count.
    void serve_versions(std::int64_t master_id, std::int64_t count);
    // The rate-limit headers counted by `limiter`; requests past its
    // allowance are answered all the same, with nothing remaining.
    void count_rate(std::shared_ptr<DiscogsRateLimiter> limiter);
    // Every request passes the limiter first; 429 (without retry-after) past it.
    void limit_rate(std::shared_ptr<DiscogsRateLimiter> limiter);
    // Sees every request inside the rate limit, before its route (see
    // `HttpFake::middleware`); its answers carry the headers too, unless they
    // set their own.
    void middleware(FakeMiddleware middleware);

    // "/users/{seller}/inventory": `items` listings, 100 a page, the one at
    // 0-based index i made by `listing(i)` (default: `inventory_listing`);
    // "pagination"."pages" = the page count unless `pages_reported` says
    // otherwise. A page past the end answers no listings.
    void serve_inventory(const std::string& seller, std::int64_t items,
                         std::function<base::Json(std::int64_t index)> listing = {},
                         std::optional<std::int64_t> pages_reported = {});

    // One listing in the shape Discogs answers, for the release `release_id`.
    [[nodiscard]] static base::Json listing(std::int64_t listing_id, std::int64_t release_id,
                                            std::optional<double> price = 12.5);
    // The default inventory's listing i: listing id 700000 + i; of every
    // four, three are releases of the catalog seed (ids 1 to 14 in turn) and
    // one a release outside it (900000 + i).
    [[nodiscard]] static base::Json inventory_listing(std::int64_t index);

    // "/masters/{id}".
    void serve_master(std::int64_t id, base::Json master);

    // A database search hit pointing at this fake's release: "title" is
    // "Artist {id} - Title {id}", with the hit's own "community".
    [[nodiscard]] base::Json hit(std::int64_t release_id) const;
    // A master's hit, as a search without a type mixes it among the releases.
    [[nodiscard]] base::Json master_hit(std::int64_t master_id) const;
    // An artist's or a label's hit: an address, a title, a uri, a null thumb
    // and nothing of a record.
    [[nodiscard]] base::Json artist_hit(std::int64_t artist_id, const std::string& name) const;
    [[nodiscard]] base::Json label_hit(std::int64_t label_id, const std::string& name) const;

    // A master in the shape Discogs answers: "artists" with their joins and
    // "main_release", no "artists_sort" and no "community".
    [[nodiscard]] static base::Json master(std::int64_t id, std::int64_t main_release);

    // A release in the shape Discogs answers (artists, labels, formats,
    // community, images, videos, tracklist...), about 4 KB of JSON.
    [[nodiscard]] static base::Json release(std::int64_t id);

private:
    struct RateLimit {
        std::mutex mutex;
        std::shared_ptr<DiscogsRateLimiter> limiter;
        bool refuse = false;
        FakeMiddleware inner;
    };
    void limit_rate(std::shared_ptr<DiscogsRateLimiter> limiter, bool refuse);

    std::shared_ptr<RateLimit> rate_ = std::make_shared<RateLimit>();
};

}  // namespace gs::fakes
