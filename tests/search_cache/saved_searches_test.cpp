/*
 * Checks how saved searches are created, pruned, filled with items, resumed, listed, loaded,
 * marked and deleted by SearchCacheDb. The tests drive the cache through its public calls, then
 * look at the outcome either through those calls or by reading the tables directly. The fixture's
 * helpers share one cache, one database file and one hand-driven clock, whose time ends up in
 * created_at and updated_at. Pruning and list order follow updated_at, so the order of creations,
 * progress calls and clock steps in a test decides its expected result. Error texts are compared
 * in full in many places, so rewording a message in the cache breaks tests here.
 */
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search_cache/cache_fixture.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::search_cache {
namespace {

using ::testing::ElementsAre;
using Json = base::Json;

// Helpers on top of the shared cache fixture. Those that return a value use EXPECT rather than
// ASSERT, since ASSERT needs a function returning void; after a failure they go on with a fallback
// value.
class SavedSearchTest : public gs::testing::CacheTest {
protected:
    // A search created at the current clock time, then given a status.
    std::string create(const std::string& label, const std::string& status = "completed", const std::string& user = "u",
                       const std::string& source = "discogs") {
        // The row starts as "running", so that status needs no further call. Any other status goes
        // through update_progress with an empty patch, which adds nothing to the resume state but
        // does recompute the count.
        auto id = cache->open_or_create_search(user, source, label);
        EXPECT_TRUE(id.has_value()) << id.error();
        if (status != "running") {
            EXPECT_TRUE(cache->update_progress(*id, Json::object(), status).has_value());
        }
        // Each search gets its own updated_at, 10 ms after the one before. Without this step
        // searches would tie and neither the list order nor the pruned row would be settled.
        clock.advance(10);
        return id.value_or("");
    }

    // A new process on the same file: no run of it is writing anything yet.
    void restart() {
        // The old cache is destroyed before the new one opens, so the two never overlap on the
        // file. The same clock is handed on, so time continues instead of starting again.
        cache.reset();
        auto opened = search_cache::SearchCacheDb::open(dir.path(), clock.clock());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        cache = std::move(*opened);
    }

    // Labels in the order list_recent answers them, which is what the pruning and ordering tests
    // compare.
    std::vector<std::string> labels(const std::string& user = "u", const std::string& source = "discogs") {
        auto listed = cache->list_recent(user, source);
        EXPECT_TRUE(listed.has_value()) << listed.error();
        std::vector<std::string> out;
        // A failed listing is already reported above; the empty fallback lets the helper return
        // instead of reading a value that is not there.
        for (const auto& summary : listed.value_or(std::vector<SavedSearchSummary>{})) {
            out.push_back(summary.label);
        }
        return out;
    }

    // position:key:detail_fetched for every item, in position order.
    std::vector<std::string> rows(const std::string& id) {
        // Reads the table itself, so pending items and stored positions show up as well. The
        // payload follows as a fourth field: a fetched item "a" at position 0 reads
        // 0:a:1:{"key":"a"}.
        auto statement = raw().prepare(
            "SELECT position, item_key, detail_fetched, payload FROM saved_search_items WHERE search_id = ?1 "
            "ORDER BY position");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind(id).has_value());
        std::vector<std::string> out;
        // A step that fails ends the loop just as the last row does. A column without a usable
        // value turns into -1 or "?", which then shows up in the comparison.
        while (statement->step().value_or(false)) {
            out.push_back(std::to_string(statement->column_int64(0).value_or(-1)) + ":" +
                          statement->column_text(1).value_or("?") + ":" +
                          std::to_string(statement->column_int64(2).value_or(-1)) + ":" +
                          statement->column_text(3).value_or("?"));
        }
        return out;
    }

    // One batch of items that all share the same fetched flag. Each payload repeats its key, so a
    // test can tell from the stored payload whether a row was written by this batch or changed
    // later.
    std::vector<CacheItem> items(std::initializer_list<std::string> keys, bool fetched = true) {
        std::vector<CacheItem> out;
        for (const auto& key : keys) {
            out.push_back({key, fetched, Json{{"key", key}}});
        }
        return out;
    }
};

// Right after creation both times are the clock's milliseconds as text, the count is 0 and the
// resume state is an empty object.
TEST_F(SavedSearchTest, NewSearchIsARunningRowWithAUuidV4Id) {
    clock.set(1'700'000'000'042);
    auto id = cache->open_or_create_search("u", "bandcamp", "Tags: jazz");
    ASSERT_TRUE(id.has_value()) << id.error();
    // The third group must begin with 4, the UUID version, and the fourth with 8, 9, a or b, the
    // variant bits. Upper-case digits would fail the match.
    EXPECT_TRUE(
        std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *id;
    auto listed = cache->list_recent("u", "bandcamp");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), (SavedSearchSummary{*id, "bandcamp", "Tags: jazz", "running", 0, false, "1700000000042",
                                                   "1700000000042"}));
    EXPECT_EQ(text("SELECT resume_state FROM saved_searches"), "{}");
    EXPECT_NE(*cache->open_or_create_search("u", "bandcamp", "other"), *id);
}

