/*
 * Pins the exact JSON that a search card and its events turn into. A card goes through to_json, is
 * wrapped in an envelope with the search id and the event name, and reaches a recording sink as
 * text. Most checks compare that text and not parsed values, so a change in key order, null
 * handling or escaping fails here.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/recording_event_sink.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"

namespace {

using gs::base::Json;
using gs::search::SearchCard;

TEST(SearchCardJson, AbsentValuesAreNullAndKeysSorted) {
    SearchCard card;
    card.title = "T";
    card.artist = "A";
    // JSON has no NaN, so this price is written as null, just like one that was never set. Unset
    // texts, lists, flags and num_for_sale show their defaults instead, and no key is left out.
    card.lowest_price = std::nan("");
    EXPECT_EQ(gs::base::dump(gs::search::to_json(card)),
              R"({"artist":"A","condition":null,"country":"","formats":[],"genres":[],"has_youtube":false,)"
              R"("have":null,"listing_id":null,"lowest_price":null,"num_for_sale":0,"rating":null,)"
              R"("release_id":null,"styles":[],"thumb":"","title":"T","unchanged":false,"uri":"",)"
              R"("version_count":null,"want":null,"year":null})");
}

TEST(SearchCardJson, WritesPresentValues) {
    SearchCard card;
    card.year = 1995;
    card.have = 10;
    card.want = -1;
    card.genres = {"Electronic", "Pop"};
    card.formats = {"lp", "vinyl"};
    card.has_youtube = true;
    card.num_for_sale = 3;
    card.lowest_price = 12.5;
    // Infinity has no JSON form either and becomes null, although the field is set.
    card.rating = std::numeric_limits<double>::infinity();
    card.listing_id = 123;
    card.condition = "Mint (M)";
    card.version_count = 4;
    card.unchanged = true;
    const Json json = gs::search::to_json(card);
    // The number of keys is the same for a full card as for a bare one.
    EXPECT_EQ(json.size(), 20u);
    EXPECT_EQ(json["year"], 1995);
    EXPECT_EQ(json["want"], -1);
    EXPECT_EQ(gs::base::dump(json["genres"]), R"(["Electronic","Pop"])");
    EXPECT_EQ(gs::base::dump(json["lowest_price"]), "12.5");
    EXPECT_TRUE(json["rating"].is_null());
    EXPECT_EQ(json["condition"], "Mint (M)");
    EXPECT_EQ(json["unchanged"], true);
}

class SearchEvents : public testing::Test {
protected:
    std::shared_ptr<gs::fakes::RecordingEventSink> sink = std::make_shared<gs::fakes::RecordingEventSink>();
    // The lambda runs during construction and reads sink, which must therefore stay declared
    // first.
    gs::framework::AppHandle app{[this] {
        auto services = std::make_shared<gs::framework::AppServices>();
        services->events = sink;
        return services;
    }()};
};

// The envelope keeps search_id, event, payload, which is not alphabetical, while the payload's
// keys are sorted: reason, processed, found go in and found, processed, reason come out.
TEST_F(SearchEvents, EnvelopeKeepsItsOrderAndThePayloadIsSorted) {
    gs::search::emit_search_event(app, "search-1", "done", {{"reason", "end_pages"}, {"processed", 7}, {"found", 2}});
    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "discogs-search");
    EXPECT_EQ(events[0].payload,
              R"({"search_id":"search-1","event":"done","payload":{"found":2,"processed":7,"reason":"end_pages"}})");
}

TEST_F(SearchEvents, ItemCarriesTheCardBeforeIdx) {
    SearchCard card;
    card.title = "First";
    gs::search::emit_search_event(app, "search-2", "item", {{"idx", 1}, {"card", gs::search::to_json(card)}});
    const auto payload = sink->events().at(0).payload;
    // The card's first key is artist and its last is year, so the two ends of the text are enough
    // to show that card precedes idx.
    EXPECT_TRUE(payload.starts_with(R"({"search_id":"search-2","event":"item","payload":{"card":{"artist":"",)"))
        << payload;
    EXPECT_TRUE(payload.ends_with(R"("year":null},"idx":1}})")) << payload;
}

// Serialising a card that may be consumed has to give the same text as serialising one that is
// only read. The long strings matter: short ones are usually stored inside the string object,
// where a move is just a copy.
TEST_F(SearchEvents, AnItemOfACardTakenIsTheItemOfTheCardRead) {
    SearchCard card;
    card.title = "Título \"largo\" de más de quince letras";
    card.artist = "Artist with a long name";
    card.year = 1995;
    card.genres = {"Electronic", "Funk / Soul"};
    card.styles = {"Deep House"};
    card.formats = {"33 \u2153 RPM", "Vinyl"};
    card.country = "\u00d6sterreich";
    card.lowest_price = 12.34;
    card.rating = 4.5;
    card.uri = "https://www.discogs.com/release/123-long-enough";
    card.thumb = "https://i.discogs.test/r/123-150.jpg";
    card.condition = "Mint (M)";
    card.version_count = 3;
    const std::string read = gs::base::dump(gs::search::to_json(card));
    SearchCard copy = card;
    EXPECT_EQ(gs::base::dump(gs::search::to_json(std::move(copy))), read);
    // idx is the found count, 7; processed is not part of an item. The card is copied again on the
    // next line, so this call must leave it intact.
    gs::search::emit_item(app, "search-5", card, {.found = 7, .processed = 9});
    gs::search::emit_item(app, "search-5", SearchCard(card), {.found = 7, .processed = 9});
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"search_id":"search-5","event":"item","payload":{"card":)" + read + R"(,"idx":7}})");
    EXPECT_EQ(events[1].payload, events[0].payload);
}

TEST_F(SearchEvents, ErrorDoneHasOnlyMessageAndReason) {
    // Quotes are escaped in the id as well as in the message, and the accented letter stays as it
    // is.
    gs::search::emit_search_event(app, "search-\"3", "done", {{"reason", "error"}, {"message", "falló \"x\""}});
    EXPECT_EQ(sink->events().at(0).payload,
              R"({"search_id":"search-\"3","event":"done","payload":{"message":"falló \"x\"","reason":"error"}})");
}

// Passes by getting through the call: without a sink the event has nowhere to go, and emitting it
// must not fail.
TEST(SearchEventsWithoutListener, AreDropped) {
    gs::framework::AppHandle app;  // no sink
    gs::search::emit_search_event(app, "search-4", "status", {{"page", 1}});
    SUCCEED();
}

}  // namespace
