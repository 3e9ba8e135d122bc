// One discover page: attempts, waits, rate limits and their texts, in
// virtual time against the loopback fake.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bandcamp/bandcamp_search.hpp"
#include "bandcamp/bandcamp_test_app.hpp"
#include "base/json.hpp"
#include "fakes/bandcamp_fake.hpp"

namespace {

using gs::fakes::BandcampFake;
using gs::fakes::FakeAnswer;
using gs::fakes::kDiscoverPath;
using namespace std::chrono_literals;

// The fixture for tests that fetch one page through the real client. Google Test builds a new
// object for each test, so scripted answers, recorded sleeps, events and the cancel flag start
// afresh each time.
class DiscoverPageTest : public ::testing::Test {
protected:
    // Runs one page fetch to its end on the calling thread, with a newly built client, the single
    // tag "house" and no cursor. The flag it passes is the fixture's own, so a hook set by the
    // test can cancel while the fetch is still running.
    std::expected<gs::bandcamp::DiscoverResponse, std::string> fetch() {
        auto client = gs::bandcamp::build_bandcamp_client();
        EXPECT_TRUE(client);
        const std::vector<std::string> tags = {"house"};
        return gs::bandcamp::fetch_discover_page(app.app(), *client, "bandcamp-search-1",
                                                 gs::bandcamp::discover_request_body(tags, std::nullopt), cancel);
    }
    // Gives the texts of the "status" events in the order they were emitted. On the way it checks
    // that each one carries the search id used in fetch() and a payload with no field besides the
    // message, so a test that compares texts checks the event's shape too.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& event : app.events_of("status")) {
            EXPECT_EQ(event.search_id, "bandcamp-search-1");
            EXPECT_EQ(event.payload.size(), 1U) << event.payload.dump();
            out.push_back(event.payload["message"]);
        }
        return out;
    }

    // Must stay declared before the app: the app's constructor reads the fake's origin. Members
    // are destroyed in reverse order, so the app also waits for its tasks to end while the fake is
    // still there to answer them.
    BandcampFake fake;
    gs::testing::BandcampTestApp app{fake};
    std::atomic<bool> cancel{false};
};

// The plain good page: two results, a count of 2 and no cursor.
FakeAnswer ok_page() { return BandcampFake::discover_page(BandcampFake::items(1, 2), 2, std::nullopt); }

// Without an argument the Retry-After header is left out altogether. That differs from passing an
// empty string, which sends the header with an empty value; EachRetryAfterForm tries both.
FakeAnswer too_many(std::optional<std::string> retry_after = std::nullopt) {
    auto answer = FakeAnswer::text(429, "slow down");
    if (retry_after) {
        answer.header("Retry-After", *retry_after);
    }
    return answer;
}

TEST_F(DiscoverPageTest, SendsTheRequestOfABrowser) {
    // An answer set this way stands for every request to the path, while script() hands out its
    // list one answer per request.
    fake.http().answer(kDiscoverPath, ok_page());
    auto page = fetch();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->results.size(), 2U);
    EXPECT_EQ(page->result_count, 2U);
    const auto requests = fake.http().requests_to(kDiscoverPath);
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    // The connection goes to the loopback fake, yet the Host header must still name the public
    // site.
    EXPECT_EQ(request.header("Host"), "bandcamp.com");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.8");
    EXPECT_EQ(request.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
              "Safari/537.36");
    // Compared as text, so key order and the explicit nulls count, not just the values. The two
    // raw strings join into one line of JSON.
    EXPECT_EQ(request.body,
              R"({"category_id":0,"cursor":null,"followed_bands":false,"geoname_id":0,"include_result_types":["a"],)"
              R"("size":60,"slice":"top","tag_norm_names":["house"],"time_facet_id":null})");
    // One pause of 200 to 450 ms before the request, nothing else.
    const auto sleeps = app.sleeps();
    ASSERT_EQ(sleeps.size(), 1U);
    EXPECT_GE(sleeps[0], 200ms);
    EXPECT_LE(sleeps[0], 450ms);
    EXPECT_TRUE(messages().empty());
}

