#pragma once
// The running searches: a cancel flag per search id, and the renewable
// sign-in token of each remote hybrid search.
//
// The two maps are locked separately and never together; the only nesting is
// `session_tokens`, then one search's token. A damaged lock is never worked
// on: the operation answers its own fixed text instead.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/guarded.hpp"

namespace gs::search {

// Shared between the registry entry and the search's task; only ever set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
// The token text behind its own lock, shared with the remote hybrid run.
using SessionToken = std::shared_ptr<base::Guarded<std::string>>;

struct SearchRegistry {
    base::Guarded<std::unordered_map<std::string, CancelFlag>> cancel_flags;
    base::Guarded<std::unordered_map<std::string, SessionToken>> session_tokens;

    // A new clear flag under the id, replacing any earlier entry. Nothing when
    // `cancel_flags` is damaged: the start command then answers its own text.
    [[nodiscard]] std::optional<CancelFlag> register_search(const std::string& search_id);

    // The remote hybrid search's token under the id, replacing any earlier
    // one. Nothing when `session_tokens` is damaged.
    [[nodiscard]] std::optional<SessionToken> register_session_token(const std::string& search_id, std::string token);

    // A finished task's clean-up; a damaged lock skips it silently.
    void remove_search(const std::string& search_id);
    void remove_session_token(const std::string& search_id);
};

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
