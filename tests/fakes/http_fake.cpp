#include "fakes/http_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace gs::fakes {

namespace {

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which bytes
// above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Undoes form encoding: "a+b%21" becomes "a b!". A percent sign without two hex digits after it is
// kept as it stands, so "5%" and "%zz" come out unchanged and std::stoi is not handed text it
// would throw on.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits first and decodes afterwards, so an encoded "%26" or "%3D" inside a value does not act as
// a separator. "a=1&b&a=2=3" gives (a, 1), (b, empty), (a, 2=3): duplicates stay, and only the
// first "=" of a part divides it.
Pairs decode_query(std::string_view query) {
    Pairs pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(part), "");
        } else {
            pairs.emplace_back(form_decode(part.substr(0, eq)), form_decode(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

// A socket bound to an ephemeral loopback port, not yet listening.
int bind_loopback_port(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads the choice back into the
    // same struct.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot reserve a loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A self-signed certificate for 127.0.0.1, made for this run only: nobody
// trusts it unless told to (`pem` is its text).
std::unique_ptr<httplib::Server> make_tls_server(std::string& pem) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) {
        throw std::runtime_error("cannot make a test certificate");
    }
    // The field counts from zero, so 2 means X.509 version 3, the one that allows the extension
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour from now; the margin absorbs rounding and small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject, with a signature by the certificate's own key, is what makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    // Clients that connect to an IP address match it against this extension, so the common name
    // alone is not enough.
    if (X509_EXTENSION* address = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert, address, -1);
        X509_EXTENSION_free(address);
    }
    // The signature covers the fields set above, so changes to the certificate belong before this
    // call.
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* text = nullptr;
    const long length = BIO_get_mem_data(out, &text);
    // The text still belongs to the BIO and has to be copied before BIO_free.
    pem.assign(text, static_cast<std::size_t>(length));
    BIO_free(out);
    // The server's TLS context holds its own references to both objects, so the local ones can be
    // released afterwards.
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Unlike header names, parameter names must match case exactly. They are compared after decoding,
// and the first of several equal names wins.
std::optional<std::string> FakeRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

FakeAnswer FakeAnswer::json(const base::Json& value, int status) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = base::dump(value);
    return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = std::move(content_type);
    return answer;
}

FakeAnswer& FakeAnswer::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeAnswer& FakeAnswer::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

FakeAnswer& FakeAnswer::trickling(std::chrono::milliseconds per_byte) {
    trickle = per_byte;
    return *this;
}

HttpFake::HttpFake(FakeTls tls, int port) : tls_(tls.enabled) {
    server_ = tls_ ? make_tls_server(certificate_pem_) : std::make_unique<httplib::Server>();
    // In seconds: an idle kept-alive connection is dropped soon, so it does not hold a server
    // thread for long.
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest request;
        request.method = req.method;
        request.target = req.target;
        request.path = req.path;
        const auto mark = req.target.find('?');
        if (mark != std::string::npos) {
            request.query = req.target.substr(mark + 1);
            request.params = decode_query(request.query);
        }
        for (const auto& [name, value] : req.headers) {
            request.headers.emplace_back(name, value);
        }
        request.body = req.body;
        FakeAnswer answer = dispatch(request);
        // The request is already in the log at this point, so a test can see it while the answer
        // is still held back.
        wait(answer.delay);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        // Trickling is checked first, so cut_body has no effect on an answer that sets both.
        if (answer.trickle.count() > 0) {
            // The provider runs after this lambda has returned, when `answer` is gone, so the body
            // is shared with it.
            auto body = std::make_shared<std::string>(answer.body);
            res.set_content_provider(body->size(), answer.content_type,
                                     [this, body, per_byte = answer.trickle](std::size_t offset, std::size_t,
                                                                             httplib::DataSink& sink) {
                                         // Returning false ends the response; checking the stop
                                         // flag keeps a long trickle from blocking the destructor.
                                         if (offset >= body->size() || stopping()) {
                                             return false;
                                         }
                                         sink.write(body->data() + offset, 1);
                                         wait(per_byte);
                                         return true;
                                     });
        } else if (answer.cut_body) {
            auto body = std::make_shared<std::string>(answer.body);
            // Announces 64 bytes more than exist: a 10-byte body is declared as 74, the 10 are
            // sent, and the next call returns false, so the client sees the body end early.
            res.set_content_provider(body->size() + 64, answer.content_type,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < body->size()) {
                                             sink.write(body->data() + offset, body->size() - offset);
                                             return true;
                                         }
                                         return false;
                                     });
        } else {
            res.set_content(answer.body, answer.content_type);
        }
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // bind_to_port reports success as a bool and bind_to_any_port returns the port or -1; both are
    // brought to one form for the check below.
    port_ = port > 0 ? (server_->bind_to_port("127.0.0.1", port) ? port : -1) : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake cannot bind a loopback port");
    }
    // Binding was done on the constructing thread, so the port is known and a failed bind throws
    // before any thread exists.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the accept loop runs would be lost; wait for it.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpFake::~HttpFake() {
    {
        // Changing the flag under the mutex means a waiter cannot test it, miss the notification
        // and then sleep out its full delay.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string HttpFake::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpFake::route(std::string path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void HttpFake::answer(std::string path, FakeAnswer answer) {
    route(std::move(path), [answer = std::move(answer)](const FakeRequest&) { return answer; });
}

