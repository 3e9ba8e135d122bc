/*
 * Answers requests with Discogs-shaped JSON for tests. The constructor installs one middleware on
 * the HTTP fake, so a request is first counted by the rate limiter, then goes to the optional
 * inner middleware or to its route, and last gets the rate-limit headers. The serve_ methods
 * register routes, while the JSON builders such as hit, listing, master and release register
 * nothing; a test hands their result to a serve_ method. The limiter, the refuse flag and the
 * inner middleware sit in one mutex-guarded struct shared with the installed lambda, so they can
 * be replaced between requests.
 */
#include "fakes/discogs_fake.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "base/unicode.hpp"

namespace gs::fakes {

using base::Json;

namespace {

constexpr std::int64_t kPerPage = 100;  // listings per inventory page

}  // namespace

// Fields not assigned here keep the defaults of SearchFilters, so a change to those defaults also
// changes what these filters let through.
search::SearchFilters open_search_filters() {
    search::SearchFilters filters;
    filters.year_start = 1990;
    filters.year_end = 1999;
    filters.type_selected = "Todos";
    filters.youtube_status = "Todos";
    filters.sort_by = "relevance";
    return filters;
}

DiscogsRateLimiter::DiscogsRateLimiter(Clock clock, int allowance, std::chrono::nanoseconds window)
    : clock_(std::move(clock)), allowance_(allowance), window_(window) {}

// Keeps the times of the admitted requests per token and decides by how many still lie in the
// window. All of it runs under one lock, so two concurrent requests can't both take the last
// place. With an allowance of 60, the first request gets used 1 and remaining 59, the sixtieth
// used 60 and remaining 0, and the next is refused with used 60.
DiscogsRateLimiter::Verdict DiscogsRateLimiter::admit(const std::string& token) {
    std::lock_guard lock(mutex_);
    // Read with the mutex held, so a clock supplied by a test must not call back into this
    // limiter: std::mutex is not recursive.
    const auto now = clock_();
    auto& recent = recent_[token];
    // The bound is inclusive: with a 60 s window, a request admitted at 0 s still counts at 59 s
    // and is dropped at exactly 60 s.
    std::erase_if(recent, [&](std::chrono::nanoseconds at) { return at <= now - window_; });
    Verdict verdict;
    // Refusal returns before the time is stored, so a client that keeps retrying does not push
    // back the moment at which its token is admitted again.
    if (static_cast<int>(recent.size()) >= allowance_) {
        ++refused_;
        verdict.allowed = false;
        verdict.used = static_cast<int>(recent.size());
        verdict.remaining = 0;
        return verdict;
    }
    recent.push_back(now);
    ++admitted_;
    // Taken after the push, so this request is included. The check above guarantees at least one
    // free place, which keeps remaining from going below zero.
    verdict.used = static_cast<int>(recent.size());
    verdict.remaining = allowance_ - verdict.used;
    return verdict;
}

// A running total over all tokens; times that leave the window do not lower it.
std::int64_t DiscogsRateLimiter::admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
}

// Counts verdicts, not 429 answers: under count_rate a request past the allowance raises this
// number although it is still answered.
std::int64_t DiscogsRateLimiter::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

// The handler owns the pages and picks one per request. Pages of 50, 50 and 20 hits report 120
// items on each page, and page 3 returns the last 20. The reported per_page stays 50 whatever the
// real page sizes are.
void DiscogsFake::serve_search(std::vector<std::vector<Json>> pages, std::optional<std::int64_t> pages_reported) {
    // Must be computed before the lambda below moves pages away, or the default count would be
    // read from a moved-from vector.
    const auto reported = pages_reported.value_or(static_cast<std::int64_t>(pages.size()));
    route("/database/search", [pages = std::move(pages), reported](const FakeRequest& request) {
        const std::int64_t page = std::stoll(request.param("page").value_or("1"));
        Json results = Json::array();
        // A page outside the range is not an error: the answer echoes the page number with an
        // empty results array. This is what a client meets when pages_reported promises more pages
        // than were supplied.
        if (page >= 1 && page <= static_cast<std::int64_t>(pages.size())) {
            results = pages[static_cast<std::size_t>(page - 1)];
        }
        std::int64_t items = 0;
        for (const auto& each : pages) {
            items += static_cast<std::int64_t>(each.size());
        }
        return FakeAnswer::json(
            {{"pagination", {{"page", page}, {"pages", reported}, {"per_page", 50}, {"items", items}}},
             {"results", results}});
    });
}

