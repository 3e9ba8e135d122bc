/*
 * Carries a search run from its registration to its end. Starting a run registers its cancel flag,
 * its entry and, if given, its session token, then spawns a task and returns the id without
 * waiting. The task waits for earlier runs of the same saved search, does the engine's work and
 * passes the outcome to one common ending, which reports a failure before clearing the registry.
 * Lookups that are not runs use a scoped object instead, whose destructor finishes their entry.
 */
#include "search/run.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "search/search_id.hpp"

namespace gs::search {

namespace {

constexpr std::string_view kTaskFailed = "La busqueda se detuvo por un error inesperado";
constexpr auto kSlice = std::chrono::seconds(1);
constexpr auto kEarlierRunSlice = std::chrono::milliseconds(100);

}  // namespace

bool cancelled(const CancelFlag& flag) { return flag && flag->load(); }

// A zero or negative duration does not sleep and just answers the flag's present state.
bool sleep_cancellable(const framework::AppHandle& app, const std::atomic<bool>& cancel,
                       std::chrono::nanoseconds duration) {
    while (duration > std::chrono::nanoseconds::zero()) {
        if (cancel.load()) {
            return true;
        }
        // A wait of 2.5 s becomes slices of 1, 1 and 0.5 s, so a cancel is noticed after the
        // current slice, about a second at worst.
        const auto slice = std::min<std::chrono::nanoseconds>(duration, kSlice);
        app.sleep(slice);
        duration -= slice;
    }
    return cancel.load();
}

bool sleep_cancellable(const framework::AppHandle& app, const CancelFlag& cancel, std::chrono::nanoseconds duration) {
    if (!cancel) {
        app.sleep(duration);
        return false;
    }
    return sleep_cancellable(app, *cancel, duration);
}

base::Json error_done_payload(std::string_view message) {
    return base::Json{{"reason", "error"}, {"message", message}};
}

// Call it only from inside a catch block: the bare throw raises the current exception again to
// learn its type, and with none in flight it would terminate the process.
std::string unexpected_failure_text() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return std::string(kTaskFailed) + ": " + failure.what();
    } catch (...) {
        return std::string(kTaskFailed) + ".";
    }
}

// A successful outcome sends nothing here, because the task has already sent its own "done".
// Exceptions from the failure hook and from the delivery are swallowed, so neither can keep the id
// in the registry. A null registry skips the clean-up.
void end_run(const framework::AppHandle& app, const std::string& id, const RunOutcome& outcome,
             SearchRegistry* registry, std::string_view event, const std::function<void()>& on_failure) {
    if (!outcome) {
        if (on_failure) {
            try {
                on_failure();
            } catch (...) {
                // The "done" below still has to go out.
            }
        }
        SearchEventEnvelope envelope{id, "done", error_done_payload(outcome.error())};
        try {
            app.emit(event, envelope.to_json_text());
        } catch (...) {
            // A delivery that fails is dropped; the id still has to leave the registry.
        }
    }
    if (registry != nullptr) {
        registry->remove_search(id);
        registry->remove_session_token(id);
        // Comes last, so whoever waits for this run's end finds its events sent and its id and
        // token already removed.
        registry->finish_run(id);
    }
}

// Turns a throw into a failed outcome, so that both ways out of the task reach the same ending.
void run_to_end(const Run& run, const RunTask& task, SearchRegistry* registry, std::string_view event,
                const std::function<void()>& on_failure) {
    RunOutcome outcome;
    try {
        outcome = task(run);
    } catch (...) {
        outcome = std::unexpected(unexpected_failure_text());
    }
    end_run(run.app, run.id, outcome, registry, event, on_failure);
}

std::expected<std::string, std::string> spawn_run(const framework::AppHandle& app, SearchRegistry& registry,
                                                  RunOptions options, RunTask task) {
    auto id = make_search_id(app, options.prefix);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    return launch_run(app, registry, std::move(*id), std::move(options), std::move(task));
}

std::expected<std::string, std::string> launch_run(const framework::AppHandle& app, SearchRegistry& registry,
                                                   std::string id, RunOptions options, RunTask task) {
    auto cancel = registry.register_search(id);
    if (!cancel) {
        return std::unexpected(std::string(options.cannot_prepare));
    }
    // From here on each failure has to undo the earlier registrations itself, since no task exists
    // yet to run the ending.
    auto tracked = registry.track_run(id, options.saved_search_id, *cancel);
    if (!tracked) {
        registry.remove_search(id);
        return std::unexpected(std::string(options.cannot_prepare));
    }
    // Whether earlier runs exist must be read now: the list is moved into the task below.
    Run run{app, id, std::move(*cancel), {}, tracked->interrupted, !tracked->earlier.empty()};
    if (options.session_token) {
        auto token = registry.register_session_token(id, std::move(*options.session_token));
        if (!token) {
            // The flag stays under an id no task uses, as a damaged map leaves it.
            registry.finish_run(id);
            return std::unexpected(std::string(options.cannot_prepare_session));
        }
        run.session_token = std::move(*token);
    }
    // The task outlives this call, so it owns what it uses: a held pointer to the registry and a
    // string copy of the event name, which the options only view.
    app.spawn([run = std::move(run), task = std::move(task), registry = framework::held_state(app, registry),
               event = std::string(options.event), on_failure = std::move(options.on_failure),
               earlier = std::move(tracked->earlier)] {
        // Interrupted, they end soon; a cancel of this run waits too, so
        // that its saved search is written by one run at a time.
        for (const auto& end : earlier) {
            // Waits in steps of 100 ms until that run's end is set, however many steps it takes.
            while (!end->wait_for(kEarlierRunSlice)) {
            }
        }
        run_to_end(run, task, registry.get(), event, on_failure);
    });
    return id;
}

PageCall PageCall::track(const framework::AppHandle& app, SearchRegistry& registry, std::string_view prefix,
                         const std::string& webview, const std::string& user_id) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto id = make_search_id(app, prefix);
    // Without an id nothing is tracked. On either failure the object holds no registry, so its
    // destructor has nothing to finish, while its flag can still be read.
    if (!id || !registry.track_run(*id, {}, cancel)) {
        return {nullptr, {}, std::move(cancel)};
    }
    registry.claim_run(*id, webview, user_id);
    return {framework::held_state(app, registry), std::move(*id), std::move(cancel)};
}

PageCall::PageCall(std::shared_ptr<SearchRegistry> registry, std::string id, CancelFlag cancel)
    : registry_(std::move(registry)), id_(std::move(id)), cancel_(std::move(cancel)) {}

// The source gives up its registry pointer, so the entry is finished once, by the object that now
// owns it. The flag is copied, not moved, leaving both objects with a valid one.
PageCall::PageCall(PageCall&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::move(other.id_)), cancel_(other.cancel_) { // NOLINT(performance-move-constructor-init,cert-oop11-cpp): the moved-from call still answers cancel()
    other.registry_ = nullptr;
}

PageCall::~PageCall() {
    if (registry_) {
        registry_->finish_run(id_);
    }
}

}  // namespace gs::search
