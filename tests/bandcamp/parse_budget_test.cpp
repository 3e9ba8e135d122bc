/*
 * Checks that reading a release page stops at a memory limit, a CPU limit or a cancel flag, and
 * reports which one it was. The tests start with the budget derived from a page's size, go on to
 * pages that are costly to parse, and end at parse_release, where a stop becomes the release's
 * error text. Where a test expects one particular stop, its budget is written by hand with the
 * other limit far away.
 */
#include "bandcamp/parse_budget.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bandcamp/bandcamp_test_app.hpp"
#include "bandcamp/html_selector.hpp"
#include "bandcamp/page_reader.hpp"
#include "support/hostile_pages.hpp"

namespace {

using gs::bandcamp::ParseBudget;
using gs::bandcamp::ParsedPage;
using gs::bandcamp::ParseStop;
using namespace std::chrono_literals;

// Gives one number by which two parses of the same page can be compared.
std::size_t element_count(const ParsedPage& page) {
    std::size_t count = 0;
    gs::bandcamp::for_each_element(page.document(), [&](const gs::bandcamp::HtmlNode&) {
        ++count;
        return true;
    });
    return count;
}

TEST(ParseBudget, ScalesWithThePageWithinItsFloorAndCeiling) {
    EXPECT_EQ(gs::bandcamp::page_budget(4000).max_bytes, std::size_t{8} << 20);
    // A 1 MiB page gets 64 MiB, a ratio of 64. At that ratio 4000 bytes would get about 250 KiB,
    // so the 8 MiB floor applies, and 8 MiB would get 512 MiB, so the 256 MiB ceiling does.
    EXPECT_EQ(gs::bandcamp::page_budget(1 << 20).max_bytes, std::size_t{64} << 20);
    EXPECT_EQ(gs::bandcamp::page_budget(std::size_t{8} << 20).max_bytes, std::size_t{256} << 20);
    // Here 64 times the size no longer fits in size_t, and the answer must still be the ceiling.
    EXPECT_EQ(gs::bandcamp::page_budget(SIZE_MAX / 2).max_bytes, std::size_t{256} << 20);
    EXPECT_EQ(gs::bandcamp::page_budget(4000).max_cpu, 2s);
}

TEST(ParseBudget, TheStopsAreNamedInTheirTexts) {
    const ParseBudget budget = gs::bandcamp::page_budget(4000);
    EXPECT_EQ(gs::bandcamp::parse_stop_text(ParseStop::memory, budget),
              "La página del release necesita más de 8 MiB de memoria para leerla; no se lee.");
    EXPECT_EQ(gs::bandcamp::parse_stop_text(ParseStop::time, budget),
              "La página del release necesita más de 2 s de CPU para leerla; no se lee.");
}

TEST(ParseBudget, ARealPageIsReadWellWithinItsBudget) {
    const std::string page = gs::testing::fixture("album_full.html");
    const ParseBudget budget = gs::bandcamp::page_budget(page.size());
    auto parsed = ParsedPage::parse(page, budget);
    ASSERT_TRUE(parsed.has_value());
    // A count above 20 shows that a real tree was built, not just an empty document accepted.
    EXPECT_GT(element_count(*parsed), 20U);
    EXPECT_GT(parsed->peak_bytes(), 0U);
    // At the 8 MiB floor this asks for a peak below 1 MiB.
    EXPECT_LT(parsed->peak_bytes(), budget.max_bytes / 8);
}

// Each costly path of the parser ends at a limit; the parser's state goes
// with its arena, and the next parse is as good as the first.
TEST(ParseBudget, CostlyPathsEndAtTheirLimitAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string page;
        ParseBudget budget;
        ParseStop stop;
    };
    // The limit not under test is set far off, so a case that stops for the wrong reason shows up
    // as a different ParseStop.
    const ParseBudget small_memory{.max_bytes = std::size_t{8} << 20, .max_cpu = 60s};
    const ParseBudget short_time{.max_bytes = std::size_t{256} << 20, .max_cpu = 50ms};
    const std::vector<Case> cases = {
        {"formatting reopened in paragraphs", gs::testing::reopened_in_paragraphs(300, 3000), small_memory,
         ParseStop::memory},
        {"formatting reopened in blocks", gs::testing::reopened_in_blocks(1500, 20000), small_memory,
         ParseStop::memory},
        {"formatting reopened by the next block", gs::testing::reopened_by_next_block(2900, 40), small_memory,
         ParseStop::memory},
        {"ruby outside ruby", gs::testing::ruby_outside_ruby("rt", 20000), short_time, ParseStop::time},
        {"many attributes", gs::testing::many_attributes(50000), short_time, ParseStop::time},
        {"a budget of nothing", gs::testing::fixture("album_full.html"), {.max_bytes = 16, .max_cpu = 60s},
         ParseStop::memory},
    };
    const std::string normal = gs::testing::fixture("album_full.html");
    auto first = ParsedPage::parse(normal, gs::bandcamp::page_budget(normal.size()));
    ASSERT_TRUE(first.has_value());
    // The count before the first failure is the reference for the parses that follow each costly
    // case.
    const std::size_t elements = element_count(*first);
    for (const auto& c : cases) {
        auto parsed = ParsedPage::parse(c.page, c.budget);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), c.stop) << c.name;
        auto again = ParsedPage::parse(normal, gs::bandcamp::page_budget(normal.size()));
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_EQ(element_count(*again), elements) << c.name;
    }
}

TEST(ParseBudget, ACancelEndsAParseUnderWay) {
    // Gigabytes and minutes without a budget.
    const std::string page = gs::testing::reopened_in_paragraphs(1000, 10000);
    std::atomic<bool> cancel{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(100ms);
        cancel.store(true);
    });
    // 600 s keeps the CPU limit out of play. Memory is accepted as well as cancelled, because a
    // fast machine may use up 256 MiB before the flag is set at 100 ms.
    auto parsed = ParsedPage::parse(page, {.max_bytes = std::size_t{256} << 20, .max_cpu = 600s, .cancel = &cancel});
    // Join comes before the assertions: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    setter.join();
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error() == ParseStop::cancelled || parsed.error() == ParseStop::memory);

    std::atomic<bool> already{true};
    // With the flag set beforehand, even a page that parses well must be refused.
    auto none = ParsedPage::parse(gs::testing::fixture("album_full.html"), {.cancel = &already});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), ParseStop::cancelled);
}

TEST(ParseBudget, APagePastTheBudgetIsTheReleasesErrorAndACancelledOneHasNone) {
    gs::bandcamp::BandcampRelease release;
    release.uri = "https://a.bandcamp.com/album/x";
    release.title = "From discovery";
    const std::vector<std::string> tags;
    const auto over = gs::bandcamp::parse_release(release, gs::testing::reopened_in_paragraphs(300, 3000), tags);
    EXPECT_EQ(over.error, "La página del release necesita más de 8 MiB de memoria para leerla; no se lee.");
    // A refused page leaves the fields known from discovery as they were.
    EXPECT_EQ(over.title, "From discovery");

    const std::atomic<bool> cancel{true};
    const auto cancelled =
        gs::bandcamp::parse_release(release, gs::testing::fixture("album_full.html"), tags, &cancel);
    // A cancel says nothing about the page, so no error is recorded against the release.
    EXPECT_EQ(cancelled.error, "");
    EXPECT_EQ(cancelled.title, "From discovery");
}

}  // namespace