// The list of allowed sources is enforced by the table's CHECK constraint, so a new source needs a
// schema change too. Just the start of the message is compared, as SQLite goes on to name the
// constraint.
TEST_F(SavedSearchTest, UnknownSourceIsRefusedByTheTable) {
    auto id = cache->open_or_create_search("u", "spotify", "x");
    ASSERT_FALSE(id.has_value());
    EXPECT_THAT(id.error(), ::testing::StartsWith("CHECK constraint failed"));
    EXPECT_TRUE(labels("u", "spotify").empty());
}

// Pruning happens when a search is created and looks at the rows that exist before it: with three
// already there, one goes to make room for the new one.
TEST_F(SavedSearchTest, PruningKeepsThreeNonFavouritesPerUserAndSource) {
    const auto oldest = create("one");
    ASSERT_TRUE(cache->save_items_batch(oldest, items({"a", "b"})).has_value());
    create("two");
    EXPECT_THAT(labels(), ElementsAre("two", "one"));
    create("three");  // two existed: nothing pruned
    EXPECT_THAT(labels(), ElementsAre("three", "two", "one"));
    create("four");  // three existed: the least recently updated goes, with its items
    EXPECT_THAT(labels(), ElementsAre("four", "three", "two"));
    // The two items belonged to "one", so a count of zero shows that they went with their search.
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), 0);

    // Other users and sources are counted apart.
    create("theirs", "completed", "other-user");
    // This user has three discogs searches at this point. Had the other source been counted with
    // them, one of the three would be gone from the list below.
    create("bandcamp", "completed", "u", "bandcamp");
    EXPECT_THAT(labels(), ElementsAre("four", "three", "two"));
}

// Three favourites and three plain searches stand side by side, six in all. "plain-4" then finds
// three non-favourites and pushes out "plain-1", although the favourites are older.
TEST_F(SavedSearchTest, FavouritesAreNeitherCountedNorPruned) {
    for (const auto* label : {"fav-1", "fav-2", "fav-3"}) {
        ASSERT_TRUE(cache->set_favorite(create(label), "u", true).has_value());
    }
    create("plain-1");
    create("plain-2");
    create("plain-3");
    EXPECT_THAT(labels(), ElementsAre("fav-3", "fav-2", "fav-1", "plain-3", "plain-2", "plain-1"));
    create("plain-4");
    EXPECT_THAT(labels(), ElementsAre("fav-3", "fav-2", "fav-1", "plain-4", "plain-3", "plain-2"));
}

// When "new" is created, "live", "done-1" and "done-2" exist. "live" is the least recently updated
// but still running, so "done-1", the oldest finished one, goes instead.
TEST_F(SavedSearchTest, PruningNeverRemovesARunningSearch) {
    const auto live = create("live", "running");
    create("done-1");
    create("done-2");
    create("new");
    EXPECT_THAT(labels(), ElementsAre("new", "done-2", "live"));
    // The live run can still write.
    EXPECT_TRUE(cache->save_items_batch(live, items({"x"})).has_value());
    // Both writes would fail had the row been pruned: items need their parent search, and progress
    // on an unknown id is an error.
    EXPECT_TRUE(cache->update_progress(live, Json::object(), "completed").has_value());
}

// At "r4" three non-favourites exist, but none may be removed, so the limit of three gives way and
// four remain.
TEST_F(SavedSearchTest, NothingIsPrunedWhileEveryNonFavouriteIsBeingWritten) {
    create("r1", "running");
    create("r2", "running");
    create("r3", "running");
    create("r4", "running");
    EXPECT_THAT(labels(), ElementsAre("r4", "r3", "r2", "r1"));
}

// A run cut short by quitting leaves its search "running" for good; in the
// next process, once quiet for the limit, it is pruned like any other.
TEST_F(SavedSearchTest, AStaleRunningSearchIsPrunedFirstWhenOldest) {
    create("stale-1", "running");
    create("stale-2", "running");
    restart();
    // The clock is advanced by a count of milliseconds, so the limit is converted to that unit
    // first. Taking the limit from the cache's own constant keeps the test right if it changes.
    clock.advance(std::chrono::milliseconds(running_search_quiet_limit).count());
    // "done" finds just the two stale searches and prunes nothing. "new" then finds three, and
    // "stale-1", the oldest, goes.
    create("done");
    create("new");
    EXPECT_THAT(labels(), ElementsAre("new", "done", "stale-2"));
}

// Each round leaves one more search stuck in "running". From run 4 on, three stale ones exist
// before each creation and the oldest goes, so the number stays at three: run 4 removes "run-1",
// run 6 removes "run-3".
TEST_F(SavedSearchTest, InterruptedRunsNeverLeaveMoreThanThreeNonFavourites) {
    for (int run = 1; run <= 6; ++run) {
        create("run-" + std::to_string(run), "running");
        restart();
        clock.advance(std::chrono::milliseconds(running_search_quiet_limit).count());
        EXPECT_LE(count("SELECT COUNT(*) FROM saved_searches WHERE favorite = 0"), 3) << "after run " << run;
    }
    EXPECT_THAT(labels(), ElementsAre("run-6", "run-5", "run-4"));
}

