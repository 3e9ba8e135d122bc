/*
 * Checks the steps of the Bandcamp search that turn input into values or error texts without
 * sending a request. Tags, filters and the saved position are read on the way in; the request
 * body, the rate-limit wait and the page address are worked out from them or from a server's
 * answer. The tests share no state and need neither the fake server nor an app handle. The larger
 * ones walk a table of inputs, and error texts are compared whole, so a changed word in a message
 * fails here.
 */
#include <gtest/gtest.h>

#include "bandcamp/bandcamp_filters.hpp"
#include "bandcamp/bandcamp_search.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "base/json.hpp"

namespace {

namespace base = gs::base;
using gs::bandcamp::BandcampSearchFilters;

// EXPECT is used because ASSERT works only in functions that return void. On a bad text the test
// is marked as failed and goes on with a default value.
base::Json json_of(const std::string& text) {
    auto value = base::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : base::Json();
}

// A run of white space, Unicode spaces included, becomes one hyphen; other characters outside
// ASCII letters, digits, hyphen and underscore are dropped without a substitute, and hyphens at
// the ends are trimmed. Hyphens are not merged: in "Drum & Bass" each space gives one and the "&"
// between them goes, which leaves "drum--bass".
TEST(NormalizeTag, Table) {
    struct Case {
        const char* tag;
        const char* normalized;
    };
    const Case cases[] = {
        {"Deep House", "deep-house"},
        {"Techno", "techno"},
        {"Drum & Bass", "drum--bass"},
        {"Música", "msica"},
        {"  Lo-Fi  ", "lo-fi"},
        {"---", ""},
        {"&", ""},
        {"  ", ""},
        {"", ""},
        {"hip\u00a0\u3000hop", "hip-hop"},
        {"ÉLAN vital", "lan-vital"},
        {"-a b-", "a-b"},
        {"snake_case 80's", "snake_case-80s"},
        {"UPPER\tlower", "upper-lower"},
        {"İstanbul", "istanbul"},  // full lower-casing gives i + a combining dot, which goes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs::bandcamp::normalize_tag(c.tag), c.normalized) << c.tag;
    }
}

// Tags that normalise to nothing are dropped before the count is checked, while repeated tags stay
// and count.
TEST(PrepareTags, OneToFiveTagsAfterNormalising) {
    auto tags = gs::bandcamp::prepare_tags({"Deep House", "&", "Techno", "techno"});
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, (std::vector<std::string>{"deep-house", "techno", "techno"}));

    auto none = gs::bandcamp::prepare_tags({"&", "  "});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Introduce al menos un tag de Bandcamp.");
    EXPECT_FALSE(gs::bandcamp::prepare_tags({}));

    // "E" becomes a second "e", so there are still six. Below, "!!" becomes empty and five remain.
    auto six = gs::bandcamp::prepare_tags({"a", "b", "c", "d", "e", "E"});
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error(), "Bandcamp permite combinar hasta 5 tags por búsqueda.");
    EXPECT_TRUE(gs::bandcamp::prepare_tags({"a", "b", "c", "d", "e", "!!"}));
}

// Filters come as an object or as a two-element array of tags and limit. In the object the limit
// may be missing or null and unknown keys are ignored; in the array both places must be filled,
// with null for no limit. A limit of 0 is kept as 0 and is not the same as none.
TEST(BandcampSearchFilters, ReadsBothForms) {
    struct Case {
        const char* json;
        const char* error;  // null: reads
        std::optional<std::uint64_t> max_results = std::nullopt;
    };
    const Case cases[] = {
        {R"({"tags": ["a"]})", nullptr},
        {R"({"maxResults": 10, "tags": ["a"], "other": true})", nullptr, 10},
        {R"({"tags": ["a"], "maxResults": 0})", nullptr, 0},
        {R"({"tags": ["a"], "maxResults": null})", nullptr},
        {R"({"tags": ["a"], "maxResults": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"tags": ["a"], "maxResults": 2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"tags": ["a"], "maxResults": "3"})", "invalid type: string \"3\", expected u64"},
        {R"({"maxResults": 1})", "missing field `tags`"},
        {R"({"tags": "a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"tags": [1]})", "invalid type: integer `1`, expected a string"},
        {R"([["a"], 3])", nullptr, 3},
        {R"([["a"], null])", nullptr},
        {R"([["a"]])", "invalid length 1, expected struct BandcampSearchFilters with 2 elements"},
        {R"([["a"], 1, 2])", "invalid length 3, expected fewer elements in array"},
        {R"("tags")", "invalid type: string \"tags\", expected struct BandcampSearchFilters"},
    };
    for (const auto& c : cases) {
        auto filters = BandcampSearchFilters::deserialize(json_of(c.json));
        if (c.error == nullptr) {
            ASSERT_TRUE(filters) << c.json << ": " << filters.error();
            // Fixed for all rows, so a new row that should read must use the single tag "a".
            EXPECT_EQ(filters->tags, std::vector<std::string>{"a"});
            EXPECT_EQ(filters->max_results, c.max_results) << c.json;
        } else {
            ASSERT_FALSE(filters) << c.json;
            EXPECT_EQ(filters.error(), c.error) << c.json;
        }
    }
    // The repeated key has to survive parsing for deserialize to see it, hence the parser that
    // keeps duplicates.
    auto repeated = base::parse_keeping_duplicates(R"({"tags": ["a"], "tags": ["b"]})");
    ASSERT_TRUE(repeated);
    auto twice = BandcampSearchFilters::deserialize(*repeated);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `tags`");
}

