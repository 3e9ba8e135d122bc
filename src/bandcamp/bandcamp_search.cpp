/*
 * Runs a Bandcamp search in two phases, reporting through events as it goes. Starting one checks
 * the tags, creates or resumes a saved search and launches the run. Discovery then pages through
 * the results and stores new releases, and the detail phase takes the pending ones back from the
 * cache and completes them from their own pages, a few at a time. The cache is the hand-over
 * between the phases, and the cursor and completion flag stored with it let a later run continue.
 * Cancellation is a shared flag checked between steps, and a cancelled run still records its
 * status and emits "done".
 */
#include "bandcamp/bandcamp_search.hpp"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "bandcamp/bandcamp_event.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "bandcamp/page_reader.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "framework/pending_set.hpp"
#include "search/run.hpp"
#include "search/search_id.hpp"

namespace gs::bandcamp {

namespace {

using search_cache::SearchCacheDb;
using namespace std::chrono_literals;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.8";
constexpr auto kRequestTimeout = 30s;

constexpr std::uint32_t kDiscoverAttempts = 5;
// Seconds; the upper bound for a wait the server asks for.
constexpr std::uint64_t kMaxRateLimitWait = 120;
constexpr std::string_view kRunIdPrefix = "bandcamp-search-";
constexpr std::string_view kSource = "bandcamp";
constexpr std::uint32_t kPageAttempts = 3;
constexpr std::size_t kMinPageBytes = 4000;  // shorter answers are cut off or stand-ins
constexpr std::size_t kPagesInFlight = 4;
constexpr int kMaxRedirects = 5;
// The detail phase stores its progress after this many releases or after kFlushAfter, whichever
// comes first.
constexpr std::uint64_t kFlushEvery = 25;
constexpr auto kFlushAfter = 3s;
constexpr std::size_t kStoreBatch = 500;  // discover results stored between two statuses
constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;  // a discover answer announced before it is read

constexpr std::string_view kCannotPrepare = "No se pudo preparar la búsqueda de Bandcamp";
constexpr std::string_view kCannotCancel = "No se pudo cancelar la búsqueda";
constexpr std::string_view kNoCache = "La caché local de búsquedas no está disponible";

// A whole number of milliseconds drawn uniformly from [low, high], slept
// through the application's sleeper unless the run is cancelled.
void random_pause(const framework::AppHandle& app, const std::atomic<bool>& cancel, int low, int high) {
    // One generator per thread, seeded on first use, so fetches running at the same time share no
    // generator state.
    thread_local std::mt19937 random{std::random_device{}()};
    search::sleep_cancellable(app, cancel, std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random)));
}

http::Request bandcamp_request(const framework::AppHandle& app, http::Method method, std::string_view address) {
    http::Request request = aimed_request(app, method, address);
    request.header("Accept-Language", std::string(kAcceptLanguage));
    return request;
}

// A time-out says so, with the client's limit; any other failure is the
// HTTP client's text.
std::string failure_text(const http::Error& error, const http::Client& client, std::string_view what) {
    if (!error.is_timeout()) {
        return error.message();
    }
    const auto timeout = client.options().timeout.value_or(kRequestTimeout);
    // Adding 500 ms before the cast rounds to the nearest second: 30 s stays 30 and 1.5 s becomes
    // 2. The minimum of 1 keeps a very short limit from being shown as 0 s.
    const auto limit = std::to_string(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(timeout + std::chrono::milliseconds(500)).count()));
    // A time-out of kind body came after the answer had begun, so the text says it was incomplete
    // rather than absent.
    if (error.kind() == http::ErrorKind::body) {
        return "Tiempo de espera agotado: Bandcamp no envió " + std::string(what) + " completa en " + limit + " s";
    }
    return "Tiempo de espera agotado: Bandcamp no respondió en " + limit + " s";
}