// The id only forms the path; the body is sent as given, so an id inside the release that should
// match must be set by the caller.
void DiscogsFake::serve_release(std::int64_t id, Json release) {
    answer("/releases/" + std::to_string(id), FakeAnswer::json(release));
}

// Models a request for one version per page, where the number of pages equals the number of
// versions. The versions array is empty, so a caller can learn the count only from the pagination.
void DiscogsFake::serve_versions(std::int64_t master_id, std::int64_t count) {
    answer("/masters/" + std::to_string(master_id) + "/versions",
           FakeAnswer::json({{"pagination", {{"page", 1}, {"pages", count}, {"per_page", 1}, {"items", count}}},
                             {"versions", Json::array()}}));
}

DiscogsFake::DiscogsFake() : DiscogsFake(0) {}

DiscogsFake::DiscogsFake(int port) : HttpFake({}, port) {
    const auto start = std::chrono::steady_clock::now();
    // The default clock measures from construction, so it starts near zero. The window's lower
    // bound is then negative for the first minute, which simply means that nothing expires yet.
    rate_->limiter = std::make_shared<DiscogsRateLimiter>([start] { return std::chrono::steady_clock::now() - start; });
    // The qualified call matters: DiscogsFake::middleware hides the base method and would store
    // this lambda as its own inner middleware. Capturing the shared state instead of this keeps
    // that state alive for as long as the lambda exists.
    HttpFake::middleware([rate = rate_](const FakeRequest& request, const FakeHandler& route) {
        std::shared_ptr<DiscogsRateLimiter> limiter;
        bool refuse = false;
        FakeMiddleware inner;
        {
            // Takes a consistent copy of the three settings and releases the lock before anything
            // else runs. Handlers may therefore call limit_rate or middleware themselves without
            // deadlock, and a limiter replaced meanwhile stays alive until this request is done.
            std::lock_guard lock(rate->mutex);
            limiter = rate->limiter;
            refuse = rate->refuse;
            inner = rate->inner;
        }
        // Requests without an Authorization header share one count under the empty token.
        // Admission comes before the handler, so a request is counted whatever its answer turns
        // out to be.
        auto verdict = limiter->admit(request.header("Authorization").value_or(""));
        FakeAnswer answer;
        // With refuse off, a request over the allowance still reaches its handler; only the
        // headers then show that nothing remains.
        if (verdict.allowed || !refuse) {
            answer = inner ? inner(request, route) : route(request);
        } else {
            answer = FakeAnswer::json({{"message", "You are making requests too quickly."}}, 429);
        }
        // Header names are compared without regard to case. A single matching header suppresses
        // all three below, so an answer that sets its own must supply the complete set it wants
        // the client to see.
        const bool own = std::ranges::any_of(answer.headers, [](const auto& header) {
            return base::to_ascii_lower(header.first).starts_with("x-discogs-ratelimit");
        });
        // Applies to the 429 as well, which then reports used equal to the allowance and remaining
        // 0.
        if (!own) {
            answer.header("X-Discogs-Ratelimit", std::to_string(limiter->allowance()))
                .header("X-Discogs-Ratelimit-Used", std::to_string(verdict.used))
                .header("X-Discogs-Ratelimit-Remaining", std::to_string(verdict.remaining));
        }
        return answer;
    });
}