// The ordinary wait grows by 5 s with each failed attempt: 5 + 10 + 15 + 20 = 50 s over the four
// gaps between five requests. The five pauses are the short random-length ones, one before each
// request. Only the last failure's text is returned; the earlier ones show up as status messages.
TEST_F(DiscoverPageTest, ServerTroubleIsTriedFiveTimes) {
    fake.http().answer(kDiscoverPath, FakeAnswer::text(503, "down"));
    auto page = fetch();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "Bandcamp devolvió HTTP 503 Service Unavailable al descubrir releases.");
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 5U);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Fallo consultando Bandcamp, reintentando en 5s...",
                                                    "Fallo consultando Bandcamp, reintentando en 10s...",
                                                    "Fallo consultando Bandcamp, reintentando en 15s...",
                                                    "Fallo consultando Bandcamp, reintentando en 20s..."}));
    // Attempts at 0, 5, 15, 30 and 50 s: no wait after the fifth.
    EXPECT_EQ(app.seconds_and_pauses(), (std::pair<std::int64_t, std::size_t>{50, 5}));
}

// A 429 costs two waits: the one the server asked for, then the ordinary one for that attempt.
// Here the 500 costs 5 s, and the 429 on the second attempt costs 10 s from its header plus the
// ordinary 10 s, which makes 25 s. Three requests give three pauses.
TEST_F(DiscoverPageTest, RateLimitWaitIsFollowedByTheOrdinaryWait) {
    fake.http().script(kDiscoverPath, {FakeAnswer::text(500, "oops"), too_many("10"), ok_page()});
    auto page = fetch();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Fallo consultando Bandcamp, reintentando en 5s...",
                                                    "Bandcamp limitó la tasa de peticiones, reintentando en 10s...",
                                                    "Fallo consultando Bandcamp, reintentando en 10s..."}));
    EXPECT_EQ(app.seconds_and_pauses(), (std::pair<std::int64_t, std::size_t>{25, 3}));
}

// Without the header the rate-limit wait is 15 s times the attempt's number, counted from one. The
// rate-limit waits add up to 225 s and the ordinary ones to 50 s, together 275 s.
TEST_F(DiscoverPageTest, FiveRateLimitsWithoutRetryAfter) {
    fake.http().answer(kDiscoverPath, too_many());
    auto page = fetch();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "Bandcamp está limitando las peticiones (HTTP 429).");
    // 15 + 5, 30 + 10, 45 + 15, 60 + 20, then 75 after the fifth answer.
    EXPECT_EQ(app.seconds_and_pauses(), (std::pair<std::int64_t, std::size_t>{275, 5}));
    const auto all = messages();
    // Five rate-limit messages and four ordinary ones. The fifth 429 is still announced and waited
    // for, but no ordinary wait and no sixth request follow it.
    ASSERT_EQ(all.size(), 9U);
    EXPECT_EQ(all.back(), "Bandcamp limitó la tasa de peticiones, reintentando en 75s...");
}

// Sends each header form through a real HTTP answer; the RateLimitWait table checks the same rule
// on the bare function.
TEST_F(DiscoverPageTest, EachRetryAfterForm) {
    struct Case {
        std::optional<std::string> header;
        std::int64_t seconds;  // rate-limit wait, then the ordinary 5 s
    };
    // A whole number with at most a leading plus is taken as seconds, and "500" is held to 120. A
    // minus sign, a fraction, a date, an empty value or no header gives the first attempt's
    // default of 15.
    const Case cases[] = {{"7", 7},           {"+7", 7},    {"-7", 15},
                          {"7.5", 15},        {"", 15},     {"Wed, 21 Oct 2015 07:28:00 GMT", 15},
                          {std::nullopt, 15}, {"500", 120}, {"0", 0}};
    for (const auto& c : cases) {
        // A fake and an app per row, so that the sleeps counted below belong to that row alone.
        BandcampFake own;
        gs::testing::BandcampTestApp own_app(own);
        own.http().script(kDiscoverPath, {too_many(c.header), ok_page()});
        auto client = gs::bandcamp::build_bandcamp_client();
        ASSERT_TRUE(client);
        std::atomic<bool> no_cancel{false};
        auto page = gs::bandcamp::fetch_discover_page(own_app.app(), *client, "r",
                                                      gs::bandcamp::discover_request_body({}, std::nullopt), no_cancel);
        ASSERT_TRUE(page) << page.error();
        // The second attempt succeeds, so exactly one ordinary wait is added. The "500" row, for
        // example, must come to 120 + 5 = 125 s.
        EXPECT_EQ(own_app.seconds_and_pauses().first, c.seconds + 5) << c.header.value_or("(none)");
    }
}