// Reads a discover answer; one this large is announced first, as its reading takes a while.
std::expected<DiscoverResponse, std::string> read_discover_answer(const framework::AppHandle& app,
                                                                  std::string_view run_id, std::string_view body,
                                                                  const std::atomic<bool>& cancel) {
    if (body.size() >= kLargeAnswerBytes) {
        // Half a MiB is added before the shift to round to the nearest: 1.5 MiB gives 2, and 1.4
        // MiB gives 1.
        const auto mib = std::max<std::size_t>(1, (body.size() + (1U << 19)) >> 20);
        emit_bandcamp_event(app, run_id, "status",
                            {{"message", "Leyendo la respuesta de Bandcamp (" + std::to_string(mib) + " MB)..."}});
    }
    return read_discover_response(body, &cancel);
}

std::string status_text(int status) { return std::to_string(status) + " " + std::string(http::reason_phrase(status)); }

// read_resume_position reads "cursor", "discovery_done" and "total_available" back, so these names
// must stay the same in both places.
base::Json resume_state(const std::optional<std::string>& cursor, bool discovery_done,
                        std::span<const std::string> tags, std::uint64_t total_available) {
    return {{"cursor", cursor ? base::Json(*cursor) : base::Json(nullptr)},
            {"discovery_done", discovery_done},
            {"tags", std::vector<std::string>(tags.begin(), tags.end())},
            {"total_available", total_available}};
}

// Only `text` is folded to lower case, so the needle must already be lower-case or it cannot
// match.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view lower_needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto found = std::ranges::search(text, lower_needle, {}, lower);
    return !found.empty();
}

// ---- the run's state ----

struct Run {
    // The reference members borrow from the caller of run_bandcamp_search, so work that may
    // outlast the run must take copies, as fetch_details does.
    const framework::AppHandle& app;
    const http::Client& client;
    const std::string& run_id;
    const std::string& saved_search_id;
    const CancelFlag& cancel;
    const CancelFlag& interrupted;
    std::shared_ptr<SearchCacheDb> cache;
    std::shared_ptr<const std::vector<std::string>> tags;
    // The most releases this run may discover; UINT64_MAX stands for no cap.
    std::uint64_t cap = 0;
    std::optional<std::string> cursor;
    std::uint64_t added = 0;  // releases this run discovered
    // Addresses met in this run. Like `added`, it starts empty on a resume, so both the duplicate
    // check and the cap concern the current run alone.
    std::unordered_set<std::string> seen;
    std::uint64_t total_available = 0;
    std::uint64_t page = 0;
    bool discovery_done = false;

    [[nodiscard]] base::Json state() const { return resume_state(cursor, discovery_done, *tags, total_available); }
    [[nodiscard]] bool cancelled() const { return search::cancelled(cancel); }
};

