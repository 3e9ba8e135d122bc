#pragma once
// The running searches: a cancel flag per search id, the renewable sign-in
// token of each remote hybrid search, and who started each run.
//
// The maps are locked separately and never together; the only nesting is
// `session_tokens`, then one search's token. A damaged lock is never worked
// on: the operation answers its own fixed text instead.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"

namespace gs::search {

// Shared between the registry entry and the search's task; only ever set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
// The token text behind its own lock, shared with the remote hybrid run.
using SessionToken = std::shared_ptr<base::Guarded<std::string>>;

// Set once, when a run's task has ended; any thread may wait for it.
class RunEnd {
public:
    void finish();
    [[nodiscard]] bool finished() const;
    // True once finished; waits at most `limit`.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
};

// One run as the registry knows it.
struct RunEntry {
    std::string webview;          // of the page that started it; empty until claimed
    std::string user_id;          // of the user who started it
    std::string saved_search_id;  // the saved search it writes; empty for none
    CancelFlag cancel;
    // Set before `cancel` when the run ends because its page or its user went
    // away, not because the user stopped it: a saved search then stays
    // resumable, as after quitting.
    CancelFlag interrupted;
    std::shared_ptr<RunEnd> end;
};

// What a started run needs of its entry.
struct TrackedRun {
    CancelFlag interrupted;
    std::shared_ptr<RunEnd> end;
    // The ends of the earlier runs of the same saved search, now interrupted:
    // the new run begins once they are over.
    std::vector<std::shared_ptr<RunEnd>> earlier;
};

struct SearchRegistry {
    base::Guarded<std::unordered_map<std::string, CancelFlag>> cancel_flags;
    base::Guarded<std::unordered_map<std::string, SessionToken>> session_tokens;
    base::Guarded<std::unordered_map<std::string, RunEntry>> runs;

    // A new clear flag under the id, replacing any earlier entry. Nothing when
    // `cancel_flags` is damaged: the start command then answers its own text.
    [[nodiscard]] std::optional<CancelFlag> register_search(const std::string& search_id);

    // The remote hybrid search's token under the id, replacing any earlier
    // one. Nothing when `session_tokens` is damaged.
    [[nodiscard]] std::optional<SessionToken> register_session_token(const std::string& search_id, std::string token);

    // The entry of a run about to start, with `cancel` its flag. Earlier runs
    // of the same saved search (a non-empty id) are interrupted. Nothing when
    // `runs` is damaged.
    [[nodiscard]] std::optional<TrackedRun> track_run(const std::string& search_id, const std::string& saved_search_id,
                                                      const CancelFlag& cancel);
    // Records the page and user that started a run still registered.
    void claim_run(const std::string& search_id, const std::string& webview, const std::string& user_id);
    // Interrupts the runs the page of `webview` started, or the runs of
    // `user_id`; answers their ends to wait for.
    std::vector<std::shared_ptr<RunEnd>> interrupt_page_runs(const std::string& webview);
    std::vector<std::shared_ptr<RunEnd>> interrupt_user_runs(const std::string& user_id);

    // A finished task's clean-up; a damaged lock skips it silently.
    void remove_search(const std::string& search_id);
    void remove_session_token(const std::string& search_id);
    // Drops the run's entry and sets its end.
    void finish_run(const std::string& search_id);
};

// Waits for every end in turn, `limit` in all; true when all are over.
bool wait_for_ends(const std::vector<std::shared_ptr<RunEnd>>& ends, std::chrono::milliseconds limit);

// Sets the flag of a registered id (an unknown id is a success);
// `cannot_cancel` when the cancel flags are damaged.
[[nodiscard]] std::expected<void, std::string> cancel_search(const std::string& search_id, SearchRegistry& registry,
                                                             std::string_view cannot_cancel);

// The cancel command of the Discogs-based runs.
[[nodiscard]] std::expected<void, std::string> cancel_discogs_search(const std::string& search_id,
                                                                     SearchRegistry& registry);

// Replaces a remote hybrid search's sign-in token with `auth_token` exactly as
// given (a blank token is refused).
[[nodiscard]] std::expected<void, std::string> update_discogs_search_auth_token(const std::string& search_id,
                                                                                const std::string& auth_token,
                                                                                SearchRegistry& registry);

}  // namespace gs::search