// A 200 status is not enough: a body that is cut short, holds a wrong type, repeats a key or is
// not an object counts as a failed attempt like a 503. The four bad answers use up four attempts,
// and the fifth and last one succeeds.
TEST_F(DiscoverPageTest, UnreadableAnswersAreRetried) {
    FakeAnswer cut = ok_page();
    cut.cut_body = true;
    fake.http().script(kDiscoverPath, {cut, FakeAnswer::text(200, R"({"results": ["a string"]})", "application/json"),
                                       FakeAnswer::text(200, R"({"results": [], "results": []})", "application/json"),
                                       FakeAnswer::text(200, "[]", "application/json"), ok_page()});
    auto page = fetch();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 5U);
    EXPECT_EQ(messages().size(), 4U);

    // The same bad answer every time, with an app of its own so that the script above plays no
    // part. Once the attempts run out the user gets one general text; the exact fault that
    // read_discover_response reports for this very body is not in it.
    BandcampFake bad;
    gs::testing::BandcampTestApp bad_app(bad);
    bad.http().answer(kDiscoverPath, FakeAnswer::text(200, R"({"results": ["a string"]})", "application/json"));
    auto client = gs::bandcamp::build_bandcamp_client();
    ASSERT_TRUE(client);
    auto failed = gs::bandcamp::fetch_discover_page(bad_app.app(), *client, "r",
                                                    gs::bandcamp::discover_request_body({}, std::nullopt), cancel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Respuesta de Bandcamp no válida: la respuesta no es JSON valido");
}

// One wrong value deep inside a single result fails the whole page instead of dropping that
// result. A null count fails here, although a missing count is accepted and reads as 0.
TEST(DiscoverResponse, WrongTypesFailTheWholeAnswer) {
    for (const char* body :
         {R"({"result_count": null})", R"({"result_count": -1})", R"({"result_count": 1.5})", R"({"results": null})",
          R"({"cursor": 3})", R"({"results": [{"track_count": "8"}]})", R"({"results": [{"price": {"amount": "7"}}]})",
          R"({"results": [{"title": "a", "title": "b"}]})"}) {
        EXPECT_FALSE(gs::bandcamp::read_discover_response(body)) << body;
    }
    // Null is allowed where the field is optional, as image_id is.
    EXPECT_TRUE(gs::bandcamp::read_discover_response(R"({"results": [{"primary_image": {"image_id": null}}]})"));
}

// Covers the lenient side of the reading: a missing count becomes 0, a null cursor or title
// becomes nullopt, an integer amount is read as a floating-point number, and an unknown key is
// passed over.
TEST_F(DiscoverPageTest, AnswersWithoutCountOrCursorReadAsNone) {
    fake.http().answer(kDiscoverPath, FakeAnswer::text(200, R"({"results": [{"title": null, "price": {"amount": 700}}],
        "cursor": null, "unknown": 1})",
                                                       "application/json"));
    auto page = fetch();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->result_count, 0U);
    EXPECT_EQ(page->cursor, std::nullopt);
    ASSERT_EQ(page->results.size(), 1U);
    EXPECT_EQ(page->results[0].title, std::nullopt);
    EXPECT_EQ(page->results[0].price->amount, 700.0);
}

TEST(DiscoverPageRefused, NoServerGivesTheClientsText) {
    // The app's constructor needs a fake to take an origin from; this one receives no request,
    // because the origin is replaced below.
    gs::fakes::RefusingPort refusing;
    BandcampFake unused;
    gs::testing::BandcampTestApp app(unused);
    // Point the app at the refusing port instead of the fake.
    auto services = app.app().services();
    // This is the object the app's state holds, not a copy, so the fetch sees the new origin. It
    // must be changed before the fetch starts.
    auto loopback = services->state->get<gs::bandcamp::BandcampLoopback>();
    loopback->origin = refusing.base();
    auto client = gs::bandcamp::build_bandcamp_client();
    ASSERT_TRUE(client);
    std::atomic<bool> cancel{false};
    auto page = gs::bandcamp::fetch_discover_page(app.app(), *client, "r",
                                                  gs::bandcamp::discover_request_body({}, std::nullopt), cancel);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "No se pudo consultar Bandcamp Discover: error sending request for url (" +
                                refusing.base() + kDiscoverPath + ")");
}

