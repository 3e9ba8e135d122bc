#pragma once
// Bandcamp on a loopback port: the discover API and release pages.
//
// The search reaches it through `bandcamp::BandcampLoopback`: every request
// arrives here with the host it was meant for in its Host header, so release
// pages are served by host and path ("artist.bandcamp.com/album/x"). Pages
// come from fixed answers; the fake counts how many page requests are being
// answered at once, and can hold each one until a given number are.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "fakes/http_fake.hpp"

namespace gs::fakes {

inline constexpr const char* kDiscoverPath = "/api/discover/1/discover_web";

class BandcampFake {
public:
    BandcampFake();

    [[nodiscard]] std::string origin() const { return http_.base(); }
    [[nodiscard]] HttpFake& http() { return http_; }

    // One discover result for an album or track address.
    [[nodiscard]] static base::Json item(const std::string& url, const std::string& title = "T");
    // Results `first`..`first + count - 1` at https://artist{i}.bandcamp.com/album/a{i}.
    [[nodiscard]] static base::Json items(int first, int count);
    // A discover answer.
    [[nodiscard]] static FakeAnswer discover_page(base::Json results, std::uint64_t result_count,
                                                  std::optional<std::string> cursor);

    // Discover answers by the cursor the request sends ("" for null).
    void discover_by_cursor(std::map<std::string, FakeAnswer> pages);

    // The answer to "host/path"; unknown pages get 404 with a short body.
    void page(const std::string& host_path, FakeAnswer answer);
    // Every address of `items(first, count)` answered with `html`.
    void pages_for_items(int first, int count, const std::string& html);
    // Called with "host/path" as each page request arrives, before its answer.
    void on_page(std::function<void(const std::string&)> hook);
    // Each page request waits (up to 20 s) until `count` page requests are in
    // flight, or until fewer than that are left to come.
    void hold_until_in_flight(std::size_t count, std::size_t total_expected);

    [[nodiscard]] std::size_t max_in_flight() const;
    // "host/path" of every page request, in arrival order.
    [[nodiscard]] std::vector<std::string> page_requests() const;

private:
    FakeAnswer serve_page(const FakeRequest& request);

    HttpFake http_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, FakeAnswer> pages_;
    std::function<void(const std::string&)> hook_;
    std::vector<std::string> page_log_;
    std::size_t in_flight_ = 0;
    std::size_t max_in_flight_ = 0;
    std::size_t hold_count_ = 0;
    std::size_t hold_total_ = 0;
    std::size_t released_through_ = 0;
};

// A release page of exactly `bytes` bytes (at least 200) with the given title.
[[nodiscard]] std::string sized_page(std::size_t bytes, const std::string& title = "Sized, by Someone");

}  // namespace gs::fakes