// Fetches result pages until the results end, the cap is reached or the run is cancelled.
// Cancellation returns success, so that fetch_details still follows and writes the final status
// and the "done" event.
std::expected<void, std::string> discover(Run& run) {
    while (!run.cancelled() && run.added < run.cap) {
        auto answer = fetch_discover_page(run.app, run.client, run.run_id, discover_request_body(*run.tags, run.cursor),
                                          *run.cancel);
        if (!answer) {
            // A cancelled fetch also comes back as an error; the flag tells it apart from a real
            // failure.
            if (run.cancelled()) {
                return {};
            }
            return std::unexpected(std::move(answer.error()));
        }
        ++run.page;
        run.total_available = answer->result_count;
        // A batch of results at a time, each stored and told before the next,
        // so a huge answer shows its progress and sees a cancel; the cursor
        // moves on only once the whole page is stored.
        const auto& results = answer->results;
        std::size_t next = 0;
        for (bool page_read = false; !page_read;) {
            std::vector<search_cache::CacheItem> batch;
            const std::size_t batch_end = std::min(results.size(), next + kStoreBatch);
            for (; next < batch_end && run.added < run.cap; ++next) {
                // The position is taken before the duplicate check, but `added` grows only for a
                // new address. With 7 added, the next release gets position 8; if it is a repeat,
                // the one after it gets 8 again, so positions have no gaps.
                if (auto release = initial_release(results[next], run.added + 1)) {
                    if (run.seen.insert(release->uri).second) {
                        batch.push_back({release->uri, false, release->to_json()});
                        ++run.added;
                    }
                }
            }
            // 1200 results with no cap take three rounds, ending at 500, 1000 and 1200. An empty
            // page is finished in its first round, which still stores the state and reports it.
            page_read = next >= results.size() || run.added >= run.cap;
            if (page_read) {
                run.cursor = answer->cursor;
                // Reaching the cap also counts as done, and this is stored: a resume then goes
                // straight to the details instead of discovering more.
                run.discovery_done = results.empty() || !run.cursor || run.cursor->empty() ||
                                     run.added >= run.total_available || run.added >= run.cap;
            }
            // Items are stored before the progress. If the second step fails, the stored cursor
            // still names the old page, which is then read again rather than skipped.
            if (auto saved = run.cache->save_items_batch(run.saved_search_id, batch); !saved) {
                return std::unexpected(std::move(saved.error()));
            }
            if (auto progress = run.cache->update_progress(run.saved_search_id, run.state(), "running"); !progress) {
                return std::unexpected(std::move(progress.error()));
            }
            emit_bandcamp_event(run.app, run.run_id, "status",
                                {{"available", run.total_available},
                                 {"discovered", run.added},
                                 {"errors", 0},
                                 {"message", std::to_string(run.added) + " releases descubiertos de " +
                                                 std::to_string(run.total_available) + " disponibles"},
                                 {"page", run.page},
                                 {"phase", "discovering"},
                                 {"processed", 0}});
            // Leaving in the middle of a page keeps the old cursor, so a resume asks for the same
            // page again. After a finished page the outer loop checks the flag.
            if (!page_read && run.cancelled()) {
                return {};
            }
        }
        if (run.discovery_done) {
            break;
        }
    }
    return {};
}

