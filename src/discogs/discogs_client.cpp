/*
 * Sends an authorized GET to Discogs and turns what comes back into parsed JSON or a finished
 * Spanish error text. discogs_get_judged holds the loop: it checks the token and the address
 * length, sends, sorts the outcome by status, then retries, fails, or pauses before answering. The
 * other GET functions are thin wrappers that drop the failure's flags or fix the number of
 * attempts. The last failure's text, status and Discogs message live in locals of that loop, so
 * calls share no state here. The client itself comes from with_discogs_client, which lends it to a
 * callback.
 */
#include "discogs/discogs_client.hpp"

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "search/run.hpp"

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
// When the attempts have run out on answers worth another one.
constexpr std::string_view kKeptFailing = "Discogs siguio fallando tras {} (ultima respuesta: {}).";
constexpr std::string_view kDiscogsSaid = " Mensaje de Discogs: ";
constexpr std::string_view kUnexpected = "Discogs devolvio un error inesperado: ";
constexpr std::string_view kUnsendableToken =
    "El token de Discogs contiene caracteres que no se pueden enviar (saltos de linea o caracteres nulos). "
    "Vuelve a guardarlo en Settings.";

constexpr std::string_view kTooLarge = "Discogs envio una respuesta demasiado grande (mas de {}); no se puede leer.";
constexpr std::string_view kTooLong =
    "Un filtro de la busqueda es demasiado largo para enviarlo a Discogs: la peticion ocuparia {}, y el maximo es {}.";

// Counted in bytes, not characters, and without the three dots added after a cut, so a shortened
// message can reach 303 bytes.
constexpr std::size_t kMaxMessageBytes = 300;

constexpr std::uint64_t kDefaultRateLimitWait = 60;
// Cap in seconds for the doubling waits, which run 1, 2, 4, 8, 16 and then 20 instead of 32.
constexpr std::uint64_t kMaxBackoff = 20;
// Spacing after a good answer: 1.05 seconds holds a caller that works in sequence to about 57
// requests a minute (60 / 1.05).
constexpr auto kPause = std::chrono::seconds(1) + std::chrono::nanoseconds(50'000'000);
constexpr auto kSlowPause = std::chrono::seconds(5);
// The comparison is strict: 3 requests left bring the long pause, 4 still the short one.
constexpr std::int64_t kFewRequestsLeft = 4;

// Replaces only the first placeholder, so a pattern with two is filled by nesting the calls, the
// inner call taking the first. The pattern must hold one: otherwise find gives npos and replace
// throws std::out_of_range.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    text.replace(text.find("{}"), 2, value);
    return text;
}

// Discogs' own words in a failed answer (`{"message": "..."}`), on one line
// and cut to a readable length; empty when the body has none.
std::string discogs_message(const http::Response& response) {
    auto body = response.json();
    const std::string* message = body ? base::string_member(*body, "message") : nullptr;
    if (message == nullptr) {
        return {};
    }
    std::string line = base::to_utf8_lossy(*message);
    // The cast matters where char is signed: bytes of a UTF-8 sequence would be negative there,
    // pass as below 0x20 and be blanked. Real control bytes become spaces, which the word split
    // below then folds together.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    std::ranges::replace_if(line, control, ' ');
    std::string text;
    for (const std::string_view word : base::split_white_space(line)) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    if (text.size() > kMaxMessageBytes) {
        // Steps back to the start of a UTF-8 character so the cut never splits one. With a
        // two-byte character at offsets 299 and 300, text[300] is a continuation byte, the cut
        // moves to 299 and the whole character goes.
        std::size_t cut = kMaxMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
            --cut;
        }
        text.resize(cut);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        text += "...";
    }
    return text;
}

// The length of the address the client sends for `url` and `query`.
std::size_t address_bytes(std::string_view url, std::span<const http::QueryPair> query) {
    std::size_t bytes = url.size();
    for (const auto& [name, value] : query) {
        // The 2 covers the ? or & before the pair and the = inside it: page=1 adds 2 + 4 + 1 = 7
        // bytes. Lengths are taken after encoding because an accented letter can grow from two
        // bytes to six.
        bytes += 2 + http::form_urlencode(name).size() + http::form_urlencode(value).size();
    }
    return bytes;
}

}  // namespace

std::string discogs_api_base(const framework::AppHandle& app) {
    // A state with an empty url counts as no state, so the default base still applies.
    if (auto base = app.try_state<DiscogsApiBase>(); base && !base->url.empty()) {
        return base->url;
    }
    return std::string(DISCOGS_API_BASE);
}