// "new-3" finds "live", "new-1" and "new-2" and removes "new-1"; "new-4" removes "new-2". "live"
// is passed over both times although it is the oldest.
TEST_F(SavedSearchTest, ALiveRunsSearchSurvivesFourNewSearches) {
    const auto live = create("live", "running");
    for (int i = 1; i <= 4; ++i) {
        create("new-" + std::to_string(i));
    }
    EXPECT_THAT(labels(), ElementsAre("new-4", "new-3", "live"));
    EXPECT_TRUE(cache->save_items_batch(live, items({"x"})).has_value());
    // Once its run ends it is pruned like the others.
    ASSERT_TRUE(cache->update_progress(live, Json::object(), "completed").has_value());
    // Ending the run gave "live" a fresh updated_at. This step makes "new-5" strictly newer, so
    // the removals that follow are "new-3", "new-4" and then "live".
    clock.advance(10);
    for (int i = 5; i <= 7; ++i) {
        create("new-" + std::to_string(i));
    }
    EXPECT_THAT(labels(), ElementsAre("new-7", "new-6", "new-5"));
}

// A resumed run writes its search at once (its first progress may come
// only later): from the moment it is reopened, pruning spares it.
TEST_F(SavedSearchTest, AResumedSearchIsRunningAndSparedFromTheStart) {
    // The oldest of the three searches, so it would be the first to go if reopening it did not
    // change its row.
    const auto resumed = create("resumed", "aborted");
    ASSERT_TRUE(cache->save_items_batch(resumed, items({"a"}, false)).has_value());
    create("done-1");
    create("done-2");
    restart();
    // Twice the quiet limit: whatever protection a recent update gives has run out, so the search
    // is spared by the reopening alone.
    clock.advance(std::chrono::milliseconds(running_search_quiet_limit).count() * 2);
    // With an id given, the existing row is reopened and the label passed here is not stored; the
    // queries below still find it as 'resumed'.
    auto reopened = cache->create_or_resume("u", "discogs", "ignored", resumed);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(text("SELECT status FROM saved_searches WHERE label = 'resumed'"), "running");
    EXPECT_EQ(text("SELECT updated_at FROM saved_searches WHERE label = 'resumed'"), clock.text());
    clock.advance(10);
    // Three searches exist again, and "done-1" goes. "resumed" now carries the time of its
    // reopening and lists above "done-2".
    create("new");
    EXPECT_THAT(labels(), ElementsAre("new", "resumed", "done-2"));
    // Succeeds only while the item is still there, so it also shows that resuming kept the items
    // saved earlier.
    EXPECT_TRUE(cache->mark_detail_fetched(resumed, "a", Json::object()).has_value());

    // Another user's id is answered as not found, the same as an id that does not exist.
    auto foreign = cache->create_or_resume("someone-else", "discogs", "x", resumed);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), "Busqueda guardada no encontrada: Query returned no rows");
}

// The merge works on top-level keys only: a patched key replaces the stored value whole, so
// {"x":3} for "a" drops the old "y". If the stored text is unreadable or not an object, an object
// patch starts from an empty one. A patch that is not an object, null included, replaces the state
// entirely. Keys come out sorted.
TEST_F(SavedSearchTest, UpdateProgressMergesTheResumeState) {
    const struct {
        const char* stored;
        Json patch;
        const char* expected;
    } cases[] = {
        {R"({"a":1,"b":1})", Json{{"a", 2}}, R"({"a":2,"b":1})"},
        {R"({"a":1,"b":1})", Json(nullptr), "null"},
        {"not json at all", Json{{"a", 2}}, R"({"a":2})"},
        {R"({"a":{"x":1,"y":2},"z":0})", Json{{"a", {{"x", 3}}}}, R"({"a":{"x":3},"z":0})"},
        {"[1,2]", Json{{"a", 1}}, R"({"a":1})"},
        {R"({"a":1})", Json::array({1}), "[1]"},
        {R"({"b":1})", Json{{"c", 1}, {"a", 1}}, R"({"a":1,"b":1,"c":1})"},
    };
    const auto id = create("merge", "running");
    for (const auto& c : cases) {
        // Writes the starting state straight into the one shared row, past the cache, so no case
        // builds on the one before and text that is not JSON can be stored as well.
        raw().write("UPDATE saved_searches SET resume_state = ?1 WHERE id = ?2", std::string(c.stored), id).value();
        auto updated = cache->update_progress(id, c.patch, "running");
        ASSERT_TRUE(updated.has_value()) << updated.error();
        EXPECT_EQ(text("SELECT resume_state FROM saved_searches"), c.expected) << c.stored;
    }
}

// The count is taken from the stored items, not passed in: two fetched and one pending make 3.
// created_at keeps its first value.
TEST_F(SavedSearchTest, UpdateProgressSetsStatusCountAndTime) {
    const auto id = create("progress", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"a", "b"}, true)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"c"}, false)).has_value());
    clock.set(1'800'000'000'000);
    ASSERT_TRUE(cache->update_progress(id, Json{{"offset", 500}}, "aborted").has_value());
    auto listed = cache->list_recent("u", "discogs");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->front().status, "aborted");
    EXPECT_EQ(listed->front().result_count, 3);  // pending items count too
    EXPECT_EQ(listed->front().updated_at, "1800000000000");
    EXPECT_NE(listed->front().created_at, "1800000000000");
}