// Completes the releases the cache lists as pending, which can include ones discovered by an
// earlier run. Fetches run concurrently, but results are stored, counted and reported here, one
// after another.
std::expected<void, std::string> fetch_details(Run& run) {
    auto pending = run.cache->pending_detail_items(run.saved_search_id);
    if (!pending) {
        return std::unexpected(std::move(pending.error()));
    }
    auto fetched = run.cache->count_detail_fetched(run.saved_search_id);
    if (!fetched) {
        return std::unexpected(std::move(fetched.error()));
    }
    // The count is signed; a negative one is taken as 0 so that the cast cannot turn it into a
    // huge number.
    const auto already = static_cast<std::uint64_t>(std::max<std::int64_t>(*fetched, 0));
    const std::uint64_t pending_total = pending->size();

    // Everything a fetch uses outlives the set: an abandoned fetch may still
    // be finishing its request when the run has ended.
    auto client = std::make_shared<http::Client>(run.client);
    auto app = run.app;
    auto cancel = run.cancel;
    auto tags = run.tags;
    framework::PendingSet<BandcampRelease> in_flight(run.app.services()->runtime,
                                                     std::make_shared<framework::Permits>(kPagesInFlight));
    for (const auto& item : *pending) {
        if (run.cancelled()) {
            break;
        }
        auto release = BandcampRelease::deserialize(item.payload);
        if (!release) {
            return std::unexpected(std::move(release.error()));
        }
        // The captures are copies or shared pointers, never references to `run`. The lambda is
        // mutable because it moves its release out, so it can be called once only.
        in_flight.push(
            [app, client, cancel, tags, release = std::move(*release)](const std::atomic<bool>& stop) mutable {
                return fetch_release_detail(app, std::move(release), *client, *tags, *cancel, stop);
            });
    }

    std::uint64_t processed = 0;
    std::uint64_t errors = 0;
    std::uint64_t since_flush = 0;
    auto last_flush = run.app.now();
    // With 10 done earlier, 30 pending at the start and 5 processed now, this gives discovered 40,
    // processed 15 and pending 25. The comparison keeps the unsigned subtraction from wrapping.
    auto counts = [&] {
        return base::Json{{"available", run.total_available},
                          {"discovered", already + pending_total},
                          {"errors", errors},
                          {"pending", pending_total > processed ? pending_total - processed : 0},
                          {"processed", already + processed}};
    };
    while (auto release = in_flight.next()) {
        // A fetch cut short by the flag returns its release unfinished and without an error.
        // Checking the flag before storing keeps such a release from being marked as fetched.
        if (run.cancelled()) {
            break;
        }
        ++processed;
        // A release whose page failed is stored and sent like the others, with its error text, and
        // counts as processed too.
        if (!release->error.empty()) {
            ++errors;
        }
        base::Json item = release->to_json();
        // The cache takes the item before the event does, because the event moves it away;
        // listeners thus hear of a release after it is stored.
        if (auto marked = run.cache->mark_detail_fetched(run.saved_search_id, release->uri, item); !marked) {
            return std::unexpected(std::move(marked.error()));
        }
        ++since_flush;
        emit_bandcamp_event(run.app, run.run_id, "item", {{"item", std::move(item)}});
        base::Json status = counts();
        status["message"] = "Procesados " + std::to_string(already + processed) + " de " +
                            std::to_string(already + pending_total) + " releases";
        status["page"] = run.page;
        status["phase"] = "processing";
        emit_bandcamp_event(run.app, run.run_id, "status", std::move(status));
        const auto now = run.app.now();
        // The last condition covers a clock set back: the elapsed time would be negative and the
        // time rule would not fire until the clock caught up.
        if (since_flush >= kFlushEvery || now - last_flush >= kFlushAfter || now < last_flush) {
            if (auto progress = run.cache->update_progress(run.saved_search_id, run.state(), "running"); !progress) {
                return std::unexpected(std::move(progress.error()));
            }
            since_flush = 0;
            last_flush = now;
        }
    }

    // Read once, so that the stored status and the reason in the event agree even if the flag
    // changes in between.
    const bool cancelled = run.cancelled();
    // An interrupted run keeps the status "running", while one cancelled without that flag becomes
    // "aborted".
    const char* status = !cancelled ? "completed" : search::cancelled(run.interrupted) ? "running" : "aborted";
    if (auto progress = run.cache->update_progress(run.saved_search_id, run.state(), status); !progress) {
        return std::unexpected(std::move(progress.error()));
    }
    base::Json done = counts();
    done["reason"] = cancelled ? "cancelled" : "complete";
    emit_bandcamp_event(run.app, run.run_id, "done", std::move(done));
    return {};
}

// The last answer after redirects, whatever its status; the caller decides whether it is usable.
struct PageAnswer {
    int status = 0;
    std::string text;
};

// One request for a release page, following redirects only within the store.
// A refused address is final: `final` is set and no attempt follows.
std::expected<PageAnswer, std::string> get_page(const framework::AppHandle& app, const http::Client& client,
                                                std::string address, bool& final) {
    // Hop 0 is the original address, so up to six requests are sent for five redirects.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        http::Request request = bandcamp_request(app, http::Method::get, address);
        // The client must not follow redirects itself, as each target has to pass
        // checked_page_address before it is requested.
        request.follow_redirects = false;
        request.max_body_bytes = kMaxPageBytes;
        auto response = client.send(request);
        if (!response) {
            return std::unexpected(failure_text(response.error(), client, "la página"));
        }
        const int status = response->status();
        const auto location = response->header("location");
        // 304 is not a redirect. It and a 3xx without a Location header are returned as ordinary
        // answers.
        if (status >= 300 && status < 400 && status != 304 && location) {
            // Location may be relative, so it is resolved against the address just requested,
            // which changes with each hop.
            auto target = base::resolve_url(address, *location);
            // A target that cannot be resolved gets an empty error, so it takes the same branch as
            // a refused one; the message then shows the raw header.
            auto checked = target ? checked_page_address(*target) : std::unexpected(std::string());
            if (!checked) {
                final = true;
                return std::unexpected("Bandcamp redirigió a una dirección no permitida: " +
                                       (target ? *target : std::string(*location)));
            }
            address = std::move(*checked);
            continue;
        }
        auto body = response->bytes();
        if (!body) {
            return std::unexpected(failure_text(body.error(), client, "la página"));
        }
        return PageAnswer{status, base::to_utf8_lossy(*body)};
    }
    // Too many redirects leave `final` unset, so the caller may try the page again.
    return std::unexpected(http::Error(http::ErrorKind::redirect).message());
}

}  // namespace