// Swaps both settings under one lock, so no request sees the new limiter with the old refuse flag.
// The limiter must not be null, because the middleware dereferences it on each request. Counting
// goes on from whatever the given limiter already holds.
void DiscogsFake::limit_rate(std::shared_ptr<DiscogsRateLimiter> limiter, bool refuse) {
    std::lock_guard lock(rate_->mutex);
    rate_->limiter = std::move(limiter);
    rate_->refuse = refuse;
}

void DiscogsFake::count_rate(std::shared_ptr<DiscogsRateLimiter> limiter) { limit_rate(std::move(limiter), false); }

void DiscogsFake::limit_rate(std::shared_ptr<DiscogsRateLimiter> limiter) { limit_rate(std::move(limiter), true); }

// Replaces the previous inner middleware rather than chaining to it; an empty function restores
// direct routing.
void DiscogsFake::middleware(FakeMiddleware middleware) {
    std::lock_guard lock(rate_->mutex);
    rate_->inner = std::move(middleware);
}

// Listings are made anew for each request, so the listing function must give the same result for
// the same index if repeated reads of a page are to agree. pages_reported changes only the number
// announced, not which listings are served.
void DiscogsFake::serve_inventory(const std::string& seller, std::int64_t items,
                                  std::function<Json(std::int64_t)> listing, std::optional<std::int64_t> pages_reported) {
    if (!listing) {
        listing = inventory_listing;
    }
    // Rounds up: 250 items give 349 / 100 = 3 pages, 200 give 299 / 100 = 2, and 0 give 0.
    const std::int64_t pages = pages_reported.value_or((items + kPerPage - 1) / kPerPage);
    route("/users/" + seller + "/inventory", [items, listing, pages](const FakeRequest& request) {
        std::int64_t page = 1;
        try {
            page = std::stoll(request.param("page").value_or("1"));
        } catch (const std::exception&) {
            return FakeAnswer::json({{"message", "bad page"}}, 400);
        }
        Json listings = Json::array();
        // With 250 items, page 3 covers indexes 200 to 249 and page 4 starts at 300, so it yields
        // nothing. The page >= 1 test is needed because page 0 would otherwise run from -100 to -1
        // and ask for negative indexes.
        for (std::int64_t i = (page - 1) * kPerPage; page >= 1 && i < std::min(items, page * kPerPage); ++i) {
            listings.push_back(listing(i));
        }
        return FakeAnswer::json(
            {{"pagination", {{"page", page}, {"pages", pages}, {"per_page", kPerPage}, {"items", items}}},
             {"listings", listings}});
    });
}

// Without a price the "price" field is JSON null, while "original_price" stays at 12.50 whatever
// is passed. The seller is always "shop", even when serve_inventory is registered under another
// name.
Json DiscogsFake::listing(std::int64_t listing_id, std::int64_t release_id, std::optional<double> price) {
    const std::string lid = std::to_string(listing_id);
    const std::string rid = std::to_string(release_id);
    return {
        {"id", listing_id},
        {"resource_url", "https://api.discogs.com/marketplace/listings/" + lid},
        {"uri", "https://www.discogs.com/sell/item/" + lid},
        {"status", "For Sale"},
        {"condition", "Very Good Plus (VG+)"},
        {"sleeve_condition", "Very Good (VG)"},
        {"comments", "Light marks, plays fine."},
        {"ships_from", "Germany"},
        {"posted", "2024-03-01T10:00:00-08:00"},
        {"allow_offers", true},
        {"audio", false},
        {"price", price ? Json{{"value", *price}, {"currency", "EUR"}} : Json(nullptr)},
        {"original_price", {{"curr_abbr", "EUR"}, {"curr_id", 3}, {"formatted", "€12.50"}, {"value", 12.5}}},
        {"shipping_price", {{"currency", "EUR"}, {"value", 4.0}}},
        {"seller", {{"id", 42}, {"username", "shop"}, {"resource_url", "https://api.discogs.com/users/shop"}}},
        {"release",
         {{"id", release_id},
          {"description", "Artist " + rid + " - Title " + rid + " (LP, Album)"},
          {"artist", "Artist " + rid},
          {"title", "Title " + rid},
          {"format", "LP, Album"},
          {"year", 1995},
          {"catalog_number", "CAT" + rid},
          {"resource_url", "https://api.discogs.com/releases/" + rid},
          {"thumbnail", "https://i.discogs.com/listing/" + rid + ".jpeg"},
          {"stats", {{"community", {{"in_wantlist", 10}, {"in_collection", 20}}}}}}},
    };
}

