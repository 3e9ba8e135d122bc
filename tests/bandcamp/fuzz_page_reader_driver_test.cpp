// A bounded, repeatable run of the page-reader fuzz target: the fixture
// pages with bytes flipped, cut, repeated and with markup spliced in.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bandcamp/bandcamp_test_app.hpp"
#include "bandcamp/fuzz_page_reader.hpp"

namespace {

// Pieces the reader looks for, such as tag links, structured data and supporters data, next to
// openers and closers of markup, broken UTF-8 and parts of addresses. Random bytes alone would
// seldom form them.
const char* const kSplices[] = {
    "<a class=\"tag\" href=\"/tag/house\">",
    "</a>",
    "<div class=\"tralbum-tags\">",
    "</div>",
    "<script type=\"application/ld+json\">",
    "</script>",
    "{\"datePublished\":",
    "\"offers\":{\"price\":\"",
    "<template>",
    "</template>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "<svg><a class=tag>",
    "<table><tr>",
    "<meta property=\"og:title\" content=\"",
    ", by ",
    "\"",
    "'",
    "<div id=\"collectors-data\" data-blob='",
    "{\"thumbs\":[",
    "\u00a0",
    "\xe2\x80",
    "\xff",
    "<",
    ">",
    "&amp;",
    "&#0;",
    "\0",
    "1999",
    "https://x.bandcamp.com/album/y",
    "https:\\\\",
    "%2e",
    "@",
    ":",
    "/../",
};

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    // Makes one to six changes in a row, each on the result of the last. Of five equal draws one
    // overwrites a byte, one cuts the tail, one repeats up to 64 bytes in place and two splice in
    // markup.
    std::string mutate(std::string text) {
        for (int changes = 1 + pick(6); changes > 0; --changes) {
            // A cut at 0 empties the text, and pick needs a bound of at least 1, so an empty text
            // takes position 0 without a draw.
            const auto at = text.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            switch (pick(5)) {
                case 0:
                    if (!text.empty()) {
                        text[at] = static_cast<char>(pick(256));
                    }
                    break;
                case 1: text.resize(at); break;
                case 2: text.insert(at, text.substr(at, 1 + static_cast<std::size_t>(pick(64)))); break;
                default: text.insert(at, kSplices[pick(static_cast<int>(std::size(kSplices)))]); break;
            }
        }
        return text;
    }

    // Gives 0 to bound - 1, both included.
    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

private:
    std::mt19937 random_;
};

// The untouched fixtures go first, so a failure there points to the reader or the fixture and not
// to a mutation.
TEST(PageReaderFuzzRun, MutatedFixturesKeepTheReadersPromises) {
    const std::vector<std::string> fixtures = {gs::testing::fixture("album_full.html"),
                                               gs::testing::fixture("track_plain.html"),
                                               gs::testing::fixture("challenge.html")};
    for (const auto& page : fixtures) {
        ASSERT_FALSE(page.empty());
        gs::fuzz::read_page_checked(page);
    }
    // One generator serves all rounds, so a round's page depends on the draws before it; to repeat
    // a failing round, run from the first. The 3000 rounds give each of the three fixtures 1000
    // mutations.
    Mutator mutator(20240917);
    for (int round = 0; round < 3000; ++round) {
        const auto& base = fixtures[static_cast<std::size_t>(round) % fixtures.size()];
        gs::fuzz::read_page_checked(mutator.mutate(base));
    }
}

}  // namespace