// Each key is read on its own: one that is missing or of the wrong type leaves that field at its
// default instead of failing the resume.
ResumePosition read_resume_position(const base::Json& state) {
    ResumePosition position;
    if (const auto* cursor = base::string_member(state, "cursor")) {
        position.cursor = *cursor;
    }
    if (const auto* done = base::member(state, "discovery_done"); done != nullptr && done->is_boolean()) {
        position.discovery_done = done->get<bool>();
    }
    // A signed integer is accepted when it is not negative, as the conversion to unsigned would
    // turn -1 into a huge total. Fractions are ignored.
    if (const auto* total = base::member(state, "total_available");
        total != nullptr &&
        (total->is_number_unsigned() || (total->is_number_integer() && total->get<std::int64_t>() >= 0))) {
        position.total_available = total->get<std::uint64_t>();
    }
    return position;
}

std::expected<http::Client, http::Error> build_bandcamp_client(const CancelFlag& cancel) {
    return http::Client::build({.user_agent = std::string(kUserAgent), .timeout = kRequestTimeout, .cancel = cancel});
}

base::Json discover_request_body(std::span<const std::string> tags, const std::optional<std::string>& cursor) {
    return {{"category_id", 0},
            {"cursor", cursor ? base::Json(*cursor) : base::Json(nullptr)},
            {"followed_bands", false},
            {"geoname_id", 0},
            {"include_result_types", {"a"}},
            {"size", 60},
            {"slice", "top"},
            {"tag_norm_names", std::vector<std::string>(tags.begin(), tags.end())},
            {"time_facet_id", nullptr}};
}

// `attempt` counts from 0. Without a usable header the waits are 15, 30, 45 seconds and so on; a
// header of 600 is cut to 120.
std::uint64_t rate_limit_wait(std::optional<std::string_view> retry_after, std::uint32_t attempt) {
    return std::min(http::header_unsigned(retry_after).value_or(15ULL * (attempt + 1ULL)), kMaxRateLimitWait);
}

// Tries up to kDiscoverAttempts times and returns the first readable answer, else the text of the
// last failure. Every kind of failure is retried, including an error status or a body that cannot
// be read.
std::expected<DiscoverResponse, std::string> fetch_discover_page(const framework::AppHandle& app,
                                                                 const http::Client& client, std::string_view run_id,
                                                                 const base::Json& body,
                                                                 const std::atomic<bool>& cancel) {
    std::string last_error;
    for (std::uint32_t n = 0; n < kDiscoverAttempts; ++n) {
        if (cancel.load()) {
            return std::unexpected(std::string("cancelled"));
        }
        random_pause(app, cancel, 200, 450);
        http::Request request = bandcamp_request(app, http::Method::post, kDiscoverUrl);
        request.json_body(body);
        auto response = client.send(request);
        if (!response) {
            last_error = "No se pudo consultar Bandcamp Discover: " + failure_text(response.error(), client, "la respuesta");
        } else if (response->status() == 429) {
            const std::uint64_t wait = rate_limit_wait(response->header("retry-after"), n);
            last_error = "Bandcamp está limitando las peticiones (HTTP 429).";
            emit_bandcamp_event(app, run_id, "status",
                                {{"message", "Bandcamp limitó la tasa de peticiones, reintentando en " +
                                                 std::to_string(wait) + "s..."}});
            // This wait comes on top of the general one below: a first 429 without a header waits
            // 15 s and then 5 s.
            search::sleep_cancellable(app, cancel, std::chrono::seconds(wait));
        } else if (response->status() >= 200 && response->status() <= 299) {
            auto bytes = response->bytes();
            if (!bytes) {
                // A time-out while reading the body is worded as a failed request, since the
                // content itself was not found to be invalid.
                last_error = bytes.error().is_timeout()
                                 ? "No se pudo consultar Bandcamp Discover: " + failure_text(bytes.error(), client, "la respuesta")
                                 : "Respuesta de Bandcamp no válida: " + bytes.error().message();
            } else if (auto page = read_discover_answer(app, run_id, *bytes, cancel)) {
                return page;
            } else {
                last_error = "Respuesta de Bandcamp no válida: " +
                             http::Error(http::ErrorKind::decode, {}, 0, false, page.error()).message();
            }
        } else {
            last_error = "Bandcamp devolvió HTTP " + status_text(response->status()) + " al descubrir releases.";
        }
        if (cancel.load()) {
            return std::unexpected(std::string("cancelled"));
        }
        // The waits grow from 5 to 20 seconds over the first four failures; the fifth returns at
        // once.
        if (n + 1 < kDiscoverAttempts) {
            const std::uint64_t wait = 5ULL * (n + 1ULL);
            emit_bandcamp_event(
                app, run_id, "status",
                {{"message", "Fallo consultando Bandcamp, reintentando en " + std::to_string(wait) + "s..."}});
            search::sleep_cancellable(app, cancel, std::chrono::seconds(wait));
        }
    }
    return std::unexpected(std::move(last_error));
}