// An unknown id is an error here, unlike in set_favorite, mark_failed and delete_, which accept
// one quietly.
TEST_F(SavedSearchTest, UpdateProgressFailuresWriteNothing) {
    auto missing = cache->update_progress("no-such-id", Json{{"a", 1}}, "completed");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Query returned no rows");

    const auto id = create("bad status", "running");
    // create has already moved the clock on by 10, so a stray write of the time would differ from
    // this value.
    const auto before = text("SELECT updated_at FROM saved_searches");
    // "paused" is not a status the table accepts. The patch came in the same call, so the
    // unchanged resume state shows that the update is applied whole or not at all.
    auto bad = cache->update_progress(id, Json{{"a", 1}}, "paused");
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error(), ::testing::StartsWith("CHECK constraint failed"));
    EXPECT_EQ(text("SELECT resume_state FROM saved_searches"), "{}");
    EXPECT_EQ(text("SELECT status FROM saved_searches"), "running");
    EXPECT_EQ(text("SELECT updated_at FROM saved_searches"), before);
}

// The first batch fills positions 0 to 4 and the second 5 to 7, carrying on after the highest one
// in use.
TEST_F(SavedSearchTest, BatchesTakeTheNextPositionsAndSkipKnownKeys) {
    const auto id = create("positions", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"k0", "k1", "k2", "k3", "k4"})).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"n5", "n6", "n7"})).has_value());
    EXPECT_THAT(rows(id), ElementsAre("0:k0:1:{\"key\":\"k0\"}", "1:k1:1:{\"key\":\"k1\"}", "2:k2:1:{\"key\":\"k2\"}",
                                      "3:k3:1:{\"key\":\"k3\"}", "4:k4:1:{\"key\":\"k4\"}", "5:n5:1:{\"key\":\"n5\"}",
                                      "6:n6:1:{\"key\":\"n6\"}", "7:n7:1:{\"key\":\"n7\"}"));

    // A known key in the middle keeps its row; the position still advances.
    std::vector<CacheItem> next = {
        {"m8", false, Json{{"v", 8}}}, {"k2", false, Json{{"v", "new"}}}, {"m10", false, Json{{"v", 10}}}};
    // "m8" takes 8, "k2" uses up 9 without being stored, and "m10" takes 10. Positions can
    // therefore have gaps and must not be used as a count or as an index.
    ASSERT_TRUE(cache->save_items_batch(id, next).has_value());
    auto all = rows(id);
    // Eight rows plus two new ones. It must stop the test on failure, since fixed indexes are read
    // below.
    ASSERT_EQ(all.size(), 10u);
    // The known key keeps its fetched flag and its old payload: saving a batch again never
    // downgrades an item whose details are already there.
    EXPECT_EQ(all[2], "2:k2:1:{\"key\":\"k2\"}");
    EXPECT_EQ(all[8], "8:m8:0:{\"v\":8}");
    EXPECT_EQ(all[9], "10:m10:0:{\"v\":10}");
}

// The key "a" is in both searches without clashing, so keys are unique within a search rather than
// across the table, and positions start from 0 in each.
TEST_F(SavedSearchTest, PositionsCountPerSearch) {
    const auto first = create("first", "running");
    const auto second = create("second", "running");
    ASSERT_TRUE(cache->save_items_batch(first, items({"a", "b", "c"})).has_value());
    ASSERT_TRUE(cache->save_items_batch(second, items({"a"})).has_value());
    EXPECT_THAT(rows(second), ElementsAre("0:a:1:{\"key\":\"a\"}"));
}

TEST_F(SavedSearchTest, EmptyBatchSucceedsWithoutTouchingTheDatabase) {
    // The id does not exist, and a batch with items for such an id fails on the foreign key.
    // Success here means that an empty batch returns before any insert.
    EXPECT_TRUE(cache->save_items_batch("no-such-search", {}).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), 0);
}

// One item that cannot be stored undoes the whole batch, including those inserted before it.
TEST_F(SavedSearchTest, FailingBatchIsRolledBackWhole) {
    const auto id = create("rollback", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"before"})).has_value());
    // ABORT undoes just the failing insert and leaves the transaction open. "a" is inserted before
    // "boom", so only a rollback by the cache can make it disappear.
    sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON saved_search_items WHEN NEW.item_key = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");

    auto failed = cache->save_items_batch(id, items({"a", "boom", "c"}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "boom refused");
    EXPECT_THAT(rows(id), ElementsAre("0:before:1:{\"key\":\"before\"}"));

    // No transaction is left open: the next batch works and commits.
    ASSERT_TRUE(cache->save_items_batch(id, items({"after"})).has_value());
    // "after" gets position 1, right behind "before", so the failed batch used up no positions.
    EXPECT_THAT(rows(id), ElementsAre("0:before:1:{\"key\":\"before\"}", "1:after:1:{\"key\":\"after\"}"));

    auto orphan = cache->save_items_batch("no-such-search", items({"x"}));
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items WHERE search_id = 'no-such-search'"), 0);
}

