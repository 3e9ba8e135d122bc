// Two copies of the program on one cache file: a search the one copy creates
// prunes by what the file says, never a search the other copy is writing.
#include <algorithm>
#include <cstdint>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "search_cache/cache_fixture.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace gs::search_cache {
namespace {

using Json = base::Json;
using gs::testing::ManualClock;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t quiet_limit = running_search_quiet_limit.count() * minute;

// The other copy: a process started before this one opens the file, so no
// SQLite state is shared across the fork. Each request carries the time on
// its clock; it creates one search then and answers 1 when that worked.
class OtherCopy {
public:
    explicit OtherCopy(const std::filesystem::path& dir) {
        const auto child = gs::testing::fork_piped([&](int requests, int answers) { serve(dir, requests, answers); });
        pid_ = child.pid;
        requests_ = child.to_child;
        answers_ = child.from_child;
    }

    ~OtherCopy() {
        close(requests_);
        close(answers_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    bool create_search_at(std::int64_t millis) {
        char answer = 0;
        return write(requests_, &millis, sizeof millis) == sizeof millis && read(answers_, &answer, 1) == 1 &&
               answer == 1;
    }

private:
    [[noreturn]] static void serve(const std::filesystem::path& dir, int requests, int answers) {
        const ManualClock clock;
        auto store = SearchCacheDb::open(dir, clock.clock());
        std::int64_t millis = 0;
        while (read(requests, &millis, sizeof millis) == sizeof millis) {
            clock.set(millis);
            const char answer = store && (*store)->open_or_create_search("u", "bandcamp", "theirs") ? 1 : 0;
            if (write(answers, &answer, 1) != 1) {
                break;
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int requests_ = -1;
    int answers_ = -1;
};

std::vector<CacheItem> batch(const std::string& key) { return {{key, true, Json{{"key", key}}}}; }

// This copy's run writes "live" (the oldest of three non-favourites) while the
// other copy creates a search, then writes on and marks it a favourite.
TEST(SearchCacheTwoCopies, TheOtherCopysRunningSearchIsNotPruned) {
    gs::testing::TempDir dir;
    OtherCopy other(dir.path());
    const ManualClock clock(1'700'000'000'000);
    auto opened = SearchCacheDb::open(dir.path(), clock.clock());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto& cache = **opened;

    auto live = cache.open_or_create_search("u", "bandcamp", "live");
    ASSERT_TRUE(live.has_value()) << live.error();
    ASSERT_TRUE(cache.save_items_batch(*live, batch("first")).has_value());
    ASSERT_TRUE(cache.update_progress(*live, Json::object(), "running").has_value());
    for (const auto* label : {"done-1", "done-2"}) {
        clock.advance(10);
        auto done = cache.open_or_create_search("u", "bandcamp", label);
        ASSERT_TRUE(done.has_value());
        ASSERT_TRUE(cache.update_progress(*done, Json::object(), "completed").has_value());
    }

    ASSERT_TRUE(other.create_search_at(1'700'000'000'030));

    auto second = cache.save_items_batch(*live, batch("second"));
    EXPECT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(cache.set_favorite(*live, "u", true).has_value());
    ASSERT_TRUE(cache.update_progress(*live, Json::object(), "completed").has_value());
    auto loaded = cache.load(*live, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->favorite);
    EXPECT_EQ(loaded->items, (std::vector<Json>{Json{{"key", "first"}}, Json{{"key", "second"}}}));

    std::vector<std::string> labels;
    for (const auto& summary : cache.list_recent("u", "bandcamp").value_or(std::vector<SavedSearchSummary>{})) {
        labels.push_back(summary.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"live", "theirs", "done-2"}));
}

// A running search left by a copy that ended without finishing it is spared
// only until it has been quiet for the limit.
TEST(SearchCacheTwoCopies, ARunningSearchQuietPastTheLimitIsPruned) {
    struct Case {
        const char* name;
        std::int64_t quiet_for;  // since its last update, when the other copy creates
        bool spared;
    };
    const Case cases[] = {
        {"updated a moment ago", 50, true},
        {"quiet just under the limit", quiet_limit - 1, true},
        {"quiet past the limit", quiet_limit + 1, false},
        {"updated in the future beyond the limit (a clock set back)", -quiet_limit - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gs::testing::TempDir dir;
        OtherCopy other(dir.path());
        constexpr std::int64_t start = 1'700'000'000'000;
        {
            const ManualClock clock(start);
            auto opened = SearchCacheDb::open(dir.path(), clock.clock());
            ASSERT_TRUE(opened.has_value()) << opened.error();
            ASSERT_TRUE((*opened)->open_or_create_search("u", "bandcamp", "left running").has_value());
            for (const auto* label : {"done-1", "done-2"}) {
                clock.advance(10);
                auto done = (*opened)->open_or_create_search("u", "bandcamp", label);
                ASSERT_TRUE(done.has_value());
                ASSERT_TRUE((*opened)->update_progress(*done, Json::object(), "completed").has_value());
            }
        }  // this copy ends here

        ASSERT_TRUE(other.create_search_at(start + c.quiet_for));

        auto reader = SearchCacheDb::open(dir.path());
        ASSERT_TRUE(reader.has_value());
        std::vector<std::string> labels;
        for (const auto& summary :
             (*reader)->list_recent("u", "bandcamp").value_or(std::vector<SavedSearchSummary>{})) {
            labels.push_back(summary.label);
        }
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, c.spared ? (std::vector<std::string>{"done-2", "left running", "theirs"})
                                   : (std::vector<std::string>{"done-1", "done-2", "theirs"}));
    }
}

}  // namespace
}  // namespace gs::search_cache