// Hands a release back in every case, as failures go into its `error` field. One release that
// cannot be read therefore does not end the run.
BandcampRelease fetch_release_detail(const framework::AppHandle& app, BandcampRelease release,
                                     const http::Client& client, std::span<const std::string> tags,
                                     const std::atomic<bool>& cancel, const std::atomic<bool>& stop) {
    auto address = checked_page_address(release.uri);
    if (!address) {
        release.error = std::move(address.error());
        return release;
    }
    std::string last_error;
    for (std::uint32_t n = 0; n < kPageAttempts; ++n) {
        // `cancel` belongs to the run and `stop` to the set of fetches; either one ends the
        // attempts, leaving `error` as it was.
        if (cancel.load() || stop.load()) {
            return release;
        }
        random_pause(app, cancel, 100, 300);
        bool final = false;
        auto answer = get_page(app, client, *address, final);
        // A refused redirect would be refused again, so it is reported without another attempt.
        if (final) {
            release.error = std::move(answer.error());
            return release;
        }
        if (!answer) {
            last_error = std::move(answer.error());
        } else if (answer->status >= 200 && answer->status <= 299 && answer->text.size() >= kMinPageBytes &&
                   !contains_ignoring_ascii_case(answer->text, "client challenge")) {
            return parse_release(std::move(release), answer->text, tags, &cancel);
        } else {
            last_error = "HTTP " + status_text(answer->status) + ", respuesta incompleta (" +
                         std::to_string(answer->text.size()) + " bytes)";
        }
        if (n + 1 < kPageAttempts) {
            // Waits 15 s after the first failure and 30 s after the second.
            search::sleep_cancellable(app, cancel, std::chrono::seconds(15 * (n + 1)));
        }
    }
    release.error = "No se pudo completar tras " + std::to_string(kPageAttempts) + " intentos: " + last_error;
    return release;
}

// Runs both phases in the calling thread, starting from `resume`. Errors in the tags or a missing
// cache are returned before any request is sent.
std::expected<void, std::string> run_bandcamp_search(const http::Client& client, const framework::AppHandle& app,
                                                     const std::string& run_id, const std::string& saved_search_id,
                                                     const BandcampSearchFilters& filters, const CancelFlag& cancel,
                                                     const ResumePosition& resume, const CancelFlag& interrupted) {
    auto tags = prepare_tags(filters.tags);
    if (!tags) {
        return std::unexpected(std::move(tags.error()));
    }
    // The phases hand the flag itself on; a run started without one gets its own.
    const CancelFlag flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    // Run keeps a reference to `flag`, so `flag` has to be declared first and outlive it.
    Run run{app, client, run_id, saved_search_id, flag, interrupted};
    run.cache = app.try_state<SearchCacheDb>();
    if (!run.cache) {
        return std::unexpected(std::string(kNoCache));
    }
    run.tags = std::make_shared<const std::vector<std::string>>(std::move(*tags));
    run.cap = filters.max_results && *filters.max_results > 0 ? *filters.max_results : UINT64_MAX;
    run.cursor = resume.cursor;
    run.total_available = resume.total_available;
    run.discovery_done = resume.discovery_done;
    // A saved search whose discovery had finished needs only its remaining details.
    if (!run.discovery_done) {
        if (auto found = discover(run); !found) {
            return found;
        }
    }
    return fetch_details(run);
}

