#pragma once
// The local search cache: one SQLite database behind one lock.
//
// Every operation holds the lock from its first statement to its last. A
// fault while holding it marks the lock damaged, and from then on each
// operation answers its own fixed text without touching the database.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "framework/clock.hpp"
#include "search_cache/connection.hpp"
#include "search_cache/saved_search_detail.hpp"
#include "search_cache/saved_search_summary.hpp"
#include "search_cache/seller_refresh_progress.hpp"

namespace gs::search_cache {

inline constexpr std::string_view database_file_name = "search_cache.db";

// A "running" search updated this recently may be another process's run still
// writing to it, so pruning spares it. Runs record their progress far more
// often; a copy that crashed leaves its search spared no longer than this.
inline constexpr std::chrono::minutes running_search_quiet_limit{30};

// Decimal milliseconds since the Unix epoch; "0" before 1970.
[[nodiscard]] std::string now_iso(std::chrono::system_clock::time_point now);

// One item of a saved search as an engine stores it.
struct CacheItem {
    std::string key;
    bool detail_fetched = true;
    base::Json payload;
};

// An item still waiting for its detail.
struct PendingItem {
    std::string key;
    base::Json payload;
    friend bool operator==(const PendingItem&, const PendingItem&) = default;
};

// The saved search a resumable run writes to.
struct RunSearch {
    std::string id;
    base::Json resume_state;  // null for a new search
};

class SearchCacheDb {
public:
    // Opens (creating the directory and the file) {directory}/search_cache.db.
    // A null clock reads the system clock. A file that cannot be opened for
    // writing, or holds another schema, is refused and left as it was.
    // Statements wait up to `busy_timeout` for another process's lock.
    [[nodiscard]] static std::expected<std::shared_ptr<SearchCacheDb>, std::string> open(
        const std::filesystem::path& directory, framework::Clock clock = {},
        std::chrono::milliseconds busy_timeout = Connection::default_busy_timeout);

    // Always yields a store: the file; else, when SQLite finds the file is not
    // a database or is corrupt, a fresh file after moving the damaged one
    // aside with its -wal and -shm; else an in-memory database, the files
    // untouched. Only a failing in-memory database stops the process.
    [[nodiscard]] static std::shared_ptr<SearchCacheDb> open_or_ephemeral(
        const std::filesystem::path& directory, framework::Clock clock = {},
        std::chrono::milliseconds busy_timeout = Connection::default_busy_timeout);

    // A store that lives in memory only; a failure stops the process.
    [[nodiscard]] static std::shared_ptr<SearchCacheDb> open_in_memory(framework::Clock clock = {});

    static std::expected<void, std::string> init_schema(Connection& connection);

    [[nodiscard]] std::string now_iso() const;
    [[nodiscard]] std::int64_t now_millis() const;