// Reading a saved position never reports an error here: a field of the wrong kind, a negative or
// fractional total, or a value that is no object leaves the defaults in place.
TEST(ResumePosition, ReadsOnlyValuesOfTheRightKind) {
    using gs::bandcamp::read_resume_position;
    using gs::bandcamp::ResumePosition;
    EXPECT_EQ(read_resume_position(base::Json::object()), ResumePosition{});
    EXPECT_EQ(read_resume_position(json_of(R"({"cursor": 5, "total_available": -3, "discovery_done": "true"})")),
              ResumePosition{});
    EXPECT_EQ(read_resume_position(json_of(R"({"cursor": "c2", "total_available": 120, "discovery_done": true})")),
              (ResumePosition{"c2", true, 120}));
    EXPECT_EQ(read_resume_position(json_of(R"({"total_available": 1.5})")), ResumePosition{});
    EXPECT_EQ(read_resume_position(json_of("null")), ResumePosition{});
}

TEST(DiscoverRequest, BodyHasExactlyTheseKeysInOrder) {
    const std::vector<std::string> tags = {"deep-house", "techno"};
    EXPECT_EQ(base::dump(gs::bandcamp::discover_request_body(tags, std::nullopt)),
              R"({"category_id":0,"cursor":null,"followed_bands":false,"geoname_id":0,"include_result_types":["a"],)"
              R"("size":60,"slice":"top","tag_norm_names":["deep-house","techno"],"time_facet_id":null})");
    // The cursor key is there in both cases, null without a cursor and a string with one.
    EXPECT_EQ(gs::bandcamp::discover_request_body(tags, "abc")["cursor"], "abc");
}

// Attempts count from 0, so the default is 15 times (attempt + 1): attempt 3 gives 60, and attempt
// 9 would give 150 but is held to 120. The largest 64-bit number still parses and is capped at
// 120; one more overflows and falls back to the default, 30 at attempt 1.
TEST(RateLimitWait, RetryAfterSecondsOrTheAttemptsDefault) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint32_t attempt;
        std::uint64_t wait;
    };
    const Case cases[] = {
        {"7", 0, 7},
        {"+7", 0, 7},
        {"-7", 0, 15},
        {"7.5", 1, 30},
        {"", 2, 45},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 15},
        {std::nullopt, 3, 60},
        {std::nullopt, 4, 75},
        {"500", 0, 120},
        {"0", 0, 0},
        {"++7", 0, 15},
        {"+", 0, 15},
        {"18446744073709551615", 0, 120},
        {"18446744073709551616", 1, 30},
        {std::nullopt, 9, 120},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs::bandcamp::rate_limit_wait(c.header, c.attempt), c.wait)
            << (c.header ? std::string(*c.header) : "(none)") << " at " << c.attempt;
    }
}

// The host must be the domain itself or end in a dot and the domain, which is why
// "evilbandcamp.com" is refused. User info, a port other than 443, empty host labels and spaces
// are refused too. An accepted address comes back normalised: host in lower case, default port and
// fragment removed, query kept.
TEST(StoreAddresses, OnlyHttpsOnTheStoreDomain) {
    struct Case {
        const char* address;
        const char* checked;  // null: refused
    };
    const Case cases[] = {
        {"https://neon.bandcamp.com/album/x", "https://neon.bandcamp.com/album/x"},
        {"https://bandcamp.com/album/x", "https://bandcamp.com/album/x"},
        {"https://NEON.bandcamp.com:443/album/x?a=1#f", "https://neon.bandcamp.com/album/x?a=1"},
        {"http://neon.bandcamp.com/album/x", nullptr},
        {"https://neon.bandcamp.com:8443/album/x", nullptr},
        {"https://evilbandcamp.com/album/x", nullptr},
        {"https://bandcamp.com.evil.example/album/x", nullptr},
        {"https://neon.bandcamp.com@evil.example/album/x", nullptr},
        {"https://evil.example@neon.bandcamp.com/album/x", nullptr},
        {"https://.bandcamp.com/album/x", nullptr},
        {"https://a..bandcamp.com/album/x", nullptr},
        {"https://127.0.0.1/album/x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"", nullptr},
        {"https://neon.bandcamp.com/album/a b", nullptr},
    };
    for (const auto& c : cases) {
        auto checked = gs::bandcamp::checked_page_address(c.address);
        if (c.checked == nullptr) {
            ASSERT_FALSE(checked) << c.address;
            EXPECT_EQ(checked.error(), std::string("Dirección de Bandcamp no permitida: ") + c.address);
        } else {
            ASSERT_TRUE(checked) << c.address << ": " << checked.error();
            EXPECT_EQ(*checked, c.checked);
        }
    }
}

}  // namespace