std::expected<void, std::string> with_discogs_client(
    const search::CancelFlag& cancel,
    const std::function<std::expected<void, std::string>(const http::Client& client)>& body,
    std::chrono::seconds timeout) {
    auto client =
        http::Client::build({.user_agent = std::string(kDiscogsUserAgent), .timeout = timeout, .cancel = cancel});
    if (!client) {
        return std::unexpected(client.error().message());
    }
    // The client lives in this frame: the body must finish with it before returning and must not
    // keep the reference. An error from the body passes through unchanged.
    return body(*client);
}

std::expected<void, std::string> check_sendable_token(std::string_view token) {
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it and a token with a NUL would pass.
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return std::unexpected(std::string(kUnsendableToken));
    }
    return {};
}

std::uint64_t rate_limit_wait_seconds(std::optional<std::string_view> retry_after) {
    const auto seconds = http::header_unsigned(retry_after);
    // A header of 5 gives 15, 40 stays 40 and 300 gives 120. The default is used only when no
    // number can be read, not for a number out of range.
    return seconds ? std::clamp<std::uint64_t>(*seconds, 15, 120) : kDefaultRateLimitWait;
}

std::optional<std::int64_t> requests_left(std::optional<std::string_view> remaining) {
    return http::header_signed(remaining);
}

std::expected<base::Json, DiscogsFailure> discogs_get_judged(const framework::AppHandle& app,
                                                          const http::Client& client, std::string_view url,
                                                          std::string_view token,
                                                          std::span<const http::QueryPair> query,
                                                          std::uint32_t max_attempts, const search::CancelFlag& cancel) {
    // For outcomes that another attempt is not expected to change; the status stays empty when
    // nothing was sent.
    const auto permanent = [](std::string text, std::optional<int> status) {
        return std::unexpected(DiscogsFailure{std::move(text), false, status});
    };
    std::uint64_t backoff = 1;
    std::string last_error(kNoAnswer);
    std::optional<int> last_status;
    std::string last_message;  // Discogs' own, of the answer that failed last
    std::uint32_t attempts = 0;
    // Reports the last failure as transient. It also serves cancelled waits, so a caller tells a
    // cancelled run from a failed one by its own flag, not by this result.
    const auto given_up = [&] { return std::unexpected(DiscogsFailure{last_error, true, last_status}); };
    // Past the last attempt no retry follows: the text says what kept happening.
    const auto ran_out = [&] {
        // No status means that the last attempt got no answer, or that max_attempts was 0 and
        // nothing was sent. last_error already fits both: the time-out text, or its initial
        // kNoAnswer.
        if (!last_status) {
            return given_up();
        }
        std::string text =
            fill(fill(kKeptFailing, std::to_string(attempts) + (attempts == 1 ? " intento" : " intentos")),
                 std::to_string(*last_status));
        if (!last_message.empty()) {
            text.append(kDiscogsSaid).append(last_message);
        }
        return std::unexpected(DiscogsFailure{std::move(text), true, last_status});
    };

    // True when the run was cancelled during the wait.
    auto sleep_backoff = [&] {
        const bool stopped = search::sleep_cancellable(app, cancel, std::chrono::seconds(backoff));
        // The doubling lasts for the whole call, and a 429 does not advance it: a time-out, a 429
        // and a 503 in turn wait 1 second, the rate-limit time and 2 seconds.
        backoff = std::min(backoff * 2, kMaxBackoff);
        return stopped;
    };

    while (attempts < max_attempts) {
        // Token and address stay the same across attempts, so one check before the first send is
        // enough. It sits inside the loop, so a call with max_attempts 0 skips it.
        if (attempts == 0) {
            if (auto sendable = check_sendable_token(token); !sendable) {
                return permanent(std::move(sendable.error()), std::nullopt);
            }
            if (const std::size_t bytes = address_bytes(url, query); bytes > kDiscogsMaxAddressBytes) {
                return permanent(fill(fill(kTooLong, http::size_text(bytes)), http::size_text(kDiscogsMaxAddressBytes)),
                                 std::nullopt);
            }
        }
        ++attempts;
        auto request = http::Request::get(std::string(url));
        request.header("Authorization", "Discogs token=" + std::string(token));
        request.query.assign(query.begin(), query.end());
        request.max_body_bytes = kDiscogsMaxBodyBytes;

        auto response = client.send(request);
        if (!response) {
            const bool timeout = response.error().is_timeout();
            last_error = timeout ? std::string(kTimeout) : std::string(kCannotConnect) + response.error().message();
            // Forget what an earlier attempt left: after a 503 followed by a final time-out,
            // ran_out would otherwise report the old 503 as the last answer.
            last_status.reset();
            last_message.clear();
            // The wait is the left operand, so it runs after any send failure. Afterwards only a
            // time-out is tried again; other connection failures end the call, still marked
            // transient.
            if (sleep_backoff() || !timeout) {
                return given_up();
            }
            continue;
        }

        const int status = response->status();
        // The wait comes from the server's header instead of the backoff. It also runs after the
        // last attempt, before ran_out answers.
        if (status == 429) {
            const std::uint64_t wait = rate_limit_wait_seconds(response->header("retry-after"));
            last_error = fill(kRateLimited, std::to_string(wait));
            last_status = status;
            last_message = discogs_message(*response);
            if (search::sleep_cancellable(app, cancel, std::chrono::seconds(wait))) {
                return given_up();
            }
            continue;
        }
        if (status == 401) {
            return permanent(std::string(kUnauthorized), status);
        }
        if (status == 403) {
            return permanent(std::string(kForbidden), status);
        }
        // Only these four are retried here. Another 5xx falls through to error_for_status below
        // and ends the call at once, marked transient for the caller to judge.
        if (status == 500 || status == 502 || status == 503 || status == 504) {
            last_error = fill(kServerTrouble, std::to_string(status));
            last_status = status;
            last_message = discogs_message(*response);
            if (sleep_backoff()) {
                return given_up();
            }
            continue;
        }

        const auto left = requests_left(response->header("x-discogs-ratelimit-remaining"));
        if (auto failed = response->error_for_status(); !failed) {
            // A server error outside the retried ones may still pass; a refusal will not.
            return std::unexpected(
                DiscogsFailure{std::string(kUnexpected) + failed.error().message(), status >= 500, status});
        }
        auto body = response->json();
        if (!body) {
            // The size limit set on the request shows up here, when the body is read. It gets its
            // own flag so a caller can tell an oversized answer from one that is not JSON.
            if (body.error().kind() == http::ErrorKind::too_large) {
                return std::unexpected(DiscogsFailure{.text = fill(kTooLarge, http::size_text(body.error().limit())),
                                                      .status = status,
                                                      .too_large = true});
            }
            // A body cut by the time-out says it is one.
            return permanent(body.error().is_timeout() ? std::string(kTimeout) : body.error().message(), status);
        }
        // Pausing before the return paces callers that loop without any code of their own. A
        // missing or unreadable header takes the short pause, and failed requests skip this step.
        if (left && *left < kFewRequestsLeft) {
            app.sleep(kSlowPause);
        } else {
            app.sleep(kPause);
        }
        return std::move(*body);
    }
    return ran_out();
}

