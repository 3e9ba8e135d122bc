#pragma once
// A loopback fake of the product's catalog server.
//
// On top of the scripted server: candidate pages served by offset (with the
// "total" and "has_more" a test chooses, quirky values included), bearer
// tokens it accepts (any other gets 401), answers queued ahead of the pages
// (401 sequences, server errors, bodies that do not read, delays), and a log
// of the candidate requests with their bearer header and body.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "fakes/http_fake.hpp"

namespace gs::fakes {

// One candidates answer; the values are sent as given.
struct CandidatePage {
    base::Json items = base::Json::array();
    base::Json total;     // null: left out of the answer
    base::Json has_more;  // null: left out of the answer
};

struct CandidateRequest {
    std::string target;  // path and query as sent
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    std::optional<std::string> user_agent;
    std::string body;
};

class CatalogServerFake : public HttpFake {
public:
    // `prefix`: a path the server lives under ("" or "/api").
    explicit CatalogServerFake(std::string prefix = "");

    // Pages by the offset asked; an offset without a page answers no items.
    void serve_pages(std::map<std::int64_t, CandidatePage> pages);
    // The candidates cut into pages of `page_size`, the page k at offset
    // k * `stride`; "total" the count, "has_more" while candidates remain.
    void serve_candidates(std::vector<base::Json> candidates, std::size_t page_size = 500, std::int64_t stride = 500);
    // Only these bearer tokens are accepted; an empty set accepts every token.
    void accept_tokens(std::set<std::string> tokens);
    // Answers given in turn to the next candidate requests, before any page.
    void queue_answers(std::vector<FakeAnswer> answers);

    // "/catalog/releases/by-ids": the records of the asked ids it holds,
    // in the order asked; ids it does not hold are left out.
    void serve_seller_releases(std::map<std::int64_t, base::Json> releases);

    [[nodiscard]] std::vector<CandidateRequest> candidate_requests() const;
    // The address the pages would send: base and prefix.
    [[nodiscard]] std::string address() const { return base() + prefix_; }

    // A seller release record in the answer's object form.
    [[nodiscard]] static base::Json seller_release(std::int64_t release_id);
    // A candidate in the answer's object form.
    [[nodiscard]] static base::Json candidate(std::int64_t release_id, std::optional<std::int64_t> year = 1995);
    // The keys of a JSON object text in the order written.
    [[nodiscard]] static std::vector<std::string> keys_in_order(const std::string& object_text);

private:
    FakeAnswer respond(const FakeRequest& request);

    std::string prefix_;
    mutable std::mutex state_mutex_;
    std::map<std::int64_t, CandidatePage> pages_;
    std::map<std::int64_t, base::Json> seller_releases_;
    std::set<std::string> accepted_;
    std::vector<FakeAnswer> queued_;
    std::size_t next_queued_ = 0;
    std::vector<CandidateRequest> log_;
};

}  // namespace gs::fakes
