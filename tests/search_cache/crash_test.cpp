// A writer killed at random moments must never cost a batch whose call had
// returned, nor leave a damaged file or half a batch.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace gs::search_cache {
namespace {

constexpr int items_per_batch = 40;

// Yields ten characters, such as r03-b00012 for round 3, batch 12, because the queries below
// compare the first ten characters of item_key. This holds up to round 99 and batch 99999.
std::string batch_prefix(int round, int batch) {
    char text[32];
    std::snprintf(text, sizeof text, "r%02d-b%05d", round, batch);
    return text;
}

// Child side: writes batches until killed, reporting each returned batch.
[[noreturn]] void write_until_killed(const std::filesystem::path& dir, const std::string& search_id, int round,
                                     int report_fd) {
    // Opened after the fork, since an SQLite connection must not be carried into a child process.
    auto store = SearchCacheDb::open(dir);
    if (!store) {
        // _exit skips the exit handlers and stream buffers inherited from the test process. Codes
        // 3 to 6 tell which step failed; the parent prints the code when the writer was not ended
        // by a signal.
        _exit(3);
    }
    for (std::int32_t batch = 0;; ++batch) {
        std::vector<CacheItem> items;
        for (int i = 0; i < items_per_batch; ++i) {
            char key[48];
            std::snprintf(key, sizeof key, "%s-i%02d", batch_prefix(round, batch).c_str(), i);
            // The second field is false for the 14 items whose i is a multiple of 3 and true for
            // the other 26.
            items.push_back({key, i % 3 != 0, base::Json{{"batch", batch}, {"i", i}, {"pad", std::string(200, 'p')}}});
        }
        if (!(*store)->save_items_batch(search_id, items)) {
            _exit(4);
        }
        // Reported after save_items_batch has returned, so a number in the pipe stands for a batch
        // that must survive. A kill between the two leaves a batch stored but unreported. Four
        // bytes are below PIPE_BUF, so the write is not split.
        if (write(report_fd, &batch, sizeof batch) != sizeof batch) {
            _exit(5);
        }
        if (batch % 5 == 0 && !(*store)->update_progress(search_id, base::Json{{"batch", batch}}, "running")) {
            _exit(6);
        }
    }
}

TEST(SearchCacheCrash, KilledWriterLosesNoReturnedBatch) {
    gs::testing::TempDir dir;
    std::string search_id;
    {
        // The block closes this store before the first fork.
        auto store = SearchCacheDb::open(dir.path());
        ASSERT_TRUE(store.has_value()) << store.error();
        auto id = (*store)->open_or_create_search("u", "bandcamp", "crash");
        ASSERT_TRUE(id.has_value());
        search_id = *id;
    }

    // The fixed seed repeats the pauses, though the point each kill hits still depends on
    // scheduling.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> pause_ms(0, 50);
    constexpr int rounds = 12;
    int returned_in_all = 0;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            write_until_killed(dir.path(), search_id, round, fds[1]);
        }
        // The parent's copy of the write end has to go, or the draining loop below would wait for
        // ever instead of meeting end of file.
        close(fds[1]);
        // The kill lands at a random moment once the writer is under way, so
        // a busy machine cannot turn the round into a kill before the start.
        std::set<std::int32_t> returned;
        std::int32_t batch = 0;
        pollfd ready{fds[0], POLLIN, 0};
        // A timeout is not asserted here, so the child is still killed and reaped before the empty
        // set fails the test.
        if (poll(&ready, 1, 20'000) == 1 && read(fds[0], &batch, sizeof batch) == sizeof batch) {
            returned.insert(batch);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << WEXITSTATUS(status);
        ASSERT_FALSE(returned.empty()) << "round " << round << ": the writer never finished a batch";

        // Numbers written before the kill stay in the pipe after the writer's death and can still
        // be read.
        while (read(fds[0], &batch, sizeof batch) == sizeof batch) {
            returned.insert(batch);
        }
        close(fds[0]);
        returned_in_all += static_cast<int>(returned.size());

        auto check = Connection::open((dir.path() / database_file_name).string());
        ASSERT_TRUE(check.has_value());
        auto integrity = check->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(integrity.has_value());
        ASSERT_TRUE(integrity->step().value_or(false));
        EXPECT_EQ(integrity->column_text(0).value_or(""), "ok") << "round " << round;

        for (const auto b : returned) {
            auto stored = check->query_int64(
                "SELECT COUNT(*) FROM saved_search_items WHERE search_id = ?1 AND "
                "substr(item_key, 1, 10) = ?2",
                search_id, batch_prefix(round, b));
            EXPECT_EQ(stored.value_or(-1), items_per_batch) << "round " << round << " batch " << b;
        }
        // No batch is there in part, returned or not.
        auto partial = check->query_int64(
            "SELECT COUNT(*) FROM (SELECT substr(item_key, 1, 10) AS batch, COUNT(*) AS n FROM saved_search_items "
            "GROUP BY batch HAVING n <> ?1)",
            items_per_batch);
        EXPECT_EQ(partial.value_or(-1), 0) << "round " << round;
    }

    // The store still opens and reads after all of it.
    auto store = SearchCacheDb::open(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    auto loaded = (*store)->load(search_id, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // 40 * 2 / 3 is 26 in integer arithmetic, the number of items per batch saved with true. It is
    // a lower bound because batches stored but not reported may add more.
    EXPECT_GE(loaded->items.size(), static_cast<std::size_t>(returned_in_all * (items_per_batch * 2 / 3)));
}

}  // namespace
}  // namespace gs::search_cache