// The four items take positions 0 to 3, and just "f3" starts as fetched. Marking "p1" raises the
// fetched count to 2 and takes it off the pending list, which stays in position order.
TEST_F(SavedSearchTest, DetailFetchingMovesItemsFromPendingToLoaded) {
    const auto id = create("bandcamp", "running", "u", "bandcamp");
    ASSERT_TRUE(cache->save_items_batch(id, items({"p0", "p1", "p2"}, false)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"f3"}, true)).has_value());
    EXPECT_EQ(cache->count_detail_fetched(id).value(), 1);

    ASSERT_TRUE(cache->mark_detail_fetched(id, "p1", Json{{"title", "Done"}}).has_value());
    EXPECT_EQ(cache->count_detail_fetched(id).value(), 2);
    auto pending = cache->pending_detail_items(id);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    EXPECT_THAT(*pending, ElementsAre(PendingItem{"p0", Json{{"key", "p0"}}}, PendingItem{"p2", Json{{"key", "p2"}}}));
    // The details replace the payload saved with the batch, while the item keeps its position.
    EXPECT_EQ(rows(id)[1], "1:p1:1:{\"title\":\"Done\"}");

    // Marking an unknown key is an error that names both item and search, so a detail that could
    // not be stored is not lost silently.
    auto missing = cache->mark_detail_fetched(id, "nope", Json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No se encontro el item nope en la busqueda " + id + " para marcarlo como completado");
}

// One pending and one fetched item are needed, since pending_detail_items reads the first kind and
// load the second. The parser's own message must come through unchanged.
TEST_F(SavedSearchTest, UnreadableStoredPayloadFailsPendingAndLoad) {
    const auto id = create("broken", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"a"}, false)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"b"}, true)).has_value());
    sql("UPDATE saved_search_items SET payload = '{oops'");
    auto pending = cache->pending_detail_items(id);
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error(), base::parse("{oops").error());
    auto loaded = cache->load(id, "u");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), base::parse("{oops").error());
}

// "pending" sits at position 2, between "y" and "x". It counts towards resultCount, 4, but is left
// out of the three items, which follow their positions and not their keys. The resume state comes
// back with its keys sorted.
TEST_F(SavedSearchTest, LoadAnswersFetchedItemsInPositionOrderWithTheStoredCount) {
    clock.set(1'700'000'000'000);
    const auto id = create("reopen", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"z", "y"}, true)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"pending"}, false)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"x"}, true)).has_value());
    clock.set(1'700'000'000'500);
    ASSERT_TRUE(
        cache->update_progress(id, Json{{"offset", 10}, {"filters", {{"b", 1}, {"a", 2}}}}, "completed").has_value());

    auto loaded = cache->load(id, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->result_count, 4);
    EXPECT_EQ(base::dump(loaded->to_json()),
              "{\"id\":\"" + id +
                  "\",\"source\":\"discogs\",\"label\":\"reopen\",\"status\":\"completed\","
                  "\"resumeState\":{\"filters\":{\"a\":2,\"b\":1},\"offset\":10},\"resultCount\":4,"
                  "\"favorite\":false,\"createdAt\":\"1700000000000\",\"updatedAt\":\"1700000000500\","
                  "\"items\":[{\"key\":\"z\"},{\"key\":\"y\"},{\"key\":\"x\"}]}");
}

