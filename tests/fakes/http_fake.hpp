#pragma once
// A scripted HTTP server on 127.0.0.1 (ephemeral port) for tests.
//
// Answers are set per path, as a fixed answer, a script taken in turn, or a
// handler; every request is logged with its raw query so tests can assert the
// order of query pairs and the headers sent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace httplib {
class Server;
}

namespace gs::fakes {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method;
    std::string target;  // the request target exactly as sent
    std::string path;    // decoded path, without the query
    std::string query;   // the raw query as sent, without '?'
    Pairs params;        // the query decoded, in the order sent
    Pairs headers;
    std::string body;

    // First value, by case-insensitive header name.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> param(std::string_view name) const;
};

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    Pairs headers;
    std::chrono::milliseconds delay{0};  // waited before the answer is sent
    bool cut_body = false;               // promise more bytes than sent, then close
    std::chrono::milliseconds trickle{0};  // when set, one body byte per this wait

    [[nodiscard]] static FakeAnswer json(const base::Json& value, int status = 200);
    [[nodiscard]] static FakeAnswer text(int status, std::string body, std::string content_type = "text/plain");
    FakeAnswer& header(std::string name, std::string value);
    FakeAnswer& after(std::chrono::milliseconds wait);
    FakeAnswer& trickling(std::chrono::milliseconds per_byte);
};

using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;
// Sees every request before its route; may answer it alone or adjust the route's answer.
using FakeMiddleware = std::function<FakeAnswer(const FakeRequest&, const FakeHandler& route)>;

struct FakeTls {
    bool enabled = false;  // serve https with a fresh self-signed certificate for 127.0.0.1
};

class HttpFake {
public:
    // Port 0 takes an ephemeral port; a fixed one is for a private network namespace only.
    explicit HttpFake(FakeTls tls = {}, int port = 0);
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    // "http://127.0.0.1:PORT" (or https), no trailing slash.
    [[nodiscard]] std::string base() const;
    [[nodiscard]] int port() const { return port_; }
    // A TLS fake's certificate (PEM): a trust store of this file alone
    // ($SSL_CERT_FILE) makes it a trusted https server.
    [[nodiscard]] const std::string& certificate_pem() const { return certificate_pem_; }

    // Exact path, any method, any query.
    void route(std::string path, FakeHandler handler);
    void answer(std::string path, FakeAnswer answer);
    // Answers taken in turn; the last one repeats.
    void script(std::string path, std::vector<FakeAnswer> answers);
    // For paths without a route (default: 404 with an empty JSON object).
    void fallback(FakeHandler handler);
    void middleware(FakeMiddleware middleware);

    [[nodiscard]] std::vector<FakeRequest> requests() const;
    [[nodiscard]] std::vector<FakeRequest> requests_to(std::string_view path) const;
    [[nodiscard]] std::size_t request_count() const;

private:
    FakeAnswer dispatch(const FakeRequest& request);
    void wait(std::chrono::milliseconds delay);
    [[nodiscard]] bool stopping() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::string certificate_pem_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, FakeHandler, std::less<>> routes_;
    FakeHandler fallback_;
    FakeMiddleware middleware_;
    std::vector<FakeRequest> log_;
};

// A loopback port that refuses every connection while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    [[nodiscard]] std::string base() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// A loopback port that answers every connection with fixed bytes (read after
// the request's head arrived) and closes it: for answers that are no HTTP.
class RawAnswerPort {
public:
    explicit RawAnswerPort(std::string bytes);
    ~RawAnswerPort();
    RawAnswerPort(const RawAnswerPort&) = delete;
    RawAnswerPort& operator=(const RawAnswerPort&) = delete;
    [[nodiscard]] std::string base() const;

private:
    void serve();

    std::string bytes_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace gs::fakes
