// The cache's commands through the bridge, on a real cache file.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "search_cache/cache_fixture.hpp"
#include "support/command_answer.hpp"
#include "support/file_text.hpp"

namespace gs::bridge {
namespace {

using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;
using gs::testing::resolved;

// Puts an application handle on top of the cache fixture, so a test can send commands through the
// bridge and then inspect the same cache directly or by SQL.
class CacheCommandsTest : public gs::testing::CacheTest {
protected:
    void SetUp() override {
        // The base goes first because the lines below need its directory and cache.
        CacheTest::SetUp();
        // Sends home directory lookups into the test's own directory, so saving a CSV leaves the
        // real home alone.
        services->home = [this] { return dir.path() / "home"; };
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);  // no desktop setting: ~/Downloads
        // The commands find the cache through this managed state. A failure here keeps the test
        // body from running.
        ASSERT_TRUE(app.state().manage(cache));
    }

    // Sends one command with a JSON payload and returns its captured answer. Failures are reported
    // with EXPECT because GoogleTest's ASSERT macros return without a value and so can't be used
    // in a function with a result.
    CommandAnswer call(const std::string& name, const std::string& payload_text) {
        auto payload = base::parse(payload_text);
        EXPECT_TRUE(payload.has_value()) << payload_text;
        AnswerCapture capture;
        EXPECT_TRUE(
            command_bridge(app, framework::CommandCall{name, payload.value_or(base::Json())}, capture.responder()));
        // Listing and loading answer from the runtime, the others before returning.
        auto answer = async_commands.contains(name) ? capture.wait() : capture.now();
        // With no answer captured, the default below lets the caller's comparison fail normally
        // instead of reading an empty optional.
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(CommandAnswer{});
    }