// Returns the run's id once the run is launched; what happens later is reported by events. An
// error here means that no run was started.
std::expected<std::string, std::string> start_bandcamp_search(const framework::AppHandle& app,
                                                              BandcampSearchFilters filters, const std::string& user_id,
                                                              const std::optional<std::string>& resume_search_id,
                                                              search::SearchRegistry& registry, SearchCacheDb& cache) {
    auto run_id = search::make_search_id(app, kRunIdPrefix);
    if (!run_id) {
        return std::unexpected(std::move(run_id.error()));
    }
    // Tags that cannot be searched must not create (and so prune) a saved
    // search: the run then only reports why.
    std::optional<std::string> refused;
    if (auto tags = prepare_tags(filters.tags); !tags) {
        refused = std::move(tags.error());
    }
    std::optional<std::string> saved_search_id;
    ResumePosition resume;
    if (!refused) {
        std::string label;
        // The label shows the tags as typed, for example "Ambient, Drum & Bass", not their
        // normalised form.
        for (std::size_t i = 0; i < filters.tags.size(); ++i) {
            label += (i == 0 ? "" : ", ") + filters.tags[i];
        }
        auto saved = cache.create_or_resume(user_id, kSource, label, resume_search_id);
        if (!saved) {
            return std::unexpected(std::move(saved.error()));
        }
        saved_search_id = std::move(saved->id);
        resume = read_resume_position(saved->resume_state);
    }
    // Called after this function may have returned, so it holds copies and looks the cache up
    // through the application instead of keeping the `cache` reference. A refused run has no saved
    // search to mark.
    auto on_failure = [app, saved_search_id] {
        if (auto managed = app.try_state<SearchCacheDb>(); managed && saved_search_id) {
            (void)managed->mark_failed(*saved_search_id);
        }
    };
    return search::launch_run(
        app, registry, std::move(*run_id),
        {.prefix = kRunIdPrefix,
         .cannot_prepare = kCannotPrepare,
         .event = kBandcampEventName,
         .on_failure = std::move(on_failure),
         .saved_search_id = saved_search_id.value_or("")},
        [saved_search_id, filters = std::move(filters), resume, refused](const search::Run& run) -> search::RunOutcome {
            // Must come first: saved_search_id is set only when nothing was refused, and the code
            // below dereferences it unchecked.
            if (refused) {
                return std::unexpected(*refused);
            }
            auto client = build_bandcamp_client(run.cancel);
            if (!client) {
                return std::unexpected(client.error().message());
            }
            // The position read at the start serves unless this run took over from another, which
            // may have moved on since then.
            ResumePosition from = resume;
            if (run.took_over) {
                // The run before this one stored where it got to.
                auto managed = run.app.try_state<SearchCacheDb>();
                if (!managed) {
                    return std::unexpected(std::string(kNoCache));
                }
                auto stored = managed->resume_state(*saved_search_id);
                if (!stored) {
                    return std::unexpected(std::move(stored.error()));
                }
                from = read_resume_position(*stored);
            }
            return run_bandcamp_search(*client, run.app, run.id, *saved_search_id, filters, run.cancel, from,
                                       run.interrupted);
        });
}

std::expected<void, std::string> cancel_bandcamp_search(const std::string& search_id,
                                                        search::SearchRegistry& registry) {
    return search::cancel_search(search_id, registry, kCannotCancel);
}

}  // namespace gs::bandcamp