// Long waits are slept in one-second steps with the cancel flag looked at between them, which is
// what lets a 120 s wait end early.
TEST_F(DiscoverPageTest, ACancelEndsALongWaitWithinASecond) {
    fake.http().answer(kDiscoverPath, too_many("120"));
    int seconds = 0;
    app.on_sleep([&](std::chrono::nanoseconds wait) {
        // The comparison with 1s leaves out the short pause before the request, so the flag is set
        // by the 30th second of the rate-limit wait. No 31st step may follow, and no second
        // request.
        if (wait == 1s && ++seconds == 30) {
            cancel.store(true);
        }
    });
    auto page = fetch();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "cancelled");
    EXPECT_EQ(app.seconds_and_pauses().first, 30);
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);

    // With the flag set beforehand, the fetch must return before even its first short pause. The
    // sleeps of the first part are cleared so that an empty list proves it.
    cancel.store(true);
    app.clear_sleeps();
    auto at_once = fetch();
    ASSERT_FALSE(at_once);
    EXPECT_EQ(at_once.error(), "cancelled");
    EXPECT_TRUE(app.sleeps().empty());
}

// A reading as plain JSON, every field named, absent ones null.
gs::base::OrderedJson as_json(const gs::bandcamp::DiscoverResponse& page) {
    // The nullptr becomes a JSON null, so an absent field stays visible in the comparison instead
    // of vanishing.
    auto text = [](const std::optional<std::string>& v) { return v ? gs::base::OrderedJson(*v) : nullptr; };
    // Starts as an array so that a page without results gives [] and not null.
    gs::base::OrderedJson results = gs::base::OrderedJson::array();
    for (const auto& item : page.results) {
        // An absent price is a plain null, while a price without an amount is an object whose
        // amount is null. The comparison keeps the two apart, and the image below is treated
        // likewise.
        gs::base::OrderedJson price = nullptr;
        if (item.price) {
            price = {{"amount", item.price->amount ? gs::base::OrderedJson(*item.price->amount) : nullptr},
                     {"currency", text(item.price->currency)}};
        }
        gs::base::OrderedJson image = nullptr;
        if (item.primary_image) {
            image = {{"image_id",
                      item.primary_image->image_id ? gs::base::OrderedJson(*item.primary_image->image_id) : nullptr}};
        }
        results.push_back({{"title", text(item.title)},
                           {"item_url", text(item.item_url)},
                           {"album_artist", text(item.album_artist)},
                           {"band_name", text(item.band_name)},
                           {"band_location", text(item.band_location)},
                           {"release_date", text(item.release_date)},
                           {"track_count", item.track_count ? gs::base::OrderedJson(*item.track_count) : nullptr},
                           {"price", price},
                           {"primary_image", image}});
    }
    return {{"results", results}, {"result_count", page.result_count}, {"cursor", text(page.cursor)}};
}

