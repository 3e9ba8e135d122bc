/*
 * Keeps track of running searches so that other threads can stop them, wait for their end or renew
 * their token. Starting a run registers a cancel flag and, for a tracked run, an entry that
 * interrupts earlier runs of the same saved search. Stopping merely sets shared flags, which the
 * run has to look at itself; `finish_run` then wakes whoever waits. Flags, tokens and ends are
 * held by shared pointers, so they outlive their map entries, and callers can wait on the ends
 * without holding a map lock.
 */
#include "search/search_registry.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace gs::search {

std::optional<CancelFlag> SearchRegistry::register_search(const std::string& search_id) {
    auto flags = cancel_flags.lock();
    if (!flags) {
        return std::nullopt;
    }
    // A new flag instead of a reset one: a run still holding an earlier flag for this id keeps its
    // cancelled state.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (**flags)[search_id] = flag;
    return flag;
}

void RunEnd::finish() {
    {
        // Set under the mutex so that a waiter cannot miss the notification between testing the
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool RunEnd::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool RunEnd::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an end that is already finished returns true at
    // once, even with a zero limit.
    return changed_.wait_for(lock, limit, [this] { return finished_; });
}

namespace {

void interrupt(const RunEntry& entry) {
    // This order matters: a run that sees `cancel` set by this call and then reads `interrupted`
    // finds it set too, and does not mistake the interruption for a stop by the user.
    entry.interrupted->store(true);
    entry.cancel->store(true);
}

template <class Matches>
std::vector<std::shared_ptr<RunEnd>> interrupt_where(SearchRegistry& registry, Matches matches) {
    std::vector<std::shared_ptr<RunEnd>> ends;
    if (auto runs = registry.runs.lock()) {
        for (const auto& [id, entry] : **runs) {
            if (matches(entry)) {
                interrupt(entry);
                ends.push_back(entry.end);
            }
        }
    }
    return ends;
}

}  // namespace

std::optional<TrackedRun> SearchRegistry::track_run(const std::string& search_id, const std::string& saved_search_id,
                                                    const CancelFlag& cancel) {
    auto held = runs.lock();
    if (!held) {
        return std::nullopt;
    }
    TrackedRun tracked{std::make_shared<std::atomic<bool>>(false), std::make_shared<RunEnd>(), {}};
    // Without this test, all runs that write no saved search would share the empty id and
    // interrupt one another.
    if (!saved_search_id.empty()) {
        for (const auto& [id, entry] : **held) {
            // If runs A and B write saved search 7, starting C for 7 interrupts both and returns
            // their two ends. They stay registered until their own `finish_run`.
            if (id != search_id && entry.saved_search_id == saved_search_id) {
                interrupt(entry);
                tracked.earlier.push_back(entry.end);
            }
        }
    }
    (**held)[search_id] = RunEntry{{}, {}, saved_search_id, cancel, tracked.interrupted, tracked.end};
    return tracked;
}

void SearchRegistry::claim_run(const std::string& search_id, const std::string& webview, const std::string& user_id) {
    if (auto held = runs.lock()) {
        // A quick run may have finished before it is claimed; its entry is then gone and nothing
        // is recorded.
        if (auto it = (*held)->find(search_id); it != (*held)->end()) {
            it->second.webview = webview;
            it->second.user_id = user_id;
        }
    }
}

std::vector<std::shared_ptr<RunEnd>> SearchRegistry::interrupt_page_runs(const std::string& webview) {
    // Runs not yet claimed have an empty `webview`, so an empty argument would match them.
    return interrupt_where(*this, [&](const RunEntry& entry) { return entry.webview == webview; });
}

std::vector<std::shared_ptr<RunEnd>> SearchRegistry::interrupt_user_runs(const std::string& user_id) {
    return interrupt_where(*this, [&](const RunEntry& entry) { return entry.user_id == user_id; });
}

void SearchRegistry::finish_run(const std::string& search_id) {
    std::shared_ptr<RunEnd> end;
    if (auto held = runs.lock()) {
        if (auto it = (*held)->find(search_id); it != (*held)->end()) {
            // Taken out before the erase and signalled after the map is unlocked, so woken threads
            // do not find `runs` still held. A second call for the same id finds no entry and does
            // nothing.
            end = std::move(it->second.end);
            (*held)->erase(it);
        }
    }
    if (end) {
        end->finish();
    }
}

bool wait_for_ends(const std::vector<std::shared_ptr<RunEnd>>& ends, std::chrono::milliseconds limit) {
    // One deadline for the whole list: with a limit of 500 ms, if the first end takes 300, about
    // 200 remain for the rest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& end : ends) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the time is used up the wait is clamped to zero, so ends that are already finished
        // still count.
        if (!end->wait_for(std::max(left, std::chrono::milliseconds::zero()))) {
            return false;
        }
    }
    return true;
}

std::optional<SessionToken> SearchRegistry::register_session_token(const std::string& search_id, std::string token) {
    auto tokens = session_tokens.lock();
    if (!tokens) {
        return std::nullopt;
    }
    auto entry = std::make_shared<base::Guarded<std::string>>(std::in_place, std::move(token));
    (**tokens)[search_id] = entry;
    return entry;
}

void SearchRegistry::remove_search(const std::string& search_id) {
    if (auto flags = cancel_flags.lock()) {
        (*flags)->erase(search_id);
    }
}

void SearchRegistry::remove_session_token(const std::string& search_id) {
    if (auto tokens = session_tokens.lock()) {
        (*tokens)->erase(search_id);
    }
}

std::expected<void, std::string> cancel_search(const std::string& search_id, SearchRegistry& registry,
                                               std::string_view cannot_cancel) {
    auto flags = registry.cancel_flags.lock();
    if (!flags) {
        return std::unexpected(std::string(cannot_cancel));
    }
    if (auto it = (*flags)->find(search_id); it != (*flags)->end()) {
        it->second->store(true);
    }
    return {};
}

std::expected<void, std::string> cancel_discogs_search(const std::string& search_id, SearchRegistry& registry) {
    return cancel_search(search_id, registry, "No se pudo cancelar la busqueda");
}

std::expected<void, std::string> update_discogs_search_auth_token(const std::string& search_id,
                                                                  const std::string& auth_token,
                                                                  SearchRegistry& registry) {
    static constexpr const char* kBlank = "El token de sesion renovado esta vacio";
    static constexpr const char* kDamaged = "No se pudo actualizar la sesion de la busqueda";
    static constexpr const char* kGone = "La busqueda ya no esta activa";
    if (base::is_blank(auth_token)) {
        return std::unexpected(kBlank);
    }
    auto tokens = registry.session_tokens.lock();
    if (!tokens) {
        return std::unexpected(kDamaged);
    }
    auto it = (*tokens)->find(search_id);
    if (it == (*tokens)->end()) {
        return std::unexpected(kGone);
    }
    // Taken while the map is still locked. Code that holds a token's lock must not then lock the
    // map, or the two threads could block each other for good.
    auto token = it->second->lock();
    if (!token) {
        return std::unexpected(kDamaged);
    }
    **token = auth_token;
    return {};
}

}  // namespace gs::search
