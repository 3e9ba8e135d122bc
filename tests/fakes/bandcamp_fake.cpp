/*
 * Answers discover requests by cursor and release pages by host and path. The constructor makes
 * serve_page the fallback handler, while discover_by_cursor adds a route that owns its table.
 * Pages, hook, log and hold counters sit behind mutex_. A page request is logged, perhaps held,
 * matched to its answer, shown to the hook and then counted out.
 */
#include "fakes/bandcamp_fake.hpp"

#include <stdexcept>

namespace gs::fakes {

BandcampFake::BandcampFake() {
    http_.fallback([this](const FakeRequest& request) { return serve_page(request); });
}

base::Json BandcampFake::item(const std::string& url, const std::string& title) {
    return {{"title", title}, {"item_url", url}, {"band_name", "Band"}, {"release_date", "01 Mar 2020 00:00:00 GMT"}};
}

base::Json BandcampFake::items(int first, int count) {
    base::Json out = base::Json::array();
    for (int i = first; i < first + count; ++i) {
        out.push_back(item("https://artist" + std::to_string(i) + ".bandcamp.com/album/a" + std::to_string(i),
                           "Title " + std::to_string(i)));
    }
    return out;
}

FakeAnswer BandcampFake::discover_page(base::Json results, std::uint64_t result_count,
                                       std::optional<std::string> cursor) {
    return FakeAnswer::json({{"results", std::move(results)},
                             {"result_count", result_count},
                             {"cursor", cursor ? base::Json(*cursor) : base::Json(nullptr)}});
}

void BandcampFake::discover_by_cursor(std::map<std::string, FakeAnswer> pages) {
    http_.route(kDiscoverPath, [pages = std::move(pages)](const FakeRequest& request) {
        auto body = base::parse(request.body);
        std::string cursor;
        // A null or missing cursor, or a body that does not parse, looks up the empty key.
        if (body && body->contains("cursor") && (*body)["cursor"].is_string()) {
            cursor = (*body)["cursor"].get<std::string>();
        }
        auto it = pages.find(cursor);
        return it != pages.end() ? it->second : FakeAnswer::text(400, "unknown cursor " + cursor);
    });
}

void BandcampFake::page(const std::string& host_path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    pages_[host_path] = std::move(answer);
}

void BandcampFake::pages_for_items(int first, int count, const std::string& html) {
    for (int i = first; i < first + count; ++i) {
        // The key leaves out the scheme that items adds, because serve_page looks up Host plus
        // path.
        page("artist" + std::to_string(i) + ".bandcamp.com/album/a" + std::to_string(i),
             FakeAnswer::text(200, html, "text/html; charset=utf-8"));
    }
}

void BandcampFake::on_page(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// The total is set against the whole page log, so earlier requests count towards it; a count of
// zero turns holding off.
void BandcampFake::hold_until_in_flight(std::size_t count, std::size_t total_expected) {
    std::lock_guard lock(mutex_);
    hold_count_ = count;
    hold_total_ = total_expected;
}

std::size_t BandcampFake::max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
}

std::vector<std::string> BandcampFake::page_requests() const {
    std::lock_guard lock(mutex_);
    return page_log_;
}

FakeAnswer BandcampFake::serve_page(const FakeRequest& request) {
    const std::string key = request.header("Host").value_or("") + request.path;
    std::function<void(const std::string&)> hook;
    FakeAnswer answer = FakeAnswer::text(404, "no such page");
    {
        std::unique_lock lock(mutex_);
        const std::size_t index = page_log_.size();
        page_log_.push_back(key);
        ++in_flight_;
        max_in_flight_ = std::max(max_in_flight_, in_flight_);
        if (hold_count_ > 0) {
            // Released together once enough are here, or once the rest cannot reach the count.
            auto release_if_ready = [&] {
                const std::size_t left = hold_total_ > page_log_.size() ? hold_total_ - page_log_.size() : 0;
                // With count 3 and total 5, the first request waits, since 1 + 4 can still reach
                // 3; the third frees all three. A fourth arriving alone sees 1 + 1 < 3 and passes.
                if (in_flight_ >= hold_count_ || in_flight_ + left < hold_count_) {
                    // This mark never falls, so woken requests still leave after in_flight_ has
                    // dropped.
                    released_through_ = page_log_.size();
                }
            };
            release_if_ready();
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [&] {
                release_if_ready();
                return index < released_through_;
            });
        }
        // Copied so the hook runs unlocked and may call page or page_requests without deadlock; a
        // page it sets comes too late for this request.
        hook = hook_;
        if (auto it = pages_.find(key); it != pages_.end()) {
            answer = it->second;
        }
    }
    if (hook) {
        hook(key);
    }
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
        // One request fewer can put the count out of reach, so waiters must test again.
        changed_.notify_all();
    }
    return answer;
}

std::string sized_page(std::size_t bytes, const std::string& title) {
    std::string page = "<html><head><meta property=\"og:title\" content=\"" + title + "\"></head><body><p>";
    const std::string tail = "</p></body></html>";
    // The default title gives 100 bytes of markup, so a 200-byte page gets 100 filler characters.
    // Without this check the unsigned subtraction below would wrap.
    if (page.size() + tail.size() > bytes) {
        throw std::invalid_argument("page too small for its markup");
    }
    page.append(bytes - page.size() - tail.size(), 'x');
    return page + tail;
}

}  // namespace gs::fakes