    // Commands whose answer call() has to wait for. A command that starts answering from the
    // runtime must be added here, or call() may look for its answer too early.
    const std::set<std::string> async_commands = {"list_saved_searches", "load_saved_search", "load_saved_search_part"};
    // Declared before app, which is initialised from it, as members are built in declaration
    // order.
    std::shared_ptr<framework::AppServices> services = std::make_shared<framework::AppServices>();
    framework::AppHandle app{services};
};

// Follows two searches of one user through their life: one completed with two rows, one still
// running. The steps build on each other, as the favourite and delete checks rely on both searches
// being present.
TEST_F(CacheCommandsTest, SavedSearchesAreListedReopenedMarkedAndDeleted) {
    // Fixed times make the createdAt and updatedAt texts predictable. The second search starts 100
    // ms later, which puts it first in the list.
    clock.set(1'700'000'000'000);
    // The two rows differ in their flag: r1 is saved with true and r2 with false. Both count
    // towards resultCount, but r1 alone comes back in items.
    const auto first = cache->open_or_create_search("u", "discogs", "Techno 1990").value();
    ASSERT_TRUE(cache
                    ->save_items_batch(first, {{"r1", true, base::Json{{"title", "A"}, {"artist", "B"}}},
                                               {"r2", false, base::Json{{"title", "P"}}}})
                    .has_value());
    ASSERT_TRUE(cache->update_progress(first, base::Json{{"offset", 500}, {"in_page", 3}}, "completed").has_value());
    clock.set(1'700'000'000'100);
    const auto second = cache->open_or_create_search("u", "discogs", "House").value();

    // The timestamps are milliseconds written as JSON strings, not numbers. The newer search comes
    // first.
    EXPECT_EQ(call("list_saved_searches", R"({"userId":"u","source":"discogs"})"),
              resolved(R"([{"id":")" + second +
                       R"(","source":"discogs","label":"House","status":"running","resultCount":0,"favorite":false,)"
                       R"("createdAt":"1700000000100","updatedAt":"1700000000100"},{"id":")" +
                       first +
                       R"(","source":"discogs","label":"Techno 1990","status":"completed","resultCount":2,)"
                       R"("favorite":false,"createdAt":"1700000000000","updatedAt":"1700000000000"}])"));
    EXPECT_EQ(call("list_saved_searches", R"({"userId":"u","source":"bandcamp"})"), resolved("[]"));

    // The first search is already completed, so only the second one qualifies.
    EXPECT_EQ(call("find_running_saved_search", R"({"userId":"u","source":"discogs"})"),
              resolved("\"" + second + "\""));
    // Finding nothing is a normal answer, null, and not a rejection.
    EXPECT_EQ(call("find_running_saved_search", R"({"userId":"u","source":"bandcamp"})"), resolved("null"));

    // The answer is compared as text, so key order matters: in_page comes before offset and artist
    // before title, although they were saved the other way round.
    EXPECT_EQ(call("load_saved_search", R"({"searchId":")" + first + R"(","userId":"u"})"),
              resolved(R"({"id":")" + first +
                       R"(","source":"discogs","label":"Techno 1990","status":"completed",)"
                       R"("resumeState":{"in_page":3,"offset":500},"resultCount":2,"favorite":false,)"
                       R"("createdAt":"1700000000000","updatedAt":"1700000000000",)"
                       R"("items":[{"artist":"B","title":"A"}]})"));
    // The id exists but belongs to "u". Another user gets a rejection and no data.
    EXPECT_EQ(call("load_saved_search", R"({"searchId":")" + first + R"(","userId":"intruder"})"),
              rejected("Busqueda guardada no encontrada: Query returned no rows"));
    // One page from position 0 holds r1, and nextFrom is 0 + 1 = 1, the position to ask for next.
    EXPECT_EQ(call("load_saved_search_part", R"({"searchId":")" + first + R"(","userId":"u","from":0,"limit":1})"),
              resolved(R"({"id":")" + first +
                       R"(","source":"discogs","label":"Techno 1990","status":"completed",)"
                       R"("resumeState":{"in_page":3,"offset":500},"resultCount":2,"favorite":false,)"
                       R"("createdAt":"1700000000000","updatedAt":"1700000000000",)"
                       R"("items":[{"artist":"B","title":"A"}],"nextFrom":1})"));
    // Past the last item the page is empty and nextFrom stays at the requested 1. resultCount is
    // still 2, so a reader can't use it to tell how many items to expect.
    EXPECT_EQ(call("load_saved_search_part", R"({"searchId":")" + first + R"(","userId":"u","from":1,"limit":1})"),
              resolved(R"({"id":")" + first +
                       R"(","source":"discogs","label":"Techno 1990","status":"completed",)"
                       R"("resumeState":{"in_page":3,"offset":500},"resultCount":2,"favorite":false,)"
                       R"("createdAt":"1700000000000","updatedAt":"1700000000000","items":[],"nextFrom":1})"));
    EXPECT_EQ(call("load_saved_search_part", R"({"searchId":")" + first + R"(","userId":"intruder","from":0,"limit":1})"),
              rejected("Busqueda guardada no encontrada: Query returned no rows"));

    EXPECT_EQ(call("set_saved_search_favorite", R"({"searchId":")" + first + R"(","userId":"u","favorite":true})"),
              resolved("null"));
    // Marking the older search moves it to the front, ahead of the newer one that led the list
    // before.
    EXPECT_TRUE(cache->list_recent("u", "discogs").value().front().favorite);
    EXPECT_EQ(cache->list_recent("u", "discogs").value().front().id, first);

    EXPECT_EQ(call("delete_saved_search", R"({"searchId":")" + first + R"(","userId":"u"})"), resolved("null"));
    EXPECT_EQ(cache->list_recent("u", "discogs").value().size(), 1u);
    // The item rows must go with their search. Both belonged to the first one, so the table ends
    // up empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), 0);
}

