/*
 * Pins down how search ids are made: a prefix plus the clock's milliseconds since the epoch,
 * raised when needed so that one SearchIdMaker does not issue a number twice. Tests of the maker
 * pass the time in; the last test goes through make_search_id and the clock in the application's
 * services.
 */
#include "search/search_id.hpp"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using gs::search::SearchIdMaker;

// The cast fits nanoseconds to the clock's own tick, which may be coarser, and drops what does not
// fit.
system_clock::time_point at(nanoseconds since_epoch) {
    return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
}

TEST(SearchId, IsThePrefixAndTheMilliseconds) {
    SearchIdMaker maker;
    EXPECT_EQ(*maker.make("search-", at(1700000000123456789ns)), "search-1700000000123");
    EXPECT_EQ(*maker.make("catalog-search-", at(1700000001000000000ns)), "catalog-search-1700000001000");
}

TEST(SearchId, TheEpochItselfIsZero) {
    SearchIdMaker maker;
    EXPECT_EQ(*maker.make("search-", at(0ns)), "search-0");
}

TEST(SearchId, AClockBeforeTheEpochFails) {
    SearchIdMaker maker;
    EXPECT_EQ(maker.make("search-", at(-1ms)).error(), "second time provided was later than self");
}

// The number is the larger of the clock's millisecond and the last number plus one, whatever the
// prefix. After 5, 6 and 7, a clock at 4 ms gives 8, and at 20 ms the clock leads again.
TEST(SearchId, StartsInOneMillisecondGetTheNextFreeOne) {
    SearchIdMaker maker;
    const auto now = at(5000000ns);
    EXPECT_EQ(*maker.make("search-", now), "search-5");
    EXPECT_EQ(*maker.make("search-", now), "search-6");
    EXPECT_EQ(*maker.make("hybrid-search-", now), "hybrid-search-7");
    EXPECT_EQ(*maker.make("search-", at(4000000ns)), "search-8");  // a clock set back never repeats an id
    EXPECT_EQ(*maker.make("search-", at(20000000ns)), "search-20");
}

TEST(SearchId, ConcurrentStartsNeverShareAnId) {
    SearchIdMaker maker;
    std::vector<std::string> ids(800);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Each thread writes its own hundred slots, so the vector needs no lock. With the
                // clock fixed at 1 ms, uniqueness rests on the maker alone.
                ids[static_cast<std::size_t>(t * 100 + i)] = *maker.make("search-", at(1ms));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(SearchId, ReadsTheClockOfTheApplication) {
    auto services = std::make_shared<gs::framework::AppServices>();
    services->now = [] { return system_clock::time_point(-5s); };
    gs::framework::AppHandle before_epoch(services);
    EXPECT_EQ(gs::search::make_search_id(before_epoch, "search-").error(), "second time provided was later than self");

    // A clock far ahead of anything issued so far in this process.
    services->now = [] { return at(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()) + 1000h); };
    gs::framework::AppHandle app(services);
    const auto first = gs::search::make_search_id(app, "search-");
    const auto second = gs::search::make_search_id(app, "search-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->starts_with("search-"));
}

}  // namespace
