/*
 * Sends HTTP requests through libcurl and turns each outcome into a Response or an Error.
 * Client::send checks the address and headers, borrows a transport from the client's pool, sets
 * its options and lets perform drive it, while on_header and on_body fill a Transfer on send's
 * stack. What that Transfer saw, together with libcurl's code, then decides the result: once the
 * final headers are in, a later failure is attached to the Response as a body error, and before
 * that it is an Error. The encoders and header number readers are plain functions without shared
 * state. Concurrent sends share the pool, which a mutex guards, but each has a transport of its
 * own.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <curl/curl.h>

#include "base/json.hpp"

namespace gs::http {

namespace {

// Both constants are long because curl_easy_setopt is variadic and reads these options as long; an
// int would be passed with the wrong size on common 64-bit platforms.
constexpr long kMaxRedirects = 10;
constexpr long kReadBuffer = 128L * 1024;

// The part common to both encoders. '~' and '*' are left out because the two differ on them:
// form_urlencode adds '*', encode_path_segment adds '~'.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Writes the high half of the byte, then the low half: 0xE9 splits into 14 and 9 and becomes
// "%E9". The parameter must be unsigned, or bytes from 0x80 up would index before the table.
void append_percent(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// A value that could split or end a header line must never reach the wire.
bool breaks_header(std::string_view text) {
    // The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the
    // view would end before it. NUL matters because the line later goes to libcurl as a C string,
    // which would be cut there.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refuses control characters, space, DEL, non-ASCII bytes and the separators listed below. The
// colon is among them, so a name cannot carry a value of its own.
bool is_token_char(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) {
        return false;
    }
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char byte : name) {
        const auto c = static_cast<unsigned char>(byte);
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

// Folds ASCII letters only and ignores the locale, which suits header names and schemes:
// "Location" equals "LOCATION", while bytes above 0x7F must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Line ends are trimmed at the back only, since libcurl hands over header lines with their CRLF.
// The blank line that closes a header block thus becomes empty, which on_header relies on.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Must run before the first handle is made. call_once makes concurrent callers wait until the
// initialisation has finished, not merely begun.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

// Takes ownership of a string libcurl allocated: it is copied, then released with curl_free, the
// matching deallocator. Null gives an empty string.
std::string take_curl_string(char* text) {
    std::string out = text != nullptr ? text : "";
    curl_free(text);
    return out;
}

// The address actually requested: the url as given (checked, fragment
// dropped), with the extra query pairs after the ones it already carries.
// Built by hand so the escapes stay exactly as written.
std::expected<std::string, Error> request_url(const Request& request) {
    UrlHandle url;
    // The parsed handle serves as a check and for the scheme; the address itself is built from the
    // request's own text below.
    if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "invalid url"));
    }
    char* scheme_text = nullptr;
    if (curl_url_get(url.handle, CURLUPART_SCHEME, &scheme_text, 0) != CURLUE_OK) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "url without scheme"));
    }
    const std::string scheme = take_curl_string(scheme_text);
    if (scheme != "http" && scheme != "https") {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "unsupported scheme " + scheme));
    }
    // Without a '#', find gives npos and substr keeps the whole address.
    std::string full = request.url.substr(0, request.url.find('#'));
    if (!request.query.empty()) {
        const auto mark = full.find('?');
        if (mark == std::string::npos) {
            full += '?';
        } else if (mark + 1 < full.size()) {
            // Three cases with the pair b=2: "/p" becomes "/p?b=2", "/p?" becomes "/p?b=2" without
            // a separator, and "/p?a=1" becomes "/p?a=1&b=2".
            full += '&';
        }
        bool first = true;
        for (const auto& [name, value] : request.query) {
            if (!first) {
                full += '&';
            }
            first = false;
            full += form_urlencode(name);
            full += '=';
            full += form_urlencode(value);
        }
    }
    return full;
}

// What one transfer collects while libcurl runs it.
struct Transfer {
    // Stays 0 until a status line with a three-digit code has been read; send takes 0 as no usable
    // answer.
    int status = 0;
    // Belongs to the latest response only, as on_header clears it at every status line.
    Headers headers;
    std::string body;
    bool follow_location = false;
    bool has_location = false;
    bool final_headers = false;  // the answer that will be handed back has arrived
    std::optional<std::size_t> max_body;
    bool too_large = false;
    // Borrowed from the request, which outlives the transfer; null means the body is collected in
    // `body`.
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::size_t sunk = 0;  // bytes handed to the sink
    bool secure = false;  // the address being asked is https
    bool insecure_redirect = false;  // stopped before following one from https to http
};

// The scheme a Location names, lower-case; empty for a relative reference.
std::string location_scheme(std::string_view location) {
    while (!location.empty() && static_cast<unsigned char>(location.front()) <= 0x20) {
        location.remove_prefix(1);
    }
    std::string scheme;
    for (const char c : location) {
        if (c == ':') {
            return scheme;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return {};
        }
        // The letter test goes with c <= 'Z' so that only capitals are shifted; digits and signs
        // also lie below 'Z' and must stay as they are.
        scheme += static_cast<char>(letter && c <= 'Z' ? c + 32 : c);
    }
    return {};
}

// libcurl calls this once per header line, including the status line and the closing blank one.
// Returning anything but the line's size makes libcurl abort the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after 1xx or a followed redirect): start afresh.
        transfer.headers.clear();
        transfer.has_location = false;
        transfer.status = 0;
        const auto space = line.find(' ');
        // Three characters must follow the space. "HTTP/2 200" has its space at 6 and a size of
        // 10, which just fits; a code with a non-digit gives status 0.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            int code = 0;
            for (char c : line.substr(space + 1, 3)) {
                if (c < '0' || c > '9') {
                    code = 0;
                    break;
                }
                code = code * 10 + (c - '0');
            }
            transfer.status = code;
        }
        return line.size();
    }
    // The header block is complete, so status and Location are known and the response can be
    // judged. A 1xx or a redirect about to be followed is only a step on the way; with following
    // off, a 3xx is itself the final answer.
    if (trim_ows(line).empty()) {
        const bool informational = transfer.status >= 100 && transfer.status < 200;
        const bool redirected = transfer.follow_location && transfer.has_location && transfer.status >= 300 &&
                                transfer.status < 400 && transfer.status != 304;
        if (!informational && !redirected) {
            transfer.final_headers = true;
        }
        if (redirected) {
            std::string scheme;
            for (const auto& [name, value] : transfer.headers) {
                if (iequals(name, "location")) {
                    scheme = location_scheme(value);
                    // The first Location decides if there are several.
                    break;
                }
            }
            // Leaving https: stopped here, before the next address is asked.
            if (transfer.secure && !scheme.empty() && scheme != "https") {
                transfer.insecure_redirect = true;
                return 0;
            }
            // A relative Location names no scheme, so `secure` keeps its value. Going from http to
            // https raises it, and from then on a step back to http is refused too.
            if (!scheme.empty()) {
                transfer.secure = scheme == "https";
            }
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim_ows(line.substr(0, colon)));
        std::string value(trim_ows(line.substr(colon + 1)));
        if (iequals(name, "location")) {
            // Remembered here so that the blank line can tell a redirect without searching the
            // headers.
            transfer.has_location = true;
        }
        transfer.headers.emplace_back(std::move(name), std::move(value));
    }
    return line.size();
}

// Sends a 2xx body to the sink when there is one and collects anything else, so the text of an
// error answer stays readable through the Response. Returning less than the given length stops the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.sink != nullptr && transfer.status >= 200 && transfer.status < 300) {
        const std::size_t length = size * count;
        // Checked before the sink sees the piece: with a limit of 100 and 90 already passed on, a
        // piece of 20 is refused whole and the sink keeps its 90 bytes.
        if (transfer.max_body && transfer.sunk + length > *transfer.max_body) {
            transfer.too_large = true;
            return 0;
        }
        transfer.sunk += length;
        // A sink that returns false ends the transfer; send then reports a body error on the
        // Response, not too_large.
        return (*transfer.sink)(std::string_view(data, length)) ? length : 0;
    }
    if (transfer.max_body && transfer.body.size() + size * count > *transfer.max_body) {
        transfer.too_large = true;
        return 0;  // stops the transfer
    }
    // Looked up for the first piece only, and only under a limit, since otherwise the server's
    // declared length would decide how much memory is reserved.
    if (transfer.body.empty() && transfer.max_body) {
        // A declared length within the limit is taken at once rather than grown
        // into: a large body is then neither copied nor faulted in twice.
        for (const auto& [name, value] : transfer.headers) {
            if (iequals(name, "content-length")) {
                if (const auto length = header_unsigned(value); length && *length <= *transfer.max_body) {
                    transfer.body.reserve(static_cast<std::size_t>(*length));
                }
                break;
            }
        }
    }
    transfer.body.append(data, size * count);
    return size * count;
}

// A transfer handle with the multi handle that runs it; the multi keeps the
// connections between requests.
struct Transport {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

// How long a transfer waits for its sockets before it looks at the cancel flag again.
constexpr int kCancelCheckMs = 100;
// A cancel seen mid-transfer gives an answer already on its way this long to
// arrive before the transfer is stopped; the cancel still ends it well within a second.
constexpr auto kCancelGrace = std::chrono::milliseconds(400);

// Watches the body bytes of one transfer against a low-speed limit, in
// windows of the limit's time: a window that ends short of its share stops it.
class SpeedWatch {
public:
    explicit SpeedWatch(const std::optional<LowSpeed>& limit) : limit_(limit) {}

    // Whether the transfer fell below the limit.
    bool stalled(CURL* easy, std::chrono::steady_clock::time_point now) {
        // No limit, or a time of zero or less, turns the watch off; the second test also keeps
        // wait_ms from working with an empty window.
        if (!limit_ || limit_->time.count() <= 0) {
            return false;
        }
        curl_off_t got = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
        // Clamped at 0 before the cast, as a negative count would turn into a huge unsigned one.
        const auto received = static_cast<std::uint64_t>(std::max<curl_off_t>(got, 0));
        if (received < window_bytes_) {
            window_bytes_ = received;  // a redirect followed: a new request counts from 0
        }
        if (now - window_start_ < limit_->time) {
            return false;
        }
        // The time counts in milliseconds, hence the division: 100 bytes per second over 5000 ms
        // asks for 500 bytes. A share that rounds down to 0 is raised to 1, so a window without a
        // single byte still counts as stalled.
        const auto share = limit_->bytes_per_second * static_cast<std::uint64_t>(limit_->time.count()) / 1000;
        if (received - window_bytes_ < std::max<std::uint64_t>(share, 1)) {
            return true;
        }
        // The next window starts now and from the current count, so a fast start cannot make up
        // for a later standstill.
        window_start_ = now;
        window_bytes_ = received;
        return false;
    }

    // The longest wait for the sockets that keeps the next look in time.
    [[nodiscard]] int wait_ms(int longest, std::chrono::steady_clock::time_point now) const {
        if (!limit_ || limit_->time.count() <= 0) {
            return longest;
        }
        // The cast cuts off fractions, so 1 ms is added: with 30.6 ms left the wait is 31 and ends
        // past the window's end, not just short of it. An overdue window gives a negative value,
        // which the clamp lifts to 1.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(window_start_ + limit_->time - now).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 1, longest));
    }

private:
    std::optional<LowSpeed> limit_;
    std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
    std::uint64_t window_bytes_ = 0;
};

// Runs the transfer to its end; a set flag stops it with
// CURLE_ABORTED_BY_CALLBACK, whatever the transfer is waiting for (a flag
// set before the start sends nothing). A transfer below the low-speed limit
// stops with CURLE_OPERATION_TIMEDOUT and `stalled` set.
CURLcode perform(const Transport& transport, const std::atomic<bool>* cancel, const std::optional<LowSpeed>& low_speed,
                 bool& stalled) {
    if (cancel != nullptr && cancel->load()) {
        return CURLE_ABORTED_BY_CALLBACK;  // nothing is sent
    }
    // From here on the function leaves through the loop's end, so that the easy handle is detached
    // again on each path.
    if (curl_multi_add_handle(transport.multi, transport.easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode code = CURLE_OK;
    std::optional<std::chrono::steady_clock::time_point> cancel_seen;
    SpeedWatch speed(low_speed);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(transport.multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // The end of the transfer is tested before the cancel flag, so an answer completed during
        // the grace period is returned as a normal result.
        if (running == 0) {
            int left = 0;
            // Stands if no completion message turns up, so a missing result is not taken for
            // success. The messages are read until none is left, so none stays behind for the
            // multi handle's next transfer.
            code = CURLE_FAILED_INIT;
            while (CURLMsg* message = curl_multi_info_read(transport.multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == transport.easy) {
                    code = message->data.result;
                }
            }
            break;
        }
        if (cancel != nullptr && cancel->load()) {
            const auto now = std::chrono::steady_clock::now();
            if (!cancel_seen) {
                cancel_seen = now;
            }
            // The first sighting starts the clock, and the flag must still be set when the grace
            // runs out. With checks about 100 ms apart, a waiting transfer ends some 400 to 600 ms
            // after the cancel.
            if (now - *cancel_seen >= kCancelGrace) {
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (speed.stalled(transport.easy, now)) {
            // Sets the stall apart from libcurl's own timeout, which arrives with the same code.
            stalled = true;
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // curl_multi_poll also sleeps when there is no socket to wait on yet, for example during
        // name resolution, so the loop does not spin. Without a cancel flag there is less to look
        // at, and the wait may last a full second.
        if (curl_multi_poll(transport.multi, nullptr, 0, speed.wait_ms(cancel != nullptr ? kCancelCheckMs : 1000, now),
                            nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    // Must happen before the transport is pooled, because the next perform adds the handle again.
    // The open connections stay with the multi handle, and the easy handle still answers
    // curl_easy_getinfo.
    curl_multi_remove_handle(transport.multi, transport.easy);
    return code;
}

// Decides the Error's tls_ mark, and with it whether message() shows libcurl's reason.
bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return true;
        default: return false;
    }
}

bool timed_out(CURLcode code, CURL* easy) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return true;
    }
    // The system can give up on a connection before libcurl's own limit does. libcurl then reports
    // a failed connect, and only the saved errno tells that it was a timeout.
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    return os_errno == ETIMEDOUT;
}

}  // namespace

// ---- Error ----

Error::Error(ErrorKind kind, std::string url, int status, bool timeout, std::string cause, bool connect,
             bool cancelled)
    : kind_(kind), url_(std::move(url)), status_(status), timeout_(timeout), connect_(connect), cancelled_(cancelled),
      cause_(std::move(cause)) {}

Error Error::too_large(std::size_t limit) {
    Error error(ErrorKind::too_large);
    error.limit_ = limit;
    return error;
}

// The number is given out for ErrorKind::status alone; errors of other kinds answer nothing,
// whatever was stored in them.
std::optional<int> Error::status() const {
    if (kind_ == ErrorKind::status) {
        return status_;
    }
    return std::nullopt;
}

// Kinds that return at once give a fixed text or the limit, without the address. The other two end
// in the address, as in "HTTP status client error (404 Not Found) for url (...)". The cause is
// left out unless the failure was one of TLS.
std::string Error::message() const {
    std::string text;
    switch (kind_) {
        case ErrorKind::builder: return "builder error";
        case ErrorKind::redirect: return "error following redirect";
        case ErrorKind::body: return "request or response body error";
        case ErrorKind::decode: return "la respuesta no es JSON valido";
        case ErrorKind::too_large: return "la respuesta supera el limite de " + size_text(limit_);
        case ErrorKind::request: text = "error sending request"; break;
        case ErrorKind::status:
            text = status_ >= 500 ? "HTTP status server error (" : "HTTP status client error (";
            text += std::to_string(status_);
            text += ' ';
            text += reason_phrase(status_);
            text += ')';
            break;
    }
    text += " for url (";
    text += url_;
    text += ')';
    if (tls_ && !cause_.empty()) {
        text += ": ";
        text += cause_;  // names the certificate problem
    }
    return text;
}

// ---- helpers ----

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    if (bytes < kKiB) {
        return std::to_string(bytes) + " bytes";
    }
    const bool kib = bytes < kKiB * kKiB;
    const std::uint64_t unit = kib ? kKiB : kKiB * kKiB;
    // Tenths, rounded down: a size just past a limit never reads as the limit.
    const std::uint64_t tenths = bytes / unit * 10 + bytes % unit * 10 / unit;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    return text + (kib ? " KiB" : " MiB");
}

// The views point to string literals, so they stay valid for the whole run. Codes outside the
// list, such as 599, share the default text.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// Form encoding as used in queries: a space becomes '+', so a real plus has to be escaped. "a
// b+c~" gives "a+b%2Bc%7E".
std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (is_unreserved(c) || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

// Makes any text a single path segment. The slash is escaped too, and a space becomes %20 because
// '+' has no special meaning in a path: "a/b c" gives "a%2Fb%20c".
std::string encode_path_segment(std::string_view text) {
    // "." and ".." would be read as a step within the path, not as a name.
    if (text == "." || text == "..") {
        return text.size() == 1 ? "%2E" : "%2E%2E";
    }
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (is_unreserved(c) || c == '~') {
            out += static_cast<char>(c);
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

namespace {

// Header values are only read when every byte is a tab or visible ASCII.
bool is_plain_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

// Digits only, at least one; nothing beyond `limit`.
std::optional<std::uint64_t> read_digits(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit can neither pass the limit nor wrap.
        // With a limit of 255 and 25 read so far, '5' allows up to 25 and passes, while '6' allows
        // up to 24 and is refused. The limit must be at least 9, or limit - digit would wrap.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Takes an absent header as well, so a lookup can be passed straight in. One leading '+' is
// accepted; a minus, inner blanks, an empty text or a number beyond 64 bits give nothing.
std::optional<std::uint64_t> header_unsigned(std::optional<std::string_view> value) {
    if (!value || !is_plain_header_text(*value)) {
        return std::nullopt;
    }
    std::string_view text = *value;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return read_digits(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int64_t> header_signed(std::optional<std::string_view> value) {
    if (!value || !is_plain_header_text(*value)) {
        return std::nullopt;
    }
    std::string_view text = *value;
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further than the positive one: 9223372036854775808 is accepted
    // after a minus and refused without it.
    const auto magnitude = read_digits(text, negative ? max + 1 : max);
    if (!magnitude) {
        return std::nullopt;
    }
    if (negative) {
        // The lowest value is returned by name, since its magnitude does not fit a signed 64-bit
        // number and could not be cast first and negated after.
        return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
    }
    return static_cast<std::int64_t>(*magnitude);
}

// ---- Request ----

Request Request::get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

Request Request::post(std::string url) {
    Request request;
    request.method = Method::post;
    request.url = std::move(url);
    return request;
}

// Appends without replacing, so a repeated name is sent twice. Nothing is checked here; send
// refuses bad names and values before anything goes out.
Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Replaces the pairs set before, unlike header, which adds.
Request& Request::query_pairs(QueryPairs pairs) {
    query = std::move(pairs);
    return *this;
}

// Takes text that is already JSON and does not check it. The method is left alone, and send hands
// a body to libcurl for post only, so this belongs on a request made with post. Call it once per
// request, as the Content-Type is appended each time.
Request& Request::json_body(std::string json_text) {
    body = std::move(json_text);
    return header("Content-Type", "application/json");
}

Request& Request::json_body(const base::Json& value) { return json_body(base::dump(value)); }

Request& Request::json_body(const base::OrderedJson& value) { return json_body(base::dump(value)); }

// ---- Response ----

Response::Response(int status, std::string url, Headers headers, std::string body, std::optional<Error> body_error)
    : status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)),
      body_error_(std::move(body_error)) {}

// Gives the first match when a name occurs more than once. The view points into this Response and
// must not outlive it.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (iequals(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// send treats a 404 or 500 as a successful exchange; a caller that wants those as errors asks
// here.
std::expected<void, Error> Response::error_for_status() const {
    if (status_ >= 400 && status_ <= 599) {
        return std::unexpected(Error(ErrorKind::status, url_, status_));
    }
    return {};
}

// A broken body gives the error even if part of it arrived, so no caller mistakes a fragment for
// the whole. After a transfer into a sink, a 2xx answer has an empty body here.
std::expected<std::string_view, Error> Response::bytes() const {
    if (body_error_) {
        return std::unexpected(*body_error_);
    }
    return std::string_view(body_);
}

std::expected<base::Json, Error> Response::json() const {
    auto body = bytes();
    if (!body) {
        return std::unexpected(body.error());
    }
    auto parsed = base::parse(*body);
    if (!parsed) {
        return std::unexpected(Error(ErrorKind::decode, {}, 0, false, parsed.error()));
    }
    return std::move(*parsed);
}

// ---- Client ----

struct Client::Impl {
    ClientOptions options;
    std::string trust_file;  // empty: the system's trust store
    std::mutex mutex;
    std::vector<Transport> idle;  // handles between requests, connections kept warm

    ~Impl() {
        // Idle handles are no longer attached to their multi, because perform detaches them before
        // send gives them back.
        for (const Transport& transport : idle) {
            curl_multi_cleanup(transport.multi);
            curl_easy_cleanup(transport.easy);
        }
    }

    static std::optional<Transport> make() {
        Transport transport{curl_easy_init(), curl_multi_init()};
        if (transport.easy == nullptr || transport.multi == nullptr) {
            // Either of the two may have been made; the cleanup functions accept null, so both can
            // be called regardless.
            curl_multi_cleanup(transport.multi);
            curl_easy_cleanup(transport.easy);
            return std::nullopt;
        }
        return transport;
    }

    std::optional<Transport> acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                // Takes the transport released last, whose connections are the most likely to be
                // still open. The reset drops the previous request's options, including pointers
                // to locals of a finished send, but keeps the connections.
                Transport transport = idle.back();
                idle.pop_back();
                curl_easy_reset(transport.easy);
                return transport;
            }
        }
        // Made outside the lock, so a slow set-up does not hold up other senders.
        return make();
    }

    void release(Transport transport) {
        std::lock_guard lock(mutex);
        // Nothing trims the pool, so it grows to the largest number of requests that were under
        // way at once.
        idle.push_back(transport);
    }
};

std::expected<Client, Error> Client::build(ClientOptions options) {
    global_init();
    // The User-Agent goes to libcurl as an option of its own, past the header checks in send, so
    // it is checked once here.
    if (breaks_header(options.user_agent)) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "invalid User-Agent"));
    }
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    // Read once per client; later changes of the variable have no effect on it. An empty value
    // leaves trust_file empty and so means the system's store.
    if (const char* trust = std::getenv("SSL_CERT_FILE"); trust != nullptr) {
        impl->trust_file = trust;
    }
    auto probe = Impl::make();
    if (!probe) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "no transport"));
    }
    // The test transport shows that handles can be made at all, and is kept for the first request.
    impl->idle.push_back(*probe);
    return Client(std::move(impl));
}

const ClientOptions& Client::options() const { return impl_->options; }

std::expected<Response, Error> Client::send(const Request& request) const {
    auto url = request_url(request);
    if (!url) {
        return std::unexpected(url.error());
    }
    // Runs before a transport is taken, so a request that cannot be sent costs nothing.
    for (const auto& [name, value] : request.headers) {
        if (!is_header_name(name) || breaks_header(value)) {
            return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "invalid header"));
        }
    }

    auto transport = impl_->acquire();
    if (!transport) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "no transport"));
    }
    // Gives the transport back on every way out of send. It is declared before the locals that the
    // handle points to and so runs after they are gone; that is harmless because acquire resets
    // the handle before its next use.
    struct Release {
        Impl& impl;
        Transport transport;
        ~Release() { impl.release(transport); }
    } release{*impl_, *transport};
    CURL* easy = transport->easy;

    curl_slist* header_list = nullptr;
    struct FreeList {
        // A reference to the pointer, since the list is still null here and the first append sets
        // its head.
        curl_slist*& list;
        ~FreeList() { curl_slist_free_all(list); }
    } free_list{header_list};
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        header_list = curl_slist_append(header_list, line.c_str());
    }
    if (request.body) {
        // A name with nothing after the colon removes a header libcurl would add itself. Without
        // "Expect: 100-continue" a larger body goes out at once and does not wait for an interim
        // answer.
        header_list = curl_slist_append(header_list, "Expect:");
    }

    Transfer transfer;
    transfer.follow_location = request.follow_redirects;
    // The first six characters tell the two accepted schemes apart: "https:" against "http:/". The
    // address keeps the caller's spelling, hence the comparison without case.
    transfer.secure = iequals(std::string_view(*url).substr(0, 6), "https:");
    transfer.max_body = request.max_body_bytes;
    if (request.body_sink) {
        transfer.sink = &request.body_sink;
    }
    char error_text[CURL_ERROR_SIZE] = {};
    const auto& options = impl_->options;

    if (curl_easy_setopt(easy, CURLOPT_URL, url->c_str()) != CURLE_OK) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, "url too long"));  // past libcurl's 8 MB
    }
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Reads of up to 128 KiB: a large body in hundreds of calls, not thousands.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds for redirects as well: a Location with another scheme, such as file, fails with
    // CURLE_UNSUPPORTED_PROTOCOL and is reported as a redirect error below.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate's name match the host, in addition to the valid chain that
    // VERIFYPEER asks for.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl_->trust_file.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, impl_->trust_file.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (!options.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (options.timeout) {
        // Limits the whole exchange, body included, while the connect timeout covers only its
        // first phase.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    }
    if (options.connect_timeout) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    }
    if (header_list != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    }
    if (request.method == Method::post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The explicit size lets a body contain NUL bytes; otherwise libcurl would measure it with
        // strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        // libcurl does not copy the data, so the request's body must stay unchanged until perform
        // returns. The empty literal stands for a missing body, because with a null pointer
        // libcurl would ask its read callback for data.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }

    bool stalled = false;
    const CURLcode code = perform(*transport, options.cancel.get(), options.low_speed, stalled);

    char* effective = nullptr;
    // Starts as the address asked for and becomes the last one after redirects. libcurl's string
    // belongs to the handle, so it is copied before the transport goes back.
    std::string answered_url = *url;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        answered_url = effective;
    }
    // The error buffer is preferred to the general text for the code because it holds details of
    // this transfer; it can be empty, hence the fallback.
    const std::string cause = code == CURLE_ABORTED_BY_CALLBACK ? std::string("cancelled")
                              : error_text[0] != '\0'              ? std::string(error_text)
                                                                : std::string(curl_easy_strerror(code));

    const bool cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    if (code == CURLE_OK) {
        return Response(transfer.status, std::move(answered_url), std::move(transfer.headers),
                        std::move(transfer.body));
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return std::unexpected(Error(ErrorKind::redirect, answered_url, 0, false, cause));
    }
    // The refusal in on_header reaches this point as a plain write error, so the flag has to be
    // tested before the general cases.
    if (transfer.insecure_redirect) {
        return std::unexpected(Error(ErrorKind::redirect, answered_url, 0, false, "redirect from https to http"));
    }
    // Covers a timeout, a cancel, a stall, a refusing sink and the size limit alike: the caller
    // still gets status and headers, and bytes() gives the error. too_large is set only where
    // max_body exists, so reading the limit is valid.
    if (transfer.final_headers && transfer.status != 0) {
        // The answer arrived; only its body broke off (or was cut at the limit).
        Error body_error = transfer.too_large
                               ? Error::too_large(*transfer.max_body)
                               : Error(ErrorKind::body, {}, 0, timed_out(code, easy), cause, false, cancelled);
        body_error.stalled_ = stalled;
        return Response(transfer.status, std::move(answered_url), std::move(transfer.headers), std::move(transfer.body),
                        std::move(body_error));
    }
    // The address was checked before sending, so a bad address or scheme now
    // comes from the server: a Location that cannot be followed, or an
    // answer that is no HTTP at all.
    const bool redirecting = transfer.has_location && transfer.status >= 300 && transfer.status < 400;
    if (redirecting && (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        return std::unexpected(Error(ErrorKind::redirect, answered_url, 0, false, cause));
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_BAD_FUNCTION_ARGUMENT) {
        return std::unexpected(Error(ErrorKind::builder, {}, 0, false, cause));
    }
    // Marks failures in which no connection came about. A failed TLS handshake is not among them
    // and is marked through tls_ instead.
    const bool no_connection =
        code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
    // Names the address first asked for, not the one a redirect may have led to.
    Error error(ErrorKind::request, *url, 0, timed_out(code, easy), cause, no_connection, cancelled);
    error.stalled_ = stalled;
    error.tls_ = is_tls_failure(code);
    return std::unexpected(std::move(error));
}

}  // namespace gs::http
