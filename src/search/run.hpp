#pragma once
// The life of one search run, the same for every engine: its id, its entry
// in the registry, its task on the runtime and its end. A run ends with
// exactly one "done": its own, or the error "done" sent here when its task
// fails or throws; then its id (and session token) leave the registry.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "framework/app.hpp"
#include "search/search_event.hpp"
#include "search/search_registry.hpp"

namespace gs::search {

// True once the flag is set; a missing flag never is.
[[nodiscard]] bool cancelled(const CancelFlag& flag);

// Sleeps `duration` through the application's sleeper a second at most at a
// time, stopping once the flag is seen set; true when it stopped for the flag.
bool sleep_cancellable(const framework::AppHandle& app, const std::atomic<bool>& cancel,
                       std::chrono::nanoseconds duration);
// The same for a run's flag; without a flag there is nothing to notice and
// the wait is one plain sleep.
bool sleep_cancellable(const framework::AppHandle& app, const CancelFlag& cancel, std::chrono::nanoseconds duration);

// The payload of a failed run's "done": {"message", "reason": "error"}, no counters.
[[nodiscard]] base::Json error_done_payload(std::string_view message);

// The message of a run whose task threw the exception being handled.
[[nodiscard]] std::string unexpected_failure_text();

// One running search, as its task sees it.
struct Run {
    framework::AppHandle app;
    std::string id;
    CancelFlag cancel;
    SessionToken session_token;  // only set for a run that registered one
    // Set with `cancel` when the page or the user that started the run went
    // away: its saved search stays resumable.
    CancelFlag interrupted;
    // An earlier run of the same saved search ended before this one began:
    // the position read at the start may be behind the stored one.
    bool took_over = false;
};

using RunOutcome = std::expected<void, std::string>;
// The engine's work: success once it has sent its own "done", else the text
// of the error "done".
using RunTask = std::function<RunOutcome(const Run& run)>;

struct RunOptions {
    std::string_view prefix;          // of the id: "search-", "catalog-search-", ...
    std::string_view cannot_prepare;  // the start's text when the cancel flags are damaged
    std::string_view event = kSearchEventName;
    // A renewable sign-in token registered under the id, and the start's
    // text when the token map is damaged.
    std::optional<std::string> session_token;
    std::string_view cannot_prepare_session;
    // Runs once when the run fails, before its error "done" (the saved search
    // marked failed).
    std::function<void()> on_failure;
    // The saved search the run writes: an earlier run of it still going is
    // interrupted, and this one waits for its end, so one saved search never
    // has two runs at once.
    std::string saved_search_id;
};

// Makes the id `options.prefix`..., then as `launch_run`.
[[nodiscard]] std::expected<std::string, std::string> spawn_run(const framework::AppHandle& app,
                                                                SearchRegistry& registry, RunOptions options,
                                                                RunTask task);

// Registers the id's cancel flag (and session token) and its entry, spawns
// `task` on the runtime and answers the id at once; nothing is spawned when a
// registration fails. The task begins once the earlier runs of its saved
// search have ended (or it is cancelled), and its end goes through `end_run`,
// also when it throws.
[[nodiscard]] std::expected<std::string, std::string> launch_run(const framework::AppHandle& app,
                                                                 SearchRegistry& registry, std::string id,
                                                                 RunOptions options, RunTask task);

// The end of a run's task: a failed run's `on_failure` and error "done" on
// `event`, then the id, its session token and its entry leave the registry
// (a damaged lock skips that silently) and its end is set.
void end_run(const framework::AppHandle& app, const std::string& id, const RunOutcome& outcome,
             SearchRegistry* registry, std::string_view event = kSearchEventName,
             const std::function<void()>& on_failure = {});

// The run's task as it is spawned: `task`, an exception counting as a
// failure, then `end_run`.
void run_to_end(const Run& run, const RunTask& task, SearchRegistry* registry, std::string_view event,
                const std::function<void()>& on_failure);

// A call of a page that is no run (a lookup), known to the registry as a run
// of that page and user while it lasts, so that its flag is set when the page
// or the user goes away, as a run's is. Without an id or a sound registry the
// flag is one nothing sets, and the call goes on as before.
class PageCall {
public:
    [[nodiscard]] static PageCall track(const framework::AppHandle& app, SearchRegistry& registry,
                                        std::string_view prefix, const std::string& webview,
                                        const std::string& user_id);
    PageCall(const PageCall&) = delete;
    PageCall& operator=(const PageCall&) = delete;
    PageCall(PageCall&& other) noexcept;
    PageCall& operator=(PageCall&&) = delete;
    // Leaves the registry: the page's and user's waits for its end are over.
    ~PageCall();

    [[nodiscard]] const CancelFlag& cancel() const { return cancel_; }

private:
    PageCall(std::shared_ptr<SearchRegistry> registry, std::string id, CancelFlag cancel);
    std::shared_ptr<SearchRegistry> registry_;  // none once moved from or never registered
    std::string id_;
    CancelFlag cancel_;
};

}  // namespace gs::search