// The text handed to the pages is the loaded search written out, whatever
// the stored payloads hold, without parsing them again.
TEST_F(SavedSearchTest, LoadTextIsTheLoadedSearchWrittenOut) {
    // Values where writing text by hand and dumping a parsed value could drift apart: the largest
    // unsigned 64-bit integer, fractions, escapes and control characters, non-ASCII text, empty
    // containers, and payloads that are not objects.
    const Json payloads[] = {
        Json{{"title", "Plain"}, {"year", 1999}, {"price", 12.5}, {"rating", -0.25}, {"big", 18446744073709551615ULL}},
        Json{{"title", "Quotes \" and \\ and \n and \u0001"}, {"artist", "Ñu – 東京"}},
        Json{{"nested", {{"list", {1, "two", nullptr, true, Json::object(), Json::array()}}}}},
        Json::array({1, 2}),
        Json("just text"),
    };
    const auto id = create("Label \"quoted\" – ñ", "running");
    int n = 0;
    for (const auto& payload : payloads) {
        ASSERT_TRUE(cache->save_items_batch(id, {{"k" + std::to_string(n++), true, payload}}).has_value());
    }
    // Must appear in neither form: both load and load_text give fetched items only.
    ASSERT_TRUE(cache->save_items_batch(id, items({"pending"}, false)).has_value());
    ASSERT_TRUE(
        cache->update_progress(id, Json{{"cursor", "c\u00e9"}, {"filters", {{"b", 1}, {"a", {2.5}}}}}, "completed")
            .has_value());
    ASSERT_TRUE(cache->set_favorite(id, "u", true).has_value());

    auto loaded = cache->load(id, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto text = cache->load_text(id, "u");
    ASSERT_TRUE(text.has_value()) << text.error();
    // Compared as text, so key order, spacing and escapes have to match byte for byte.
    EXPECT_EQ(*text, base::dump(loaded->to_json()));

    // An empty search too.
    const auto empty = create("empty");
    EXPECT_EQ(cache->load_text(empty, "u").value(), base::dump(cache->load(empty, "u").value().to_json()));
}

// In parts: each part is the loaded search with a slice of its fetched items
// from a stored place, and the place where the next part starts; the parts
// together hold them all, in order.
TEST_F(SavedSearchTest, LoadPartTextIsTheLoadedSearchWithASliceOfItsItems) {
    const auto id = create("parts", "aborted");
    ASSERT_TRUE(cache->save_items_batch(id, items({"a"})).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"pending"}, false)).has_value());
    ASSERT_TRUE(cache->save_items_batch(id, items({"b", "c", "d", "e"})).has_value());
    ASSERT_TRUE(cache->update_progress(id, Json{{"offset", 50}}, "aborted").has_value());
    // Written out and parsed again, so that it compares on equal terms with the parts, which are
    // parsed from text too.
    const Json whole = base::parse(base::dump(cache->load(id, "u").value().to_json())).value();

    // A failed read becomes JSON null, which matches no expected part, so the comparison fails as
    // well.
    const auto part = [&](std::int64_t from, std::int64_t limit) {
        auto text = cache->load_part_text(id, "u", from, limit);
        EXPECT_TRUE(text.has_value()) << text.error();
        return base::parse(text.value_or("null")).value_or(Json());
    };
    // Everything but the items and nextFrom is copied from the whole search, so each part must
    // repeat all its other fields.
    const auto with_items = [&](std::initializer_list<std::string> keys, std::int64_t next_from) {
        auto expected = whole;
        expected["items"] = Json::array();
        for (const auto& key : keys) {
            Json item;
            item["key"] = key;
            expected["items"].push_back(std::move(item));
        }
        expected["nextFrom"] = next_from;
        return expected;
    };
    // Places: a 0, the pending item 1, b to e 2 to 5.
    EXPECT_EQ(part(0, 2), with_items({"a", "b"}, 3));
    // nextFrom is one past the place of the last item given: "c" and "d" lie at 3 and 4, so the
    // next part starts at 5.
    EXPECT_EQ(part(3, 2), with_items({"c", "d"}, 5));
    // Starting on the pending item's place skips it. The limit counts fetched items, so the part
    // still holds two.
    EXPECT_EQ(part(1, 2), with_items({"b", "c"}, 4));
    EXPECT_EQ(part(5, 2), with_items({"e"}, 6));
    // With nothing left to read, nextFrom stays at the place asked for, here and at 40 below, so
    // asking again never moves backwards.
    EXPECT_EQ(part(6, 2), with_items({}, 6));
    EXPECT_EQ(part(40, 2), with_items({}, 40));
    Json all = whole;
    all["nextFrom"] = 6;
    EXPECT_EQ(part(0, 100), all);
    // The text as the whole one writes it, the next place last.
    auto whole_text = cache->load_text(id, "u").value();
    // Inserted just before the closing brace, the last character, which makes nextFrom the last
    // field.
    whole_text.insert(whole_text.size() - 1, ",\"nextFrom\":6");
    EXPECT_EQ(cache->load_part_text(id, "u", 0, 100).value(), whole_text);

    // A start below 0 or a limit below 1 is refused with both numbers in the message, instead of
    // answering an empty part that would look like the end.
    EXPECT_EQ(cache->load_part_text(id, "u", -1, 2).error(), "Parte no valida de la busqueda guardada: desde -1, 2 elementos");
    EXPECT_EQ(cache->load_part_text(id, "u", 0, 0).error(), "Parte no valida de la busqueda guardada: desde 0, 0 elementos");
    EXPECT_EQ(cache->load_part_text(id, "intruder", 0, 2).error(), cache->load_text(id, "intruder").error());
    EXPECT_EQ(cache->load_part_text("no-such-id", "u", 0, 2).error(),
              "Busqueda guardada no encontrada: Query returned no rows");
}

// A run that fetches details several at a time marks items fetched out of
// their order while a reopen reads the parts: each item is read once, and
// every item fetched when the reading began is read.
TEST_F(SavedSearchTest, PartsReadEachItemOnceWhileEarlierItemsGetFetched) {
    const auto id = create("bandcamp", "running", "u", "bandcamp");
    ASSERT_TRUE(cache->save_items_batch(id, items({"p0", "p1", "p2", "p3", "p4", "p5"}, false)).has_value());
    // Fetched at the start are places 1, 3 and 5. The first part therefore gives "p1" and "p3" and
    // says to go on from 4.
    for (const auto* key : {"p1", "p3", "p5"}) {
        ASSERT_TRUE(cache->mark_detail_fetched(id, key, Json{{"key", key}}).has_value());
    }
    // After the first part, one item before the reading's place and one after it get their details.
    const std::vector<std::vector<std::string>> fetched_after_part = {{"p0", "p4"}, {}, {}};

    std::vector<std::string> read;
    std::int64_t from = 0;
    // The second part starts at 4 and gives "p4", fetched in the meantime, and "p5". The third
    // starts at 6 and is empty.
    for (std::size_t part = 0; part < fetched_after_part.size(); ++part) {
        auto text = cache->load_part_text(id, "u", from, 2);
        ASSERT_TRUE(text.has_value()) << text.error();
        const Json answer = base::parse(*text).value();
        for (const auto& item : answer["items"]) {
            read.push_back(item["key"].get<std::string>());
        }
        from = answer["nextFrom"].get<std::int64_t>();
        // A part with fewer items than asked for means that the end was reached.
        if (answer["items"].size() < 2) {
            break;
        }
        for (const auto& key : fetched_after_part[part]) {
            ASSERT_TRUE(cache->mark_detail_fetched(id, key, Json{{"key", key}}).has_value());
        }
    }
    // "p0" got its details after the reading had passed place 0, so it is left out. Had the
    // reading skipped a number of items instead, the arrival of "p0" would have shifted the rest
    // and "p3" would have come twice.
    EXPECT_THAT(read, ElementsAre("p1", "p3", "p4", "p5"));
}