Json DiscogsFake::inventory_listing(std::int64_t index) {
    // Subtracting index / 4 skips the places taken by outside releases, so the catalog ids run
    // without gaps. Indexes 0, 1, 2 give 1, 2, 3; index 3 gives 900003; index 4 gives 1 + (4 - 1)
    // % 14 = 4. Index 17 reaches 14 and index 18 wraps to 1.
    const std::int64_t release_id = index % 4 == 3 ? 900000 + index : 1 + (index - index / 4) % 14;
    // Prices rise by one from 5.0 at index 0 to 44.0 at index 39, then start over at index 40.
    return listing(700000 + index, release_id, 5.0 + static_cast<double>(index % 40));
}

// Not static, unlike release, because its API links use base() and so lead back to this fake.
// Those links need serve_release or serve_master to be answered with a fixture. The master id is
// the release id plus 1,000,000, as in release: hit 7 names master 1000007.
Json DiscogsFake::hit(std::int64_t release_id) const {
    const std::string id = std::to_string(release_id);
    return {
        {"id", release_id},
        {"type", "release"},
        {"master_id", release_id + 1'000'000},
        {"master_url", base() + "/masters/" + std::to_string(release_id + 1'000'000)},
        {"uri", "/release/" + id + "-Artist-Title"},
        {"title", "Artist " + id + " - Title " + id},
        {"thumb", "https://i.discogs.com/thumb/" + id + ".jpeg"},
        {"cover_image", "https://i.discogs.com/cover/" + id + ".jpeg"},
        {"resource_url", base() + "/releases/" + id},
        {"country", "Germany"},
        {"year", "1995"},
        {"format", {"Vinyl", "12\"", "33 ⅓ RPM"}},
        {"label", {"Tresor", "Tresor Records"}},
        {"genre", {"Electronic"}},
        {"style", {"Techno", "Minimal"}},
        {"barcode", Json::array()},
        {"catno", "TRESOR" + id},
        {"community", {{"want", 120}, {"have", 340}}},
        {"format_quantity", 1},
    };
}

void DiscogsFake::serve_master(std::int64_t id, Json master) {
    answer("/masters/" + std::to_string(id), FakeAnswer::json(master));
}

// "id" and "master_id" are equal here, so "type" is what tells this hit from a release's. The "m"
// in the image paths and the different community counts keep it distinguishable from hit() with
// the same id.
Json DiscogsFake::master_hit(std::int64_t master_id) const {
    const std::string id = std::to_string(master_id);
    return {
        {"id", master_id},
        {"type", "master"},
        {"master_id", master_id},
        {"master_url", base() + "/masters/" + id},
        {"uri", "/master/" + id + "-Master-Artist-Master-Title"},
        {"title", "Master Artist " + id + " - Master Title " + id},
        {"thumb", "https://i.discogs.com/thumb/m" + id + ".jpeg"},
        {"cover_image", "https://i.discogs.com/cover/m" + id + ".jpeg"},
        {"resource_url", base() + "/masters/" + id},
        {"country", "Germany"},
        {"year", "1995"},
        {"format", {"Vinyl", "LP", "Album"}},
        {"label", {"Tresor"}},
        {"genre", {"Electronic"}},
        {"style", {"Techno"}},
        {"barcode", Json::array()},
        {"catno", "TRESOR" + id},
        {"community", {{"want", 77}, {"have", 210}}},
    };
}