// Listing and loading grow with the history, so they leave the calling
// (window) thread at once and answer from the runtime.
TEST_F(CacheCommandsTest, ListingAndLoadingAnswerFromAnotherThread) {
    // The search has no items: this test looks at where the answer comes from, not at its content.
    // The "missing" id covers a load that finds nothing.
    const auto id = cache->open_or_create_search("u", "discogs", "Techno").value();
    for (const auto& [name, payload] : std::vector<std::pair<std::string, base::Json>>{
             {"list_saved_searches", {{"userId", "u"}, {"source", "discogs"}}},
             {"load_saved_search", {{"searchId", id}, {"userId", "u"}}},
             {"load_saved_search", {{"searchId", "missing"}, {"userId", "u"}}},
             {"load_saved_search_part", {{"searchId", id}, {"userId", "u"}, {"from", 0}, {"limit", 500}}},
         }) {
        SCOPED_TRACE(name);
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::thread::id> answered_on;
        // Success and text are ignored and only the answering thread is recorded. Notifying under
        // the lock keeps the waiter from going on, and destroying these locals, before notify_all
        // has returned.
        framework::CommandResponder responder([&](bool, std::string) {
            std::lock_guard lock(mutex);
            answered_on = std::this_thread::get_id();
            answered.notify_all();
        });
        ASSERT_TRUE(command_bridge(app, framework::CommandCall{name, payload}, responder));
        // Taken after the call, so a responder run on this very thread would not deadlock but fail
        // the thread comparison below.
        std::unique_lock lock(mutex);
        // The predicate covers an answer that came before the wait began, and spurious wake-ups.
        // The ten seconds only bound a run where no answer comes.
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return answered_on.has_value(); }));
        EXPECT_NE(*answered_on, std::this_thread::get_id());
    }
}

// Takes one seller's job from start through checkpoints and resumption to completion and deletion.
// Each step depends on the rows left by the one before.
TEST_F(CacheCommandsTest, SellerRefreshCommandsDriveOneJob) {
    // A new job starts at page 1 with no known total and nothing seen.
    EXPECT_EQ(call("begin_or_resume_seller_refresh",
                   R"({"userId":"u","sellerUsername":"shop","startedAt":"2024-05-01T10:00:00.000Z"})"),
              resolved(R"({"sellerUsername":"shop","nextPage":1,"totalPages":0,"seenCount":0,)"
                       R"("startedAt":"2024-05-01T10:00:00.000Z"})"));
    EXPECT_EQ(call("checkpoint_seller_refresh",
                   R"({"userId":"u","sellerUsername":"shop","nextPage":5,"totalPages":9,"listingIds":[1,2,3]})"),
              resolved("null"));
    // A page without listings still moves the job on to page 6, and the three ids seen earlier are
    // kept.
    EXPECT_EQ(call("checkpoint_seller_refresh",
                   R"({"userId":"u","sellerUsername":"shop","nextPage":6,"totalPages":9,"listingIds":[]})"),
              resolved("null"));
    // Beginning again resumes the open job: the saved page, total and seenCount of 3 come back,
    // and the original May startedAt wins over the June one passed here.
    EXPECT_EQ(call("begin_or_resume_seller_refresh",
                   R"({"userId":"u","sellerUsername":"shop","startedAt":"2024-06-01T00:00:00.000Z"})"),
              resolved(R"({"sellerUsername":"shop","nextPage":6,"totalPages":9,"seenCount":3,)"
                       R"("startedAt":"2024-05-01T10:00:00.000Z"})"));
    // Completing keeps the row and changes its status. Deleting then removes both the job and its
    // seen listings.
    EXPECT_EQ(call("complete_seller_refresh", R"({"userId":"u","sellerUsername":"shop"})"), resolved("null"));
    EXPECT_EQ(text("SELECT status FROM seller_refresh_jobs"), "completed");
    EXPECT_EQ(call("delete_seller_refresh_cache", R"({"userId":"u","sellerUsername":"shop"})"), resolved("null"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_jobs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 0);

    // No job was begun for "gone", so listing 7 has no parent row and the database's own message
    // reaches the caller.
    EXPECT_EQ(call("checkpoint_seller_refresh",
                   R"({"userId":"u","sellerUsername":"gone","nextPage":2,"totalPages":2,"listingIds":[7]})"),
              rejected("FOREIGN KEY constraint failed"));
}

// Each case has one bad argument, and the message names both it and the command. An absent key and
// an explicit null give different texts, and nothing is converted: 3.0 is no i64 and "true" no
// boolean. A bad list element is reported under the list's name.
TEST_F(CacheCommandsTest, ArgumentsAreDecodedBeforeTheCacheIsTouched) {
    const struct {
        const char* name;
        const char* payload;
        const char* rejection;
    } cases[] = {
        {"list_saved_searches", R"({"source":"discogs"})",
         "invalid args `userId` for command `list_saved_searches`: command list_saved_searches missing required key "
         "userId"},
        {"find_running_saved_search", R"({"userId":"u","source":null})",
         "invalid args `source` for command `find_running_saved_search`: invalid type: null, expected a string"},
        {"set_saved_search_favorite", R"({"searchId":"s","userId":"u","favorite":"true"})",
         "invalid args `favorite` for command `set_saved_search_favorite`: invalid type: string \"true\", expected "
         "a boolean"},
        {"checkpoint_seller_refresh",
         R"({"userId":"u","sellerUsername":"shop","nextPage":3.0,"totalPages":9,"listingIds":[]})",
         "invalid args `nextPage` for command `checkpoint_seller_refresh`: invalid type: floating point `3.0`, "
         "expected i64"},
        {"checkpoint_seller_refresh",
         R"({"userId":"u","sellerUsername":"shop","nextPage":3,"totalPages":"3","listingIds":[]})",
         "invalid args `totalPages` for command `checkpoint_seller_refresh`: invalid type: string \"3\", expected "
         "i64"},
        {"checkpoint_seller_refresh",
         R"({"userId":"u","sellerUsername":"shop","nextPage":3,"totalPages":9,"listingIds":[1,"2"]})",
         "invalid args `listingIds` for command `checkpoint_seller_refresh`: invalid type: string \"2\", expected "
         "i64"},
        {"begin_or_resume_seller_refresh", R"({"userId":"u","sellerUsername":"shop"})",
         "invalid args `startedAt` for command `begin_or_resume_seller_refresh`: command "
         "begin_or_resume_seller_refresh missing required key startedAt"},
        {"save_csv_to_downloads", R"({"content":"a,b"})",
         "invalid args `filename` for command `save_csv_to_downloads`: command save_csv_to_downloads missing "
         "required key filename"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.payload), rejected(c.rejection)) << c.name << " " << c.payload;
    }
    // The rejected calls must leave no rows behind, such as a job begun without its startedAt.
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_jobs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_searches"), 0);
}