// load_text hands stored text on without building the parsed search, so it has to refuse, with the
// same message, whatever load refuses on parsing.
TEST_F(SavedSearchTest, LoadTextFailsAsLoadDoes) {
    // Well-formed JSON, 200 arrays one inside the other; it is refused for its depth alone.
    std::string too_deep(200, '[');
    too_deep += std::string(200, ']');
    const struct {
        const char* name;
        std::string payload;  // of the one fetched item
        std::string resume_state;
    } cases[] = {
        {"unreadable payload", "{oops", "{}"},
        {"payload nested past the reader's limit", too_deep, "{}"},
        {"payload with trailing text", "{} x", "{}"},
        {"unreadable resume state", "{}", "nope"},
        {"payload with text after a NUL", std::string("{}\0x", 4), "{}"},
        {"resume state with text after a NUL", "{}", std::string("{\"page\":2}\0{\"x\":", 17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = create(c.name);
        ASSERT_TRUE(cache->save_items_batch(id, items({"a"})).has_value());
        // Bound values carry the cases with a NUL. Written into the SQL itself they would be cut,
        // as SQLite reads a statement only up to the first NUL, and what is left in front of it is
        // valid JSON.
        auto update = raw().prepare("UPDATE saved_search_items SET payload = ?1 WHERE search_id = ?2");
        ASSERT_TRUE(update.has_value());
        ASSERT_TRUE(update->bind(c.payload, id).has_value());
        ASSERT_TRUE(update->run().has_value());
        auto state = raw().prepare("UPDATE saved_searches SET resume_state = ?1 WHERE id = ?2");
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(state->bind(c.resume_state, id).has_value());
        ASSERT_TRUE(state->run().has_value());

        auto loaded = cache->load(id, "u");
        ASSERT_FALSE(loaded.has_value());
        auto text = cache->load_text(id, "u");
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), loaded.error());
    }
    auto missing = cache->load_text("no-such-id", "u");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Busqueda guardada no encontrada: Query returned no rows");
    // Once the cache is marked as damaged, the same call answers the general read failure instead
    // of "not found".
    cache->mark_damaged();
    EXPECT_EQ(cache->load_text("no-such-id", "u").error(), "No se pudo leer la cache de busquedas");
}

// The labels hold what needs care when written out: quotes, a backslash, a tab, non-ASCII letters,
// the DEL character and a byte that is not valid UTF-8.
TEST_F(SavedSearchTest, ListTextIsTheListWrittenOut) {
    create("plain");
    create("with \"quotes\" \\ and \t tab");
    create("ñandú – 東京 \x7f");
    create("bad \xff byte");
    auto listed = cache->list_recent("u", "discogs");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(to_json_text(*listed), base::dump(to_json(*listed)));
    EXPECT_EQ(to_json_text({}), "[]");
}

TEST_F(SavedSearchTest, LoadOfAnUnknownOrForeignSearchIsNotFound) {
    const auto id = create("mine");
    // Both cases get the same words, so the answer does not tell a user whether a search of
    // somebody else exists.
    for (const auto& [search, user] : {std::pair<std::string, std::string>{"no-such-id", "u"}, {id, "someone-else"}}) {
        auto loaded = cache->load(search, user);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "Busqueda guardada no encontrada: Query returned no rows");
    }
}

// Stricter than update_progress, which treats an unreadable state as empty and writes over it.
TEST_F(SavedSearchTest, LoadOfAnUnreadableResumeStateFails) {
    const auto id = create("bad state");
    sql("UPDATE saved_searches SET resume_state = 'nope'");
    auto loaded = cache->load(id, "u");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), base::parse("nope").error());
}

TEST_F(SavedSearchTest, ListPutsFavouritesFirstThenTheMostRecentlyUpdated) {
    const auto old_favourite = create("old favourite");
    const auto middle = create("middle");
    create("newest");
    ASSERT_TRUE(cache->set_favorite(old_favourite, "u", true).has_value());
    // The favourite is the oldest of the three and still comes first; the time orders searches
    // only within each group.
    EXPECT_THAT(labels(), ElementsAre("old favourite", "newest", "middle"));
    // Progress moves a search up within its group.
    ASSERT_TRUE(cache->update_progress(middle, Json::object(), "completed").has_value());
    EXPECT_THAT(labels(), ElementsAre("old favourite", "middle", "newest"));

    auto listed = cache->list_recent("u", "discogs");
    ASSERT_TRUE(listed.has_value());
    // The summary has neither items nor resume state, unlike the text of a loaded search.
    EXPECT_EQ(base::dump(listed->front().to_json()),
              "{\"id\":\"" + old_favourite +
                  "\",\"source\":\"discogs\",\"label\":\"old favourite\",\"status\":\"completed\","
                  "\"resultCount\":0,\"favorite\":true,\"createdAt\":\"" +
                  listed->front().created_at + "\",\"updatedAt\":\"" + listed->front().updated_at + "\"}");
    EXPECT_TRUE(labels("u", "bandcamp").empty());
    EXPECT_TRUE(labels("nobody", "discogs").empty());
}