void HttpFake::script(std::string path, std::vector<FakeAnswer> answers) {
    if (answers.empty()) {
        throw std::invalid_argument("a script needs at least one answer");
    }
    // dispatch copies the handler for each request, so the turn counter lives behind a shared
    // pointer; a counter held by value would start over in each copy. Its own mutex keeps
    // simultaneous requests from taking the same turn.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    route(std::move(path), [answers = std::move(answers), state](const FakeRequest&) {
        std::lock_guard lock(state->first);
        // With two answers, the turns are 0, 1, 1 and so on.
        const std::size_t turn = std::min(state->second, answers.size() - 1);
        ++state->second;
        return answers[turn];
    });
}

void HttpFake::fallback(FakeHandler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

void HttpFake::middleware(FakeMiddleware middleware) {
    std::lock_guard lock(mutex_);
    middleware_ = std::move(middleware);
}

std::vector<FakeRequest> HttpFake::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<FakeRequest> HttpFake::requests_to(std::string_view path) const {
    std::vector<FakeRequest> out;
    // requests() returns a copy of the log, so moving entries out of it leaves the log intact.
    for (auto& request : requests()) {
        if (request.path == path) {
            out.push_back(std::move(request));
        }
    }
    return out;
}

std::size_t HttpFake::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

// Logs the request and copies the handlers under the lock, then calls them without it. The mutex
// is not recursive, so a handler that adds a route or reads the log would deadlock if the lock
// were still held; a slow handler would also stall other requests.
FakeAnswer HttpFake::dispatch(const FakeRequest& request) {
    FakeHandler route;
    FakeMiddleware middleware;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(request);
        if (auto it = routes_.find(request.path); it != routes_.end()) {
            route = it->second;
        } else if (fallback_) {
            route = fallback_;
        }
        middleware = middleware_;
    }
    if (!route) {
        // Filled in before the middleware runs, so the route it receives can be called even for an
        // unknown path.
        route = [](const FakeRequest&) { return FakeAnswer::text(404, "{}", "application/json"); };
    }
    return middleware ? middleware(request, route) : route(request);
}

bool HttpFake::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void HttpFake::wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    // The mutex is released while waiting. The wait ends after the delay or as soon as stopping_
    // is set, and the predicate ignores spurious wakeups.
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

RefusingPort::RefusingPort() {
    // Bound but never listening: connections are refused at once, and no
    // other test can take the port while this object holds it.
    socket_ = bind_loopback_port(port_);
}

RefusingPort::~RefusingPort() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

std::string RefusingPort::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

RawAnswerPort::RawAnswerPort(std::string bytes) : bytes_(std::move(bytes)) {
    socket_ = bind_loopback_port(port_);
    if (::listen(socket_, 8) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    // Started last, because serve() reads the listening socket and the bytes from its first
    // connection on.
    thread_ = std::thread([this] { serve(); });
}

RawAnswerPort::~RawAnswerPort() {
    // serve() looks at the flag between connections, so the join may first wait for a connection
    // in progress to finish.
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(socket_);
}

std::string RawAnswerPort::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawAnswerPort::serve() {
    // Polls so that the destructor's stop is seen without closing under accept.
    while (!stopping_) {
        pollfd listening{socket_, POLLIN, 0};
        // The 20 ms timeout bounds how long an idle loop takes to notice the stop flag.
        if (::poll(&listening, 1, 20) <= 0) {
            continue;
        }
        const int connection = ::accept(socket_, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        std::string head;
        char buffer[4096];
        // Searches all the bytes collected so far, so a blank line split across two reads is still
        // found.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            // A client that is silent for two seconds, or closes early, ends the reading only; the
            // fixed bytes are sent regardless.
            if (::poll(&readable, 1, 2000) <= 0) {
                break;
            }
            const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        (void)::send(connection, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

}  // namespace gs::fakes