    // Saved searches.
    [[nodiscard]] std::expected<std::string, std::string> open_or_create_search(std::string_view user_id,
                                                                                std::string_view source,
                                                                                std::string_view label);
    // A new saved search (as `open_or_create_search`) without `resume_id`;
    // else that one of the user's, reopened with its resume state and set
    // running again, so that pruning spares it from the start of the run.
    [[nodiscard]] std::expected<RunSearch, std::string> create_or_resume(std::string_view user_id,
                                                                         std::string_view source,
                                                                         std::string_view label,
                                                                         const std::optional<std::string>& resume_id);
    std::expected<void, std::string> update_progress(std::string_view search_id, const base::Json& patch,
                                                     std::string_view status);
    std::expected<void, std::string> save_items_batch(std::string_view search_id, const std::vector<CacheItem>& items);
    std::expected<void, std::string> mark_detail_fetched(std::string_view search_id, std::string_view item_key,
                                                         const base::Json& payload);
    [[nodiscard]] std::expected<std::int64_t, std::string> count_detail_fetched(std::string_view search_id);
    [[nodiscard]] std::expected<std::vector<PendingItem>, std::string> pending_detail_items(std::string_view search_id);
    [[nodiscard]] std::expected<SavedSearchDetail, std::string> load(std::string_view search_id,
                                                                     std::string_view user_id);
    // The text of `load(...)->to_json()`, the stored resume state and items
    // passed on as stored (each checked to be JSON `base::parse` reads)
    // rather than parsed and written again. Fails as `load` does.
    [[nodiscard]] std::expected<std::string, std::string> load_text(std::string_view search_id,
                                                                    std::string_view user_id);
    // The same text with at most `limit` of the fetched items, those stored at
    // place `from` or after, and `nextFrom`: the place after the last of them
    // (`from` for none), where the next part starts. A long search read so in
    // parts holds every item once, also while a run fetches more. A part
    // shorter than `limit` is the last one.
    [[nodiscard]] std::expected<std::string, std::string> load_part_text(std::string_view search_id,
                                                                         std::string_view user_id, std::int64_t from,
                                                                         std::int64_t limit);
    [[nodiscard]] std::expected<std::vector<SavedSearchSummary>, std::string> list_recent(std::string_view user_id,
                                                                                          std::string_view source);
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> find_running(std::string_view user_id,
                                                                                      std::string_view source);
    // The stored resume state alone (an empty object for unreadable text).
    [[nodiscard]] std::expected<base::Json, std::string> resume_state(std::string_view search_id);
    std::expected<void, std::string> set_favorite(std::string_view search_id, std::string_view user_id, bool favorite);
    std::expected<void, std::string> mark_failed(std::string_view search_id);
    // Deletes a saved search with its items (`delete` is taken by the language).
    std::expected<void, std::string> delete_(std::string_view search_id, std::string_view user_id);

    // Seller-refresh checkpoints.
    [[nodiscard]] std::expected<SellerRefreshProgress, std::string> begin_or_resume_seller_refresh(
        std::string_view user_id, std::string_view seller_username, std::string_view started_at);
    std::expected<void, std::string> checkpoint_seller_refresh(std::string_view user_id,
                                                               std::string_view seller_username, std::int64_t next_page,
                                                               std::int64_t total_pages,
                                                               const std::vector<std::int64_t>& listing_ids);
    std::expected<void, std::string> complete_seller_refresh(std::string_view user_id,
                                                             std::string_view seller_username);
    std::expected<void, std::string> delete_seller_refresh(std::string_view user_id, std::string_view seller_username);

    // For tests: behave as if an operation had failed while holding the lock.
    void mark_damaged() { connection_.mark_damaged(); }

    SearchCacheDb(Connection connection, framework::Clock clock);

private:
    // Runs the body with the connection under the lock. A damaged lock, or a
    // fault escaping the body (which damages the lock), answers `damaged_text`.
    template <class Body>
    auto locked(std::string_view damaged_text, Body&& body) -> std::invoke_result_t<Body&, Connection&>;

    struct ItemRange {
        std::int64_t from;
        std::int64_t limit;
    };
    // `load_text`, with all the fetched items or those of the range.
    [[nodiscard]] std::expected<std::string, std::string> load_items_text(std::string_view search_id,
                                                                          std::string_view user_id,
                                                                          std::optional<ItemRange> range);

    // Marks a saved search as written by a run of this process (or no longer).
    void set_live(std::string_view search_id, bool live);

    base::Guarded<Connection> connection_;
    framework::Clock clock_;
    // The saved searches a run of this process is writing: created or set
    // "running" here and not ended since. Pruning spares them however long
    // they stay quiet. Used under the connection's lock only.
    std::set<std::string, std::less<>> live_searches_;
};

template <class Body>
auto SearchCacheDb::locked(std::string_view damaged_text, Body&& body) -> std::invoke_result_t<Body&, Connection&> {
    try {
        auto guard = connection_.lock();
        if (!guard) {
            return std::unexpected(std::string(damaged_text));
        }
        return body(**guard);
    } catch (...) {
        return std::unexpected(std::string(damaged_text));
    }
}

}  // namespace gs::search_cache
