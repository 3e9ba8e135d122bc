/*
 * Serves candidate pages by offset and seller releases by id, under an optional path prefix.
 * Candidate requests go to respond, which logs each one, then tries queued answers, the method,
 * the bearer token and the paging parameters in that order before it looks up a page. Setters
 * replace their part of the state under state_mutex_. The by-ids route is added by
 * serve_seller_releases and bypasses the log, the queue and the token check.
 */
#include "fakes/catalog_server_fake.hpp"

#include <charconv>

namespace gs::fakes {

namespace {

using base::Json;

// The whole text must be a decimal integer that fits 64 bits: "-5" reads as -5, while "12x", "+5"
// and an empty value give nullopt, the same as a missing parameter.
std::optional<std::int64_t> integer_param(const FakeRequest& request, std::string_view name) {
    const auto text = request.param(name);
    if (!text) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CatalogServerFake::CatalogServerFake(std::string prefix) : prefix_(std::move(prefix)) {
    route(prefix_ + "/catalog/candidates", [this](const FakeRequest& request) { return respond(request); });
}

void CatalogServerFake::serve_pages(std::map<std::int64_t, CandidatePage> pages) {
    std::lock_guard lock(state_mutex_);
    pages_ = std::move(pages);
}

// Five candidates with page_size 2 and stride 10 become pages at offsets 0, 10 and 20 holding 2, 2
// and 1 items, each with total 5, and has_more false on the last. page_size must be above zero or
// the loop never advances. With no candidates no page is stored, and respond falls back to its
// empty answer.
void CatalogServerFake::serve_candidates(std::vector<Json> candidates, std::size_t page_size, std::int64_t stride) {
    std::map<std::int64_t, CandidatePage> pages;
    const auto count = static_cast<std::int64_t>(candidates.size());
    for (std::size_t first = 0, k = 0; first < candidates.size(); first += page_size, ++k) {
        CandidatePage page;
        const std::size_t last = std::min(candidates.size(), first + page_size);
        for (std::size_t i = first; i < last; ++i) {
            page.items.push_back(candidates[i]);
        }
        page.total = count;
        page.has_more = last < candidates.size();
        pages[static_cast<std::int64_t>(k) * stride] = std::move(page);
    }
    serve_pages(std::move(pages));
}

void CatalogServerFake::accept_tokens(std::set<std::string> tokens) {
    std::lock_guard lock(state_mutex_);
    accepted_ = std::move(tokens);
}

void CatalogServerFake::queue_answers(std::vector<FakeAnswer> answers) {
    std::lock_guard lock(state_mutex_);
    queued_ = std::move(answers);
    // Starting over at zero discards whatever was left of the previous queue.
    next_queued_ = 0;
}

std::vector<CandidateRequest> CatalogServerFake::candidate_requests() const {
    std::lock_guard lock(state_mutex_);
    return log_;
}

FakeAnswer CatalogServerFake::respond(const FakeRequest& request) {
    std::lock_guard lock(state_mutex_);
    CandidateRequest logged{.target = request.target,
                            .offset = integer_param(request, "offset"),
                            .limit = integer_param(request, "limit"),
                            .authorization = request.header("Authorization"),
                            .content_type = request.header("Content-Type"),
                            .user_agent = request.header("User-Agent"),
                            .body = request.body};
    // Logged before any check, so refused requests and those given queued answers show up too.
    log_.push_back(logged);
    // Queued answers skip the method and token checks; once they run out, requests reach the pages
    // again.
    if (next_queued_ < queued_.size()) {
        return queued_[next_queued_++];
    }
    if (request.method != "POST") {
        return FakeAnswer::json(Json{{"detail", "method not allowed"}}, 405);
    }
    if (!accepted_.empty()) {
        const std::string bearer = logged.authorization.value_or("");
        // The prefix test comes first, which keeps substr(7) within the string; a missing header
        // reads as empty and gets 401.
        if (!bearer.starts_with("Bearer ") || !accepted_.contains(bearer.substr(7))) {
            return FakeAnswer::json(Json{{"detail", "token expired"}}, 401);
        }
    }
    // The limit has to be present but does not cut the page, whose size was fixed when it was
    // stored.
    if (!logged.offset || !logged.limit) {
        return FakeAnswer::json(Json{{"detail", "offset and limit required"}}, 422);
    }
    Json body = Json::object();
    auto it = pages_.find(*logged.offset);
    const CandidatePage page =
        it != pages_.end() ? it->second : CandidatePage{.items = Json::array(), .total = 0, .has_more = false};
    body["items"] = page.items;
    if (!page.total.is_null()) {
        body["total"] = page.total;
    }
    if (!page.has_more.is_null()) {
        body["has_more"] = page.has_more;
    }
    return FakeAnswer::json(body);
}

void CatalogServerFake::serve_seller_releases(std::map<std::int64_t, Json> releases) {
    {
        std::lock_guard lock(state_mutex_);
        seller_releases_ = std::move(releases);
    }
    route(prefix_ + "/catalog/releases/by-ids", [this](const FakeRequest& request) {
        auto body = base::parse(request.body);
        // Indexing comes after is_object because a string key on an array or number throws; a
        // missing key yields null and is refused too.
        if (request.method != "POST" || !body || !body->is_object() || !(*body)["release_ids"].is_array()) {
            return FakeAnswer::json(Json{{"detail", "release_ids required"}}, 422);
        }
        std::lock_guard lock(state_mutex_);
        Json items = Json::array();
        // An id asked twice is answered twice, and a single non-integer refuses the whole request,
        // even after earlier matches.
        for (const auto& id : (*body)["release_ids"]) {
            if (!id.is_number_integer()) {
                return FakeAnswer::json(Json{{"detail", "release_ids must be integers"}}, 422);
            }
            if (auto it = seller_releases_.find(id.get<std::int64_t>()); it != seller_releases_.end()) {
                items.push_back(it->second);
            }
        }
        return FakeAnswer::json(Json{{"items", items}});
    });
}

// Fields follow from the id: 7 gives master 900007 and "Title 7". The thumb differs from the one
// candidate builds, so the two kinds of record can be told apart.
Json CatalogServerFake::seller_release(std::int64_t release_id) {
    const std::string id = std::to_string(release_id);
    return Json{{"release_id", release_id},
                {"master_id", 900000 + release_id},
                {"title", "Title " + id},
                {"artist", "Artist " + id},
                {"year", 1995},
                {"country", "Germany"},
                {"thumb", "https://i.discogs.com/catalog-" + id + ".jpeg"},
                {"uri", "https://www.discogs.com/release/" + id},
                {"have", 340},
                {"want", 120},
                {"rating", 4.25},
                {"version_count", 2},
                {"has_youtube", true},
                {"is_not_on_label", false},
                {"genres", {"Electronic"}},
                {"styles", {"Minimal", "Techno"}},
                {"formats", {"12\"", "LP", "Vinyl"}}};
}

// An absent year is sent as an explicit null rather than left out.
Json CatalogServerFake::candidate(std::int64_t release_id, std::optional<std::int64_t> year) {
    const std::string id = std::to_string(release_id);
    return Json{{"release_id", release_id},
                {"master_id", 900000 + release_id},
                {"title", "Title " + id},
                {"artist", "Artist " + id},
                {"year", year ? Json(*year) : Json(nullptr)},
                {"country", "Germany"},
                {"uri", "https://www.discogs.com/release/" + id},
                {"thumb", "https://i.discogs.com/thumb-" + id + ".jpeg"}};
}

// Text that does not parse to an object gives an empty list, just like an object without keys.
std::vector<std::string> CatalogServerFake::keys_in_order(const std::string& object_text) {
    std::vector<std::string> keys;
    auto parsed = base::parse_keeping_duplicates(object_text);
    if (!parsed || !parsed->is_object()) {
        return keys;
    }
    for (const auto& [key, value] : parsed->items()) {
        keys.push_back(key);
    }
    return keys;
}

}  // namespace gs::fakes
