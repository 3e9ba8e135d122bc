#include "discogs/discogs_client.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace gs::discogs {

namespace {

constexpr std::string_view kNoAnswer = "Discogs no respondio correctamente.";
constexpr std::string_view kTimeout =
    "Timeout al conectar con Discogs. Revisa la red o vuelve a intentarlo en unos segundos.";
constexpr std::string_view kCannotConnect = "No se pudo conectar con Discogs: ";
constexpr std::string_view kRateLimited = "Discogs devolvio rate limit (429); espera solicitada: {} segundos.";
constexpr std::string_view kUnauthorized = "Token de Discogs invalido o no autorizado (401).";
constexpr std::string_view kForbidden =
    "Discogs rechazo el token o la peticion (403). Revisa permisos y estado de la cuenta.";
constexpr std::string_view kServerTrouble = "Discogs respondio con {}. Se volvera a intentar automaticamente.";
constexpr std::string_view kUnexpected = "Discogs devolvio un error inesperado: ";

constexpr std::uint64_t kDefaultRateLimitWait = 60;
constexpr std::uint64_t kMaxBackoff = 20;
constexpr auto kPause = std::chrono::seconds(1) + std::chrono::nanoseconds(50'000'000);
constexpr auto kSlowPause = std::chrono::seconds(5);
constexpr std::int64_t kFewRequestsLeft = 4;

std::string fill(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    text.replace(text.find("{}"), 2, value);
    return text;
}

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
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string discogs_api_base(const framework::AppHandle& app) {
    if (auto base = app.try_state<DiscogsApiBase>(); base && !base->url.empty()) {
        return base->url;
    }
    return std::string(DISCOGS_API_BASE);
}

std::uint64_t rate_limit_wait_seconds(std::optional<std::string_view> retry_after) {
    if (!retry_after || !is_plain_header_text(*retry_after)) {
        return kDefaultRateLimitWait;
    }
    std::string_view text = *retry_after;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const auto seconds = read_digits(text, std::numeric_limits<std::uint64_t>::max());
    if (!seconds) {
        return kDefaultRateLimitWait;
    }
    return std::clamp<std::uint64_t>(*seconds, 15, 120);
}

std::optional<std::int64_t> requests_left(std::optional<std::string_view> remaining) {
    if (!remaining || !is_plain_header_text(*remaining)) {
        return std::nullopt;
    }
    std::string_view text = *remaining;
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto magnitude = read_digits(text, negative ? max + 1 : max);
    if (!magnitude) {
        return std::nullopt;
    }
    if (negative) {
        return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
    }
    return static_cast<std::int64_t>(*magnitude);
}

std::expected<base::Json, DiscogsFailure> discogs_get_judged(const framework::AppHandle& app,
                                                          const http::Client& client, std::string_view url,
                                                          std::string_view token,
                                                          std::span<const http::QueryPair> query,
                                                          std::uint32_t max_attempts) {
    const auto permanent = [](std::string text) { return std::unexpected(DiscogsFailure{std::move(text), false}); };
    std::uint64_t backoff = 1;
    std::string last_error(kNoAnswer);
    std::uint32_t attempts = 0;

    auto sleep_backoff = [&] {
        app.sleep(std::chrono::seconds(backoff));
        backoff = std::min(backoff * 2, kMaxBackoff);
    };

    while (attempts < max_attempts) {
        ++attempts;
        auto request = http::Request::get(std::string(url));
        request.header("Authorization", "Discogs token=" + std::string(token));
        request.query.assign(query.begin(), query.end());

        auto response = client.send(request);
        if (!response) {
            const bool timeout = response.error().is_timeout();
            last_error = timeout ? std::string(kTimeout) : std::string(kCannotConnect) + response.error().message();
            sleep_backoff();
            if (timeout) {
                continue;
            }
            return std::unexpected(DiscogsFailure{last_error, true});
        }

        const int status = response->status();
        if (status == 429) {
            const std::uint64_t wait = rate_limit_wait_seconds(response->header("retry-after"));
            last_error = fill(kRateLimited, std::to_string(wait));
            app.sleep(std::chrono::seconds(wait));
            continue;
        }
        if (status == 401) {
            return permanent(std::string(kUnauthorized));
        }
        if (status == 403) {
            return permanent(std::string(kForbidden));
        }
        if (status == 500 || status == 502 || status == 503 || status == 504) {
            last_error = fill(kServerTrouble, std::to_string(status));
            sleep_backoff();
            continue;
        }

        const auto left = requests_left(response->header("x-discogs-ratelimit-remaining"));
        if (auto failed = response->error_for_status(); !failed) {
            // A server error outside the retried ones may still pass; a refusal will not.
            return std::unexpected(DiscogsFailure{std::string(kUnexpected) + failed.error().message(), status >= 500});
        }
        auto body = response->json();
        if (!body) {
            return permanent(body.error().message());
        }
        if (left && *left < kFewRequestsLeft) {
            app.sleep(kSlowPause);
        } else {
            app.sleep(kPause);
        }
        return std::move(*body);
    }
    return std::unexpected(DiscogsFailure{last_error, true});
}

std::expected<base::Json, std::string> discogs_get_with_retries(const framework::AppHandle& app,
                                                                const http::Client& client, std::string_view url,
                                                                std::string_view token,
                                                                std::span<const http::QueryPair> query,
                                                                std::uint32_t max_attempts) {
    auto answer = discogs_get_judged(app, client, url, token, query, max_attempts);
    if (!answer) {
        return std::unexpected(std::move(answer.error().text));
    }
    return std::move(*answer);
}

std::expected<base::Json, std::string> discogs_get(const framework::AppHandle& app, const http::Client& client,
                                                   std::string_view url, std::string_view token,
                                                   std::span<const http::QueryPair> query) {
    return discogs_get_with_retries(app, client, url, token, query, DISCOGS_ATTEMPTS);
}

std::expected<base::Json, std::string> discogs_get_best_effort(const framework::AppHandle& app,
                                                               const http::Client& client, std::string_view url,
                                                               std::string_view token,
                                                               std::span<const http::QueryPair> query) {
    return discogs_get_with_retries(app, client, url, token, query, DISCOGS_ATTEMPTS);
}

}  // namespace gs::discogs