// Answers that fail, each with the text of the first fault in text order.
const std::pair<const char*, const char*> kFaultyAnswers[] = {
    {R"({"results": ["a string"]})", "invalid type: string \"a string\", expected struct DiscoverItem"},
    {R"({"cursor": 3, "results": [{"track_count": "8"}]})", "invalid type: integer `3`, expected a string"},
    {R"({"results": [{"track_count": "8"}], "cursor": 3})", "invalid type: string \"8\", expected i64"},
    {R"({"results": [{"title": "a"}, 7, {"title": 5}], "result_count": 2})",
     "invalid type: integer `7`, expected struct DiscoverItem"},
    {R"({"results": [{"title": "a"}, {"title": "b", "title": "c"}]})", "duplicate field `title`"},
    {R"({"results": [{"title": "a"}], "results": [5]})", "duplicate field `results`"},
    {R"({"results": [5], "results": [{"title": "a"}]})", "invalid type: integer `5`, expected struct DiscoverItem"},
    {R"({"result_count": 1, "result_count": 2, "results": [1]})", "duplicate field `result_count`"},
    {R"({"results": [{"title": "a"}], "result_count": -1})", "invalid value: integer `-1`, expected u64"},
    {R"({"results": [{"title": "a"}, {"title": "b"})", "EOF while parsing a list at line 1 column 43"},
    {R"({"results": [{"title": "a"}]} x)", "expected value at line 1 column 31"},
    {R"({"results": [{"title": "a"}, {"title": )", "EOF while parsing a value at line 1 column 39"},
    {R"({"results": null})", "invalid type: null, expected a sequence"},
    {R"({"results": {"title": "a"}})", "invalid type: map, expected a sequence"},
    {R"([{"results": []}])", "invalid type: sequence, expected struct DiscoverResponse"},
    {R"({"results": [[1]]})", "invalid type: integer `1`, expected a string"},
    {R"({"results": [["t", "u", "a", "b", "l", "d", 3, null, null, "extra"]]})",
     "invalid length 10, expected fewer elements in array"},
};

// The answers' items, their order and every field are read as they were
// when the whole answer stood as one document first.
TEST(DiscoverResponse, ReadsARealShapedAnswerAsTheWholeDocumentReadingDid) {
    const auto page = gs::bandcamp::read_discover_response(gs::testing::fixture("discover_answer.json"));
    ASSERT_TRUE(page) << page.error();
    // The expected reading is stored in the form that as_json builds. A field added there needs
    // its key in this fixture too, with null where the answer lacks it.
    const auto expected = gs::base::parse_keeping_duplicates(gs::testing::fixture("discover_answer.read.json"));
    ASSERT_TRUE(expected);
    EXPECT_EQ(as_json(*page), *expected);
}

// Order decides which fault is named: with a bad cursor ahead of a bad track_count the cursor is
// reported, and with the two swapped the track_count is. A repeated key is reported before its
// second value is looked at.
TEST(DiscoverResponse, AFaultyAnswerFailsWithTheTextOfItsFirstFault) {
    for (const auto& [body, error] : kFaultyAnswers) {
        auto read = gs::bandcamp::read_discover_response(body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error(), error) << body;
    }
    // The std::string is needed because a plain C string would end at the NUL. The valid document
    // is 29 characters long, so the NUL is reported at column 30.
    auto after_nul = gs::bandcamp::read_discover_response(std::string(R"({"results": [{"title": "a"}]})") + '\0');
    ASSERT_FALSE(after_nul);
    EXPECT_EQ(after_nul.error(), "trailing characters at line 1 column 30");
}

// The first reading shows that a flag which is passed but not set changes nothing: all 11 results
// arrive. The second, with the flag set, returns an error and no partial page.
TEST(DiscoverResponse, ACancelStopsTheReadingAtTheNextResult) {
    const std::string body = gs::testing::fixture("discover_answer.json");
    std::atomic<bool> flag{false};
    auto read = gs::bandcamp::read_discover_response(body, &flag);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->results.size(), 11U);
    flag.store(true);
    auto cancelled = gs::bandcamp::read_discover_response(body, &flag);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), gs::bandcamp::kReadCancelled);
}

// A page of 9000 results is large enough for a status message before the reading starts; the small
// pages of the other tests produce none.
TEST_F(DiscoverPageTest, ALargeAnswerIsAnnouncedBeforeItIsRead) {
    fake.http().answer(kDiscoverPath, BandcampFake::discover_page(BandcampFake::items(1, 9000), 9000, "next"));
    auto page = fetch();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->results.size(), 9000U);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Leyendo la respuesta de Bandcamp (1 MB)..."}));

    // A cancel seen while it is read: the answer is dropped and not asked again.
    app.on_event([&](const std::string&) { cancel.store(true); });
    // The sink runs the hook inside emit, on the emitting thread, so the flag is already set when
    // the announcement returns and the reading begins.
    auto cancelled = fetch();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");
    // One request from each of the two fetches. A third would mean that the cancelled reading had
    // been taken for a bad answer and retried.
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 2U);
}

}  // namespace
