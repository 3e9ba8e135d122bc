// Seller-refresh checkpoints: the page-by-page progress of a seller
// inventory refresh, so an interrupted refresh resumes where it stopped.
#include <algorithm>
#include <utility>

#include "search_cache/search_cache_db.hpp"

namespace gs::search_cache {
namespace {

// These four texts are what `locked` answers when the lock is damaged or an exception escapes the
// body. An ordinary SQL failure keeps its own error text instead.
constexpr std::string_view begin_failed = "No se pudo abrir la cache de vendedores";
constexpr std::string_view checkpoint_failed = "No se pudo guardar el progreso del vendedor";
constexpr std::string_view complete_failed = "No se pudo completar la cache del vendedor";
constexpr std::string_view delete_failed = "No se pudo borrar la cache del vendedor";

// Inventories stop at 100 pages; a job past that starts over.
constexpr std::int64_t last_resumable_page = 100;

// The part of a job row that decides between resuming and starting over; `updated_at` is not read.
struct StoredJob {
    std::int64_t next_page = 1;
    std::int64_t total_pages = 0;
    std::string status;
    std::string started_at;
};

// Keeps two outcomes apart: an error when the query or a column read fails, and an empty optional
// when this user has no job for the seller.
std::expected<std::optional<StoredJob>, std::string> read_job(Connection& db, std::string_view user_id,
                                                              std::string_view seller) {
    return db.first_row(
        "SELECT next_page, total_pages, status, started_at FROM seller_refresh_jobs "
        "WHERE user_id = ?1 AND seller_username = ?2",
        [](const Statement& row) -> std::expected<StoredJob, std::string> {
            auto next = row.column_int64(0);
            auto total = row.column_int64(1);
            auto status = row.column_text(2);
            auto started = row.column_text(3);
            // Columns that were read well contribute a null pointer, so the first failure in
            // column order is the one reported. The check must come before the values are
            // dereferenced below.
            for (const std::string* error :
                 {next ? nullptr : &next.error(), total ? nullptr : &total.error(), status ? nullptr : &status.error(),
                  started ? nullptr : &started.error()}) {
                if (error != nullptr) {
                    return std::unexpected(*error);
                }
            }
            return StoredJob{*next, *total, std::move(*status), std::move(*started)};
        },
        user_id, seller);
}

}  // namespace

// Reading the job, replacing it and counting its listings share one transaction, so the returned
// progress describes a single state of the tables. A resumed job keeps its stored start time and
// ignores the `started_at` argument.
std::expected<SellerRefreshProgress, std::string> SearchCacheDb::begin_or_resume_seller_refresh(
    std::string_view user_id, std::string_view seller_username, std::string_view started_at) {
    return locked(begin_failed, [&](Connection& db) {
        return db.transaction([&]() -> std::expected<SellerRefreshProgress, std::string> {
            auto job = read_job(db, user_id, seller_username);
            if (!job) {
                return std::unexpected(std::move(job.error()));
            }
            SellerRefreshProgress progress;
            progress.seller_username = std::string(seller_username);
            // Page 100 still resumes, while a running job at 101 starts over, as does a completed
            // one.
            if (*job && (*job)->status == "running" && (*job)->next_page <= last_resumable_page) {
                // A stored page below 1 resumes at 1.
                progress.next_page = std::max<std::int64_t>((*job)->next_page, 1);
                progress.total_pages = (*job)->total_pages;
                progress.started_at = std::move((*job)->started_at);
            } else {
                if (*job) {
                    // The old row has to go first, since user and seller form the primary key and
                    // the insert would collide. The delete also cascades to `seller_refresh_seen`,
                    // so listings of the earlier refresh do not count towards the new one.
                    auto removed = db.run("DELETE FROM seller_refresh_jobs WHERE user_id = ?1 AND seller_username = ?2",
                                          user_id, seller_username);
                    if (!removed) {
                        return std::unexpected(std::move(removed.error()));
                    }
                }
                auto inserted = db.run(
                    "INSERT INTO seller_refresh_jobs (user_id, seller_username, next_page, total_pages, status, "
                    "started_at, updated_at) VALUES (?1, ?2, 1, 0, 'running', ?3, ?4)",
                    user_id, seller_username, started_at, now_iso());
                if (!inserted) {
                    return std::unexpected(std::move(inserted.error()));
                }
                progress.next_page = 1;
                progress.total_pages = 0;
                progress.started_at = std::string(started_at);
            }
            // Counted after either branch: a resumed job reports the listings its checkpoints
            // stored, a restarted one reports 0.
            auto seen =
                db.query_int64("SELECT COUNT(*) FROM seller_refresh_seen WHERE user_id = ?1 AND seller_username = ?2",
                               user_id, seller_username);
            if (!seen) {
                return std::unexpected(std::move(seen.error()));
            }
            progress.seen_count = *seen;
            return progress;
        });
    });
}

// Listings and page number are saved in one transaction. If the page moved on without its
// listings, a resumed refresh would skip them.
std::expected<void, std::string> SearchCacheDb::checkpoint_seller_refresh(
    std::string_view user_id, std::string_view seller_username, std::int64_t next_page, std::int64_t total_pages,
    const std::vector<std::int64_t>& listing_ids) {
    return locked(checkpoint_failed, [&](Connection& db) {
        return db.transaction([&]() -> std::expected<void, std::string> {
            if (!listing_ids.empty()) {
                // `OR IGNORE` lets a listing repeated within a page, or a page saved twice, pass
                // without error or double counting: ids 7, 7, 9 leave two rows. It does not cover
                // the foreign key, so a listing without a job row fails the checkpoint.
                auto insert = db.prepare(
                    "INSERT OR IGNORE INTO seller_refresh_seen (user_id, seller_username, listing_id) "
                    "VALUES (?1, ?2, ?3)");
                if (!insert) {
                    return std::unexpected(std::move(insert.error()));
                }
                for (const auto listing_id : listing_ids) {
                    if (auto bound = insert->bind(user_id, seller_username, listing_id); !bound) {
                        return bound;
                    }
                    if (auto ran = insert->run(); !ran) {
                        return ran;
                    }
                    // SQLite refuses new bindings on a statement that has been stepped until it is
                    // reset, so the second listing depends on this.
                    insert->reset();
                }
            }
            // Setting the status here also turns a completed job back into a resumable one. The
            // page is held to at least 1; `total_pages` is stored as given.
            return db.write(
                "UPDATE seller_refresh_jobs SET next_page = ?1, total_pages = ?2, status = 'running', "
                "updated_at = ?3 WHERE user_id = ?4 AND seller_username = ?5",
                std::max<std::int64_t>(next_page, 1), total_pages, now_iso(), user_id, seller_username);
        });
    });
}

// The job row and its seen listings stay in place. The next `begin_or_resume_seller_refresh` finds
// the completed status, deletes them and starts again from page 1.
std::expected<void, std::string> SearchCacheDb::complete_seller_refresh(std::string_view user_id,
                                                                        std::string_view seller_username) {
    return locked(complete_failed, [&](Connection& db) {
        return db.write(
            "UPDATE seller_refresh_jobs SET status = 'completed', updated_at = ?1 "
            "WHERE user_id = ?2 AND seller_username = ?3",
            now_iso(), user_id, seller_username);
    });
}

std::expected<void, std::string> SearchCacheDb::delete_seller_refresh(std::string_view user_id,
                                                                      std::string_view seller_username) {
    return locked(delete_failed, [&](Connection& db) {
        return db.write("DELETE FROM seller_refresh_jobs WHERE user_id = ?1 AND seller_username = ?2", user_id,
                        seller_username);
    });
}

}  // namespace gs::search_cache