std::expected<base::Json, std::string> discogs_get_with_retries(const framework::AppHandle& app,
                                                                const http::Client& client, std::string_view url,
                                                                std::string_view token,
                                                                std::span<const http::QueryPair> query,
                                                                std::uint32_t max_attempts,
                                                                const search::CancelFlag& cancel) {
    auto answer = discogs_get_judged(app, client, url, token, query, max_attempts, cancel);
    if (!answer) {
        // The transient, status and too_large fields are lost here; a caller that decides by them
        // needs discogs_get_judged.
        return std::unexpected(std::move(answer.error().text));
    }
    return std::move(*answer);
}

std::expected<base::Json, std::string> discogs_get(const framework::AppHandle& app, const http::Client& client,
                                                   std::string_view url, std::string_view token,
                                                   std::span<const http::QueryPair> query,
                                                   const search::CancelFlag& cancel) {
    // If all six attempts time out, the backoff alone adds 1 + 2 + 4 + 8 + 16 + 20 = 51 seconds to
    // the time of the requests.
    return discogs_get_with_retries(app, client, url, token, query, kDiscogsAttempts, cancel);
}

std::expected<base::Json, std::string> discogs_get_best_effort(const framework::AppHandle& app,
                                                               const http::Client& client, std::string_view url,
                                                               std::string_view token,
                                                               std::span<const http::QueryPair> query,
                                                               const search::CancelFlag& cancel) {
    return discogs_get_with_retries(app, client, url, token, query, kDiscogsAttempts, cancel);
}

}  // namespace gs::discogs