TEST_F(SavedSearchTest, AnyNonZeroFavoriteValueReadsAsTrue) {
    create("odd");
    sql("UPDATE saved_searches SET favorite = 7");
    EXPECT_TRUE(cache->list_recent("u", "discogs").value().front().favorite);
}

TEST_F(SavedSearchTest, ARowThatCannotBeReadFailsTheList) {
    create("fine");
    create("broken");
    // SQLite keeps text that is not a number as text even in an integer column, so the wrong type
    // only shows on reading. The good row is not answered on its own: the whole list fails.
    sql("UPDATE saved_searches SET result_count = 'many' WHERE label = 'broken'");
    auto listed = cache->list_recent("u", "discogs");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "Invalid column type Text at index: 4, name: result_count");
}

// No running search is a success with an empty optional, not an error. Later progress on "older
// run" gives it the newer updated_at, so it overtakes "newer run" although it was created first.
TEST_F(SavedSearchTest, FindRunningAnswersTheMostRecentlyUpdatedRunningSearch) {
    EXPECT_EQ(cache->find_running("u", "discogs").value(), std::nullopt);
    create("done");
    EXPECT_EQ(cache->find_running("u", "discogs").value(), std::nullopt);
    const auto older = create("older run", "running");
    const auto newer = create("newer run", "running");
    EXPECT_EQ(cache->find_running("u", "discogs").value(), newer);
    ASSERT_TRUE(cache->update_progress(older, Json::object(), "running").has_value());
    EXPECT_EQ(cache->find_running("u", "discogs").value(), older);
    EXPECT_EQ(cache->find_running("u", "bandcamp").value(), std::nullopt);
    EXPECT_EQ(cache->find_running("other", "discogs").value(), std::nullopt);
}

TEST_F(SavedSearchTest, SetFavoriteKeepsTheUpdateTimeAndOnlyTouchesTheOwnersSearch) {
    const auto id = create("fav");
    const auto before = text("SELECT updated_at FROM saved_searches");
    // Moves the time on, so that a favourite change that wrote updated_at would show in the last
    // comparison. Such a write would also reorder the list and the pruning.
    clock.advance(1000);
    // Another user's search is left as it is, yet the call succeeds, as it does for an unknown id;
    // success does not mean that a row changed.
    ASSERT_TRUE(cache->set_favorite(id, "someone-else", true).has_value());
    EXPECT_EQ(count("SELECT favorite FROM saved_searches"), 0);
    ASSERT_TRUE(cache->set_favorite(id, "u", true).has_value());
    EXPECT_EQ(count("SELECT favorite FROM saved_searches"), 1);
    ASSERT_TRUE(cache->set_favorite(id, "u", false).has_value());
    EXPECT_EQ(count("SELECT favorite FROM saved_searches"), 0);
    EXPECT_EQ(text("SELECT updated_at FROM saved_searches"), before);
    EXPECT_TRUE(cache->set_favorite("no-such-id", "u", true).has_value());
}

// The call takes no user, so the id alone picks the row, and an unknown id is accepted.
TEST_F(SavedSearchTest, MarkFailedSetsStatusAndTimeForAnyUser) {
    const auto id = create("doomed", "running", "someone");
    clock.set(1'900'000'000'000);
    ASSERT_TRUE(cache->mark_failed(id).has_value());
    EXPECT_EQ(text("SELECT status FROM saved_searches"), "failed");
    EXPECT_EQ(text("SELECT updated_at FROM saved_searches"), "1900000000000");
    EXPECT_TRUE(cache->mark_failed("no-such-id").has_value());
}

TEST_F(SavedSearchTest, DeleteRemovesTheOwnersSearchWithItsItems) {
    const auto id = create("gone");
    const auto kept = create("kept");
    ASSERT_TRUE(cache->save_items_batch(id, items({"a", "b"})).has_value());
    ASSERT_TRUE(cache->save_items_batch(kept, items({"c"})).has_value());

    // The wrong owner gets a success and nothing is removed, so callers cannot tell from the
    // result whether a search was deleted.
    ASSERT_TRUE(cache->delete_(id, "someone-else").has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_searches"), 2);
    ASSERT_TRUE(cache->delete_(id, "u").has_value());
    EXPECT_THAT(labels(), ElementsAre("kept"));
    // Of three items the two of the deleted search are gone, and the one belonging to "kept"
    // stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), 1);
    EXPECT_TRUE(cache->delete_("no-such-id", "u").has_value());
}

TEST_F(SavedSearchTest, SearchesSurviveReopeningTheFile) {
    const auto id = create("persisted", "running");
    ASSERT_TRUE(cache->save_items_batch(id, items({"a"})).has_value());
    // Closed before reopening, so what is loaded below can only come from the file.
    cache.reset();
    auto reopened = SearchCacheDb::open(dir.path(), clock.clock());
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    auto loaded = (*reopened)->load(id, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->items, std::vector<Json>{Json({{"key", "a"}})});
}

}  // namespace
}  // namespace gs::search_cache