// The name goes into "uri" exactly as given, without escaping or replacing spaces.
Json DiscogsFake::artist_hit(std::int64_t artist_id, const std::string& name) const {
    const std::string id = std::to_string(artist_id);
    return {{"id", artist_id},
            {"type", "artist"},
            {"resource_url", base() + "/artists/" + id},
            {"title", name},
            {"uri", "/artist/" + id + "-" + name},
            {"thumb", nullptr},
            {"cover_image", ""}};
}

// "thumb" is an empty string here but null in artist_hit, so code reading both kinds of hit meets
// both forms of a missing image.
Json DiscogsFake::label_hit(std::int64_t label_id, const std::string& name) const {
    const std::string id = std::to_string(label_id);
    return {{"id", label_id},
            {"type", "label"},
            {"resource_url", base() + "/labels/" + id},
            {"title", name},
            {"uri", "/label/" + id + "-" + name},
            {"thumb", ""},
            {"cover_image", ""}};
}

Json DiscogsFake::master(std::int64_t id, std::int64_t main_release) {
    const std::string sid = std::to_string(id);
    // "join" is the text between this artist and the next, so the last artist has an empty one.
    // For master 5 the credits read "Master Artist 5 & Guest 5", with artist ids 3005 and 4005.
    const auto artist = [](const std::string& name, const char* join, std::int64_t artist_id) {
        return Json{{"name", name},
                    {"anv", ""},
                    {"join", join},
                    {"role", ""},
                    {"tracks", ""},
                    {"id", artist_id},
                    {"resource_url", "https://api.discogs.com/artists/" + std::to_string(artist_id)}};
    };
    return {
        {"id", id},
        {"main_release", main_release},
        {"main_release_url", "https://api.discogs.com/releases/" + std::to_string(main_release)},
        {"most_recent_release", main_release + 1},
        {"versions_url", "https://api.discogs.com/masters/" + sid + "/versions"},
        {"resource_url", "https://api.discogs.com/masters/" + sid},
        {"uri", "https://www.discogs.com/master/" + sid + "-Master-Title"},
        {"title", "Master Title " + sid},
        {"artists", {artist("Master Artist " + sid, "&", 3000 + id), artist("Guest " + sid, "", 4000 + id)}},
        {"year", 1995},
        {"genres", {"Electronic"}},
        {"styles", {"Techno"}},
        {"num_for_sale", 12},
        {"lowest_price", 9.99},
        {"data_quality", "Correct"},
        {"images",
         {{{"type", "primary"},
           {"uri", ""},
           {"resource_url", ""},
           {"uri150", ""},
           {"width", 600},
           {"height", 600}}}},
        {"tracklist", {{{"position", "A"}, {"type_", "track"}, {"title", "Side A"}, {"duration", ""}}}},
        {"videos", Json::array()},
    };
}