TEST_F(CacheCommandsTest, CacheFailuresRejectWithTheirOwnText) {
    // From here on the cache's operations fail, and the answer is a fixed text for each command
    // without the underlying database error.
    cache->mark_damaged();
    EXPECT_EQ(call("list_saved_searches", R"({"userId":"u","source":"discogs"})"),
              rejected("No se pudo leer la cache de busquedas"));
    EXPECT_EQ(call("delete_saved_search", R"({"searchId":"s","userId":"u"})"),
              rejected("No se pudo borrar la busqueda guardada"));
    EXPECT_EQ(call("checkpoint_seller_refresh",
                   R"({"userId":"u","sellerUsername":"shop","nextPage":2,"totalPages":2,"listingIds":[]})"),
              rejected("No se pudo guardar el progreso del vendedor"));
}

// Uses a bare handle instead of the fixture, as the fixture would register a cache. The bridge
// still accepts the call, so the failure shows only in the answer.
TEST(CacheCommandsState, WithoutAManagedCacheTheCallIsRejected) {
    framework::AppHandle app;
    AnswerCapture capture;
    ASSERT_TRUE(
        command_bridge(app, framework::CommandCall{"list_saved_searches", base::Json{{"userId", "u"}, {"source", "d"}}},
                       capture.responder()));
    EXPECT_EQ(capture.wait(), rejected("state not managed for field `cache` on command `list_saved_searches`. "
                                       "You must call `.manage()` before using this command"));
}

// The "../" in the filename is dropped, so the file lands in Downloads itself and not in its
// parent. The command answers with the full path.
TEST_F(CacheCommandsTest, CsvIsSavedIntoDownloads) {
    std::filesystem::create_directories(dir.path() / "home" / "Downloads");
    const auto expected = (dir.path() / "home" / "Downloads" / "grooveseek-discogs-live-1.csv").string();
    EXPECT_EQ(
        call("save_csv_to_downloads", R"({"content":"\ufeffa,b\r\n","filename":"../grooveseek-discogs-live-1.csv"})"),
        resolved(base::dump(base::Json(expected))));
    EXPECT_EQ(gs::testing::read_file(expected),
              "\xEF\xBB\xBF"
              "a,b\r\n");
}

}  // namespace
}  // namespace gs::bridge
