#pragma once
// The application's one HTTP client (libcurl underneath).
//
// A `Client` carries the settings of one user of the network (User-Agent,
// total and connect time-outs) and may be shared by reference between threads:
// each request takes an idle transfer handle from the client's pool, so
// concurrent requests never share one, and finished handles keep their
// connections for the next request. TLS peers and host names are always
// verified.
//
// Failures are values. Their texts name the kind of failure, e.g.
//   "builder error"
//   "error sending request for url (https://host/path)"
//   "error sending request for url (https://host/path): SSL certificate problem: ..."
//   "HTTP status client error (404 Not Found) for url (https://host/path)"
//   "la respuesta no es JSON valido"
//   "la respuesta supera el limite de 16 MiB"
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.hpp"

namespace gs::http {

using QueryPair = std::pair<std::string, std::string>;
using QueryPairs = std::vector<QueryPair>;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind {
    builder,    // the request (or the client) cannot be built
    request,    // no response arrived: connection, TLS, name resolution, time-out
    redirect,   // too many redirects, or one that cannot be followed (from https to plain http)
    status,     // a 4xx or 5xx answer, raised by `Response::error_for_status`
    body,       // the response body could not be read to its end
    decode,     // the body is not what was asked for (JSON)
    too_large,  // the body grew past the request's limit; the transfer was stopped
};

// A size for people: "512 bytes", "100 KiB", "9.5 MiB" (one decimal at most).
[[nodiscard]] std::string size_text(std::uint64_t bytes);

class Error {
public:
    Error(ErrorKind kind, std::string url = {}, int status = 0, bool timeout = false, std::string cause = {},
          bool connect = false, bool cancelled = false);
    // A body cut at `limit` bytes.
    [[nodiscard]] static Error too_large(std::size_t limit);

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    // The client's time-out elapsed, or the connection reported a timed-out operation.
    [[nodiscard]] bool is_timeout() const { return timeout_; }
    // No connection to the server could be made (refused, unreachable, name
    // not resolved); nothing was sent.
    [[nodiscard]] bool is_connect() const { return connect_; }
    // The client's cancel flag stopped the transfer.
    [[nodiscard]] bool is_cancelled() const { return cancelled_; }
    // The client's low-speed limit stopped the transfer (a time-out too).
    [[nodiscard]] bool is_stalled() const { return stalled_; }
    // The TLS connection failed (the peer's certificate included); the
    // message then carries the transport's words.
    [[nodiscard]] bool is_tls() const { return tls_; }
    [[nodiscard]] std::optional<int> status() const;
    [[nodiscard]] const std::string& url() const { return url_; }
    // The limit a too_large body went past.
    [[nodiscard]] std::size_t limit() const { return limit_; }
    // What the transport said, for diagnostics; part of `message()` only for TLS failures.
    [[nodiscard]] const std::string& cause() const { return cause_; }
    // The finished text shown to callers.
    [[nodiscard]] std::string message() const;

private:
    ErrorKind kind_;
    std::string url_;
    int status_;
    bool timeout_;
    bool connect_;
    bool cancelled_;
    std::string cause_;
    std::size_t limit_ = 0;
    bool stalled_ = false;
    bool tls_ = false;

    friend class Client;
};

// The standard reason phrase of a status code, "<unknown status code>" otherwise.
[[nodiscard]] std::string_view reason_phrase(int status);

// application/x-www-form-urlencoded escaping of one name or value (space as '+').
[[nodiscard]] std::string form_urlencode(std::string_view text);

// Percent-encoding of a text that must stay one path segment ('/', '?', '#',
// '%' and blanks included); only unreserved characters stay as they are, and
// the dots of "." and ".." are encoded too.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

// A header value read as a decimal integer: an optional sign ('+' only, for
// the unsigned reading), then one or more digits and nothing else. None when
// the header is missing, holds a byte that is neither a tab nor visible
// ASCII, or the number does not fit.
[[nodiscard]] std::optional<std::uint64_t> header_unsigned(std::optional<std::string_view> value);
[[nodiscard]] std::optional<std::int64_t> header_signed(std::optional<std::string_view> value);

enum class Method { get, post };

struct Request {
    Method method = Method::get;
    std::string url;
    // Appended after any query the url already carries, in this order.
    QueryPairs query;
    Headers headers;
    std::optional<std::string> body;
    // Off: a redirect is answered as it is, Location and all.
    bool follow_redirects = true;
    // A longer body stops the transfer: `bytes()` then fails with too_large.
    std::optional<std::size_t> max_body_bytes;
    // When set, the body of a success (2xx) is handed to it piece by piece as
    // it arrives, and not kept (`bytes()` is then empty); false from it stops
    // the transfer, and `bytes()` fails with a body error. Other answers keep
    // their bodies as usual.
    std::function<bool(std::string_view)> body_sink;

    [[nodiscard]] static Request get(std::string url);
    [[nodiscard]] static Request post(std::string url);
    Request& header(std::string name, std::string value);
    Request& query_pairs(QueryPairs pairs);
    // A JSON body with "Content-Type: application/json".
    Request& json_body(std::string json_text);
    Request& json_body(const base::Json& value);
    Request& json_body(const base::OrderedJson& value);
};

class Response {
public:
    Response(int status, std::string url, Headers headers, std::string body, std::optional<Error> body_error = {});

    [[nodiscard]] int status() const { return status_; }
    // The address that answered (after redirects).
    [[nodiscard]] const std::string& url() const { return url_; }
    // First instance of a header, by case-insensitive name; the value as received.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    [[nodiscard]] const Headers& headers() const { return headers_; }

    // A status error for 4xx and 5xx answers.
    [[nodiscard]] std::expected<void, Error> error_for_status() const;
    // The whole body, or the failure that cut it short.
    [[nodiscard]] std::expected<std::string_view, Error> bytes() const;
    // The whole body parsed as JSON; an empty body is no JSON.
    [[nodiscard]] std::expected<base::Json, Error> json() const;

private:
    int status_;
    std::string url_;
    Headers headers_;
    std::string body_;
    std::optional<Error> body_error_;
};

// A transfer that receives fewer than `bytes_per_second` on average over
// `time` (body bytes, from the start of each request) is stopped.
struct LowSpeed {
    std::uint64_t bytes_per_second = 0;
    std::chrono::milliseconds time{0};
};

struct ClientOptions {
    std::string user_agent;                            // empty: no User-Agent header
    std::optional<std::chrono::milliseconds> timeout;  // whole request, body included
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Stalled transfers end as a send error, or the body error of an arrived
    // answer, marked `is_stalled()`.
    std::optional<LowSpeed> low_speed;
    // Once set, every transfer of the client stops within about a second,
    // waiting or not: a send error, or the body error of an arrived answer.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// Redirects are followed (up to 10) unless a request says otherwise, never
// from https to plain http: such a redirect fails as a redirect error before
// anything is asked at the plain address. The trust store is the system's,
// or the file $SSL_CERT_FILE names (OpenSSL's override of it).
class Client {
public:
    // Fails with a builder error when the settings cannot be used
    // (a User-Agent holding CR, LF or NUL, or no transport).
    [[nodiscard]] static std::expected<Client, Error> build(ClientOptions options = {});

    // Fails only when no response arrived; a response whose body broke off
    // carries that failure in `bytes()` and `json()`. A header value holding
    // CR, LF or NUL fails with a builder error before anything is sent.
    [[nodiscard]] std::expected<Response, Error> send(const Request& request) const;

    [[nodiscard]] const ClientOptions& options() const;

private:
    struct Impl;
    explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace gs::http