// Related ids are derived from the release id by fixed offsets: release 7 has artist 1007,
// producer 5007 and master 1000007. Its links name the public Discogs hosts, not this fake, so a
// client that follows them instead of building paths on base() leaves the loopback server.
Json DiscogsFake::release(std::int64_t id) {
    const std::string sid = std::to_string(id);
    Json tracklist = Json::array();
    // Two tracks on each side, so code that groups by the letter of the position has more than one
    // group to handle.
    for (const char* position : {"A1", "A2", "B1", "B2"}) {
        tracklist.push_back({{"position", position},
                             {"type_", "track"},
                             {"title", std::string("Track ") + position},
                             {"duration", "6:12"}});
    }
    return {
        {"id", id},
        {"status", "Accepted"},
        {"year", 1995},
        {"resource_url", "https://api.discogs.com/releases/" + sid},
        {"uri", "https://www.discogs.com/release/" + sid + "-Artist-Title"},
        {"artists",
         {{{"name", "Artist " + sid},
           {"anv", ""},
           {"join", ""},
           {"role", ""},
           {"tracks", ""},
           {"id", 1000 + id},
           {"resource_url", "https://api.discogs.com/artists/" + std::to_string(1000 + id)}}}},
        {"artists_sort", "Artist " + sid},
        {"labels",
         {{{"name", "Tresor"},
           {"catno", "TRESOR" + sid},
           {"entity_type", "1"},
           {"entity_type_name", "Label"},
           {"id", 32},
           {"resource_url", "https://api.discogs.com/labels/32"}}}},
        {"series", Json::array()},
        {"companies",
         {{{"name", "Dubplates & Mastering"},
           {"catno", ""},
           {"entity_type", "29"},
           {"entity_type_name", "Mastered At"},
           {"id", 266},
           {"resource_url", "https://api.discogs.com/labels/266"}}}},
        {"formats", {{{"name", "Vinyl"}, {"qty", "1"}, {"descriptions", {"12\"", "33 ⅓ RPM", "EP"}}}}},
        {"data_quality", "Correct"},
        {"community",
         {{"have", 340},
          {"want", 120},
          {"rating", {{"count", 55}, {"average", 4.31}}},
          {"submitter", {{"username", "someone"}, {"resource_url", "https://api.discogs.com/users/someone"}}},
          {"contributors", {{{"username", "someone"}, {"resource_url", "https://api.discogs.com/users/someone"}}}},
          {"data_quality", "Correct"},
          {"status", "Accepted"}}},
        {"format_quantity", 1},
        {"date_added", "2003-04-12T10:11:12-07:00"},
        {"date_changed", "2021-09-01T03:04:05-07:00"},
        {"num_for_sale", 7},
        {"lowest_price", 18.5},
        {"master_id", id + 1'000'000},
        {"master_url", "https://api.discogs.com/masters/" + std::to_string(id + 1'000'000)},
        {"title", "Title " + sid},
        {"country", "Germany"},
        {"released", "1995"},
        {"notes", "Recorded and mixed in Berlin. Mastered at D&M. Limited pressing of 1000 copies."},
        {"released_formatted", "1995"},
        {"identifiers",
         {{{"type", "Matrix / Runout"}, {"value", "TRESOR" + sid + " A"}, {"description", "Side A"}},
          {{"type", "Matrix / Runout"}, {"value", "TRESOR" + sid + " B"}, {"description", "Side B"}}}},
        {"videos",
         {{{"uri", "https://www.youtube.com/watch?v=abcdefghij" + sid},
           {"title", "Artist - Track A1"},
           {"description", "Artist - Track A1"},
           {"duration", 372},
           {"embed", true}}}},
        {"genres", {"Electronic"}},
        {"styles", {"Techno", "Minimal"}},
        {"tracklist", tracklist},
        {"extraartists",
         {{{"name", "Producer " + sid},
           {"anv", ""},
           {"join", ""},
           {"role", "Producer"},
           {"tracks", ""},
           {"id", 5000 + id},
           {"resource_url", "https://api.discogs.com/artists/" + std::to_string(5000 + id)}}}},
        {"images",
         {{{"type", "primary"},
           {"uri", "https://i.discogs.com/images/" + sid + ".jpeg"},
           {"resource_url", "https://i.discogs.com/images/" + sid + ".jpeg"},
           {"uri150", "https://i.discogs.com/images/150/" + sid + ".jpeg"},
           {"width", 600},
           {"height", 600}},
          {{"type", "secondary"},
           {"uri", "https://i.discogs.com/images/" + sid + "-b.jpeg"},
           {"resource_url", "https://i.discogs.com/images/" + sid + "-b.jpeg"},
           {"uri150", "https://i.discogs.com/images/150/" + sid + "-b.jpeg"},
           {"width", 600},
           {"height", 600}}}},
        {"thumb", "https://i.discogs.com/thumb/" + sid + ".jpeg"},
        {"estimated_weight", 230},
        {"blocked_from_sale", false},
    };
}

}  // namespace gs::fakes
