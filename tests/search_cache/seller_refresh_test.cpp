/*
 * Pins how the cache keeps a seller refresh that can be interrupted. A begin call answers the page
 * to go on from, checkpoints move that page and record listing ids, and complete or delete ends
 * the job. The tests call the cache and then read the tables seller_refresh_jobs and
 * seller_refresh_seen with raw SQL, so the stored rows are checked as well as the answers. A job
 * must exist before a checkpoint that carries ids, because the recorded ids refer to it through a
 * foreign key.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "search_cache/cache_fixture.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::search_cache {
namespace {

class SellerRefreshTest : public gs::testing::CacheTest {
protected:
    // Uses EXPECT, not ASSERT, because a fatal assertion cannot return a value; a failed begin
    // yields a default progress, so the caller's comparison goes on.
    SellerRefreshProgress begin(const std::string& started_at, const std::string& seller = "shop") {
        auto progress = cache->begin_or_resume_seller_refresh("u", seller, started_at);
        EXPECT_TRUE(progress.has_value()) << progress.error();
        return progress.value_or(SellerRefreshProgress{});
    }

    // The ASSERT leaves only this helper, so the calling test still runs its next lines after a
    // failure.
    void checkpoint(std::int64_t next_page, std::int64_t total_pages, std::vector<std::int64_t> ids,
                    const std::string& seller = "shop") {
        auto done = cache->checkpoint_seller_refresh("u", seller, next_page, total_pages, ids);
        ASSERT_TRUE(done.has_value()) << done.error();
    }

    // Consecutive ids from first: ids(101, 50) gives 101 to 150.
    static std::vector<std::int64_t> ids(std::int64_t first, std::int64_t n) {
        std::vector<std::int64_t> out(static_cast<std::size_t>(n));
        std::iota(out.begin(), out.end(), first);
        return out;
    }
};

TEST_F(SellerRefreshTest, FirstBeginStartsAtPageOne) {
    // Fixes updated_at to the millisecond. The start time is separate: it is the caller's text,
    // stored as given.
    clock.set(1'700'000'000'001);
    const auto progress = begin("2024-05-01T10:00:00.000Z");
    EXPECT_EQ(progress, (SellerRefreshProgress{"shop", 1, 0, 0, "2024-05-01T10:00:00.000Z"}));
    EXPECT_EQ(
        base::dump(progress.to_json()),
        R"({"sellerUsername":"shop","nextPage":1,"totalPages":0,"seenCount":0,"startedAt":"2024-05-01T10:00:00.000Z"})");
    EXPECT_EQ(text("SELECT status || ' ' || updated_at FROM seller_refresh_jobs"), "running 1700000000001");
}

TEST_F(SellerRefreshTest, BeginAfterTwoCheckpointsResumesWithTheFirstStartTime) {
    begin("first");
    checkpoint(2, 7, ids(1, 100));
    checkpoint(3, 8, ids(101, 50));
    // 100 + 50 different ids make 150. Page and total come from the last checkpoint, so 8 replaces
    // 7, while the text "second" is ignored.
    EXPECT_EQ(begin("second"), (SellerRefreshProgress{"shop", 3, 8, 150, "first"}));
}

TEST_F(SellerRefreshTest, BeginAfterCompleteStartsOver) {
    begin("first");
    checkpoint(4, 4, ids(1, 10));
    ASSERT_TRUE(cache->complete_seller_refresh("u", "shop").has_value());
    EXPECT_EQ(text("SELECT status FROM seller_refresh_jobs"), "completed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 10);  // kept until the next begin
    // Page 4 would still be resumable, so it is the completed status that forces the restart.
    EXPECT_EQ(begin("again"), (SellerRefreshProgress{"shop", 1, 0, 0, "again"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 0);
}

TEST_F(SellerRefreshTest, StoredNextPageDecidesBetweenResumeAndRestart) {
    // Page 100 is the last one resumed; from 101 on, begin restarts with the new start time. Zero
    // and negative pages still resume the old job, but are answered as page 1.
    const struct {
        std::int64_t stored;
        std::int64_t answered;
        const char* started_at;
    } cases[] = {
        {100, 100, "first"}, {101, 1, "new"}, {250, 1, "new"}, {0, 1, "first"}, {-3, 1, "first"}, {5, 5, "first"},
    };
    for (const auto& c : cases) {
        // Without this, the next begin("first") would resume the job the previous case left, with
        // its start time.
        ASSERT_TRUE(cache->delete_seller_refresh("u", "shop").has_value());
        begin("first");
        checkpoint(1, 9, {42});
        // Set by SQL because a checkpoint raises pages below 1, so it could not store 0 or -3.
        sql("UPDATE seller_refresh_jobs SET next_page = " + std::to_string(c.stored));
        const auto progress = begin("new");
        EXPECT_EQ(progress.next_page, c.answered) << c.stored;
        EXPECT_EQ(progress.started_at, c.started_at) << c.stored;
        // A resumed job still has id 42; a restarted one has no ids.
        EXPECT_EQ(progress.seen_count, std::string(c.started_at) == "new" ? 0 : 1) << c.stored;
    }
}

TEST_F(SellerRefreshTest, CheckpointStoresAtLeastPageOneAndTheTotalAsGiven) {
    begin("t");
    checkpoint(0, -2, {});
    EXPECT_EQ(count("SELECT next_page FROM seller_refresh_jobs"), 1);
    EXPECT_EQ(count("SELECT total_pages FROM seller_refresh_jobs"), -2);
    checkpoint(6, 12, {});  // no ids still moves the page
    EXPECT_EQ(count("SELECT next_page FROM seller_refresh_jobs"), 6);
    EXPECT_EQ(count("SELECT total_pages FROM seller_refresh_jobs"), 12);
}

TEST_F(SellerRefreshTest, RepeatedIdsAreRecordedOnce) {
    begin("t");
    checkpoint(2, 3, {1, 2, 3});
    checkpoint(3, 3, {2, 3, 3, 4});
    // Repeats across batches and inside one both collapse: {1, 2, 3} and {2, 3, 3, 4} leave 1 to
    // 4.
    EXPECT_EQ(begin("t").seen_count, 4);
}

TEST_F(SellerRefreshTest, CheckpointWithoutAJob) {
    // With no ids there is nothing for the foreign key to refuse, so the call succeeds, yet it
    // creates no job.
    checkpoint(2, 3, {}, "ghost");
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_jobs"), 0);

    auto failed = cache->checkpoint_seller_refresh("u", "ghost", 2, 3, {7, 8});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 0);
}

TEST_F(SellerRefreshTest, FailingCheckpointKeepsNothingOfItself) {
    begin("t");
    checkpoint(2, 5, {1});
    // Makes the job update fail for page 3 only, so the test can see whether ids sent in the same
    // call survive it.
    sql("CREATE TRIGGER refuse_page BEFORE UPDATE ON seller_refresh_jobs WHEN NEW.next_page = 3 "
        "BEGIN SELECT RAISE(ABORT, 'page refused'); END");
    auto failed = cache->checkpoint_seller_refresh("u", "shop", 3, 5, {2, 3});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "page refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 1);
    EXPECT_EQ(count("SELECT next_page FROM seller_refresh_jobs"), 2);
    checkpoint(4, 5, {2});  // the connection is usable again
    // Id 2 is new here because the refused call left no trace of it: ids 1 and 2 make two rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 2);
}

TEST_F(SellerRefreshTest, JobsAreKeptPerUserAndExactSellerName) {
    begin("a", "shop");
    checkpoint(5, 9, {1, 2}, "shop");
    // Folding case or trimming the space would resume the "shop" job at page 5 instead.
    EXPECT_EQ(begin("b", "Shop"), (SellerRefreshProgress{"Shop", 1, 0, 0, "b"}));
    EXPECT_EQ(begin("c", " shop"), (SellerRefreshProgress{" shop", 1, 0, 0, "c"}));
    auto other = cache->begin_or_resume_seller_refresh("other-user", "shop", "d");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, (SellerRefreshProgress{"shop", 1, 0, 0, "d"}));
    EXPECT_EQ(begin("e", "shop"), (SellerRefreshProgress{"shop", 5, 9, 2, "a"}));
}

TEST_F(SellerRefreshTest, DeleteRemovesTheJobAndItsSeenListings) {
    begin("t");
    checkpoint(3, 3, ids(1, 20));
    ASSERT_TRUE(cache->delete_seller_refresh("u", "shop").has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_jobs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 0);
    EXPECT_EQ(begin("later"), (SellerRefreshProgress{"shop", 1, 0, 0, "later"}));
    // Deleting or completing a job that does not exist succeeds.
    EXPECT_TRUE(cache->delete_seller_refresh("u", "nobody").has_value());
    EXPECT_TRUE(cache->complete_seller_refresh("u", "nobody").has_value());
}

}  // namespace
}  // namespace gs::search_cache
