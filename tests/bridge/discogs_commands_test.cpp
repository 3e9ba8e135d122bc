// The live Discogs search and the two Discogs lookups, called as the pages
// call them: through the command bridge, against the loopback Discogs fake.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "bridge/page_runs.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "support/command_answer.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using gs::fakes::FakeRequest;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;
using gs::testing::resolved;
using namespace std::chrono_literals;

// Expected word for word when the user id has no token in the secret store.
constexpr const char* kNoToken = "No hay token local de Discogs. Ve a Settings y guarda un personal access token.";

// Filters of the pages with every criterion off, the years 1990 to 1999.
constexpr const char* kFilters =
    R"({"year_start":1990,"year_end":1999,"have_min":0,"have_max":0,"want_min":0,"want_max":0,"max_versions":0,)"
    R"("countries_selected":[],"exclude_countries":[],"formats_selected":[],"type_selected":"Todos","genres":[],)"
    R"("styles":[],"exclude_styles":[],"strict_genre":false,"strict_style":false,"sin_anyo":false,)"
    R"("solo_en_venta":false,"solo_sold_out":false,"precio_minimo":0,"precio_maximo":0,"max_copias_venta":0,)"
    R"("tope_resultados":0,"youtube_status":"Todos","not_on_label_only":false,"exclude_various":false,)"
    R"("exclude_white_label":false,"exclude_no_photo":false,"rating_min":0,"rating_max":0,"sort_by":"relevance"})";

// Keeps every event, and notes whether the search id was still registered
// when each one arrived.
class RegistryWatchingSink : public gs::framework::EventSink {
public:
    // Shares the registry with the fixture, so that emit can look up the id at the very moment an
    // event arrives.
    explicit RegistryWatchingSink(std::shared_ptr<gs::search::SearchRegistry> registry)
        : registry_(std::move(registry)) {}

    void emit(std::string_view name, std::string payload) override {
        auto envelope = gs::base::parse(payload);
        bool registered = false;
        // The registry's guard lives only for this if statement, so it is released before the
        // sink's own mutex is taken and the two are never held together. A payload that does not
        // parse, or a registry that cannot be locked, is noted as not registered.
        if (auto flags = registry_->cancel_flags.lock(); flags && envelope) {
            registered = (*flags)->contains((*envelope)["search_id"].get<std::string>());
        }
        std::lock_guard lock(mutex_);
        // The three vectors grow together under one lock, so an index means the same event in all
        // of them.
        names_.emplace_back(name);
        texts_.push_back(payload);
        registered_.push_back(registered);
    }

    [[nodiscard]] std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // Parses a copy of the texts, outside the lock. Each text must be valid JSON, as the parse
    // result is used unchecked.
    [[nodiscard]] std::vector<Json> envelopes() const {
        std::vector<Json> out;
        for (const auto& text : texts()) {
            out.push_back(*gs::base::parse(text));
        }
        return out;
    }
    // Also demands that each event went out under the name discogs-search. With no events at all
    // it is true, so callers check the kinds as well.
    [[nodiscard]] bool all_while_registered() const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] != "discogs-search" || !registered_[i]) {
                return false;
            }
        }
        return true;
    }

private:
    std::shared_ptr<gs::search::SearchRegistry> registry_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> texts_;
    std::vector<bool> registered_;
};

class DiscogsCommands : public testing::Test {
protected:
    // Runs after the members are built, so it only connects them: the client's base address
    // becomes the fake's, pauses return at once, and u1 is the one user given a token. Tests may
    // still change services_ afterwards, since app_ shares the same object.
    DiscogsCommands() {
        gs::credentials::keep_secret_store(*services_->state, secrets_);
        services_->runtime = runtime_;
        services_->events = sink_;
        services_->sleep = [](std::chrono::nanoseconds) {};
        services_->state->manage(registry_);
        services_->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{fake_.base()}));
        secrets_->put("discogs-grooveseek", "discogs-token:u1", "tok");
    }
    // Lets running tasks end before the members they use are destroyed. Locals of a test are gone
    // by then, so a test whose handlers capture its locals has to wait for idle itself.
    ~DiscogsCommands() override { runtime_->wait_idle(); }

    // The answer of a sync command, given before the bridge returns.
    std::optional<CommandAnswer> call(const std::string& name, const std::string& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, *gs::base::parse(payload)}, capture.responder()));
        return capture.now();
    }
    // The answer of an async command, once its task has ended.
    std::optional<CommandAnswer> call_async(const std::string& name, const std::string& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, *gs::base::parse(payload)}, capture.responder()));
        return capture.wait();
    }

    // Starts a search for u1 and returns its id. The changes replace whole top-level filters of
    // kFilters, they are not merged deeper. The answer is a JSON string, so the first and last
    // characters, its quotes, are cut off. Without an answer the id is empty and the test is
    // marked failed.
    std::string start(const Json& changes = Json::object()) {
        Json filters = *gs::base::parse(kFilters);
        filters.update(changes);
        auto answer =
            call("start_discogs_search", R"({"userId":"u1","filters":)" + gs::base::dump(filters) + "}");
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        return answer ? answer->text.substr(1, answer->text.size() - 2) : "";
    }

    // The event kinds in order of arrival, over all the searches the test has started.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& envelope : sink_->envelopes()) {
            out.push_back(envelope["event"]);
        }
        return out;
    }

    // A registry that cannot be locked also gives false.
    bool registered(const std::string& id) {
        auto flags = registry_->cancel_flags.lock();
        return flags && (*flags)->contains(id);
    }

    // Stands before the other members so that it is destroyed after them, and so that its address
    // is ready for the constructor.
    DiscogsFake fake_;
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets_ = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry_ = std::make_shared<gs::search::SearchRegistry>();
    // Built from registry_, which therefore has to be declared above it; the same holds for app_
    // and services_.
    std::shared_ptr<RegistryWatchingSink> sink_ = std::make_shared<RegistryWatchingSink>(registry_);
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app_{services_};
};

TEST_F(DiscogsCommands, AWholeSearchStreamsItsEventsAndLeavesTheRegistry) {
    std::vector<Json> page1{fake_.hit(1), fake_.hit(2)};
    std::vector<Json> page2{fake_.hit(3)};
    for (int id = 1; id <= 3; ++id) {
        fake_.serve_release(id, DiscogsFake::release(id));
    }
    fake_.serve_search({page1, page2});

    const std::string id = start();
    // Seven characters of prefix and thirteen after it, 20 in all.
    EXPECT_EQ(id.size(), std::string("search-").size() + 13) << id;
    EXPECT_TRUE(id.starts_with("search-"));
    runtime_->wait_idle();

    // One status opens the run and another follows the last hit of each page: two items and a
    // status for page 1, one item and a status for page 2, then done.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "status", "item", "status", "done"}));
    const auto texts = sink_->texts();
    // The whole text is compared, so the order of the keys is fixed too, not just their values.
    EXPECT_EQ(texts.front(), R"({"search_id":")" + id +
                                 R"(","event":"status","payload":{"found":0,"page":1,"processed":0,"total_pages":2}})");
    EXPECT_EQ(texts.back(), R"({"search_id":")" + id +
                                R"(","event":"done","payload":{"found":3,"processed":3,"reason":"end_pages"}})");
    const auto envelopes = sink_->envelopes();
    EXPECT_EQ(envelopes[1]["payload"]["idx"], 1);
    EXPECT_EQ(envelopes[1]["payload"]["card"]["title"], "Title 1");
    // The index runs on across pages: the first hit of page 2 is number 3.
    EXPECT_EQ(envelopes[4]["payload"]["idx"], 3);
    // Every event came while the id was registered, and the id left at the end.
    EXPECT_TRUE(sink_->all_while_registered());
    EXPECT_FALSE(registered(id));
    // Covers the search pages and the release lookups alike, since both must carry the user's
    // token.
    for (const auto& request : fake_.requests()) {
        EXPECT_EQ(request.header("User-Agent"), "GrooveseekDesktop/0.1");
        EXPECT_EQ(request.header("Authorization"), "Discogs token=tok");
    }
}

TEST_F(DiscogsCommands, ACancelIsNoticedBeforeTheNextHit) {
    std::promise<void> cancelled;
    auto gate = cancelled.get_future().share();
    std::promise<void> entered;
    // Holds the answer for release 1 until the test has sent its cancel, so the cancel lands in
    // the middle of a hit. The promise can be set only once, so this route must be asked only
    // once. The wait is bounded to keep a failing test from hanging.
    fake_.route("/releases/1", [&, gate](const FakeRequest&) {
        entered.set_value();
        gate.wait_for(10s);
        return FakeAnswer::json(DiscogsFake::release(1));
    });
    fake_.serve_release(2, DiscogsFake::release(2));
    fake_.serve_search({{fake_.hit(1), fake_.hit(2)}});

    const std::string id = start();
    // Cancelling before the run has reached release 1 could stop it earlier and change the counts
    // below.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":")" + id + R"("})"), resolved("null"));
    cancelled.set_value();
    runtime_->wait_idle();

    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "done"}));
    // The hit under way is finished and reported, giving 1 found and 1 processed; the flag is seen
    // before hit 2, whose release is never requested.
    EXPECT_EQ(sink_->envelopes().back()["payload"], Json({{"found", 1}, {"processed", 1}, {"reason", "cancelled"}}));
    EXPECT_TRUE(fake_.requests_to("/releases/2").empty());
    EXPECT_FALSE(registered(id));
}

TEST_F(DiscogsCommands, AFailedRunEndsWithAnErrorDoneAndNoCounters) {
    std::vector<Json> page1{fake_.hit(1)};
    fake_.serve_release(1, DiscogsFake::release(1));
    // Page 1 announces two pages, which makes the run ask for page 2 and meet the refusal there,
    // after one item has already gone out.
    fake_.route("/database/search", [&](const FakeRequest& request) {
        if (request.param("page") == "2") {
            return FakeAnswer::json({}, 403);
        }
        return FakeAnswer::json({{"pagination", {{"pages", 2}}}, {"results", page1}});
    });

    const std::string id = start();
    runtime_->wait_idle();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "status", "done"}));
    // The payload holds only message and reason: the item already sent is not counted in an error
    // done.
    EXPECT_EQ(sink_->texts().back(),
              R"({"search_id":")" + id +
                  R"(","event":"done","payload":{"message":"Discogs rechazo el token o la peticion (403). )"
                  R"(Revisa permisos y estado de la cuenta.","reason":"error"}})");
    EXPECT_TRUE(sink_->all_while_registered());
    EXPECT_FALSE(registered(id));
}

TEST_F(DiscogsCommands, ARunEndingOnServerTroubleSaysDiscogsKeptFailingInItsOwnWords) {
    fake_.answer("/database/search",
                 FakeAnswer::json({{"message", "Query time exceeded. Please try a simpler query."}}, 500));

    const std::string id = start();
    runtime_->wait_idle();
    // No page was ever read, so there is no status, and the done is the only event. The message
    // gives the number of tries, the last status code and Discogs's own text.
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{R"({"search_id":")" + id +
                                       R"(","event":"done","payload":{"message":"Discogs siguio fallando tras 6 )"
                                       R"(intentos (ultima respuesta: 500). Mensaje de Discogs: Query time exceeded. )"
                                       R"(Please try a simpler query.","reason":"error"}})"});
    // The first try and five more; they take no real time because the fixture's sleep returns at
    // once.
    EXPECT_EQ(fake_.request_count(), 6u);
}

// The fake counts Discogs's allowance (60 a minute) on the run's own time,
// the sum of its pauses: after 1.05 s pauses the 57th answer of the minute
// leaves 3 requests, and the run then pauses 5 s.
TEST_F(DiscogsCommands, ARunPausesFiveSecondsWhenFewRequestsAreLeft) {
    auto elapsed = std::make_shared<std::atomic<std::int64_t>>(0);
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> pauses;
    // Replaces the fixture's empty sleep before the run starts. Each pause is recorded and moves
    // the limiter's clock forward, so a minute of allowance passes without waiting. It captures
    // locals by reference, so the run must be idle before the test returns.
    services_->sleep = [&, elapsed](std::chrono::nanoseconds wait) {
        std::lock_guard lock(mutex);
        pauses.push_back(wait);
        *elapsed += wait.count();
    };
    auto limiter = std::make_shared<gs::fakes::DiscogsRateLimiter>(
        [elapsed] { return std::chrono::nanoseconds(elapsed->load()); });
    fake_.count_rate(limiter);
    std::vector<Json> hits;
    for (std::int64_t id = 1; id <= 60; ++id) {
        fake_.serve_release(id, DiscogsFake::release(id));
        hits.push_back(fake_.hit(id));
    }
    fake_.serve_search({hits});

    start();
    runtime_->wait_idle();
    EXPECT_EQ(sink_->envelopes().back()["payload"],
              Json({{"found", 60}, {"processed", 60}, {"reason", "end_pages"}}));
    // One search page plus 60 releases.
    EXPECT_EQ(limiter->admitted(), 61);
    std::lock_guard lock(mutex);
    ASSERT_EQ(pauses.size(), 61U);
    for (std::size_t i = 0; i < 56; ++i) {
        EXPECT_EQ(pauses[i], 1050ms) << "after answer " << i + 1;
    }
    // The 57th request goes out after 56 pauses of 1.05 s, at 58.8 s, with all the earlier ones
    // still inside the minute: 60 - 57 = 3 left.
    EXPECT_EQ(pauses[56], 5s) << "after the answer that leaves 3";
    // The 5 s pause puts request 58 at 63.8 s. Those sent at 0, 1.05, 2.1 and 3.15 s are then over
    // a minute old, so 54 count and 6 are left, enough for the normal pause again.
    EXPECT_EQ(pauses[57], 1050ms) << "the minute has moved on past the first four";
}

TEST_F(DiscogsCommands, ARealMixedPageGivesEachRecordOnce) {
    // Without a type the page mixes an artist, a label, a master and that
    // master's own main release.
    fake_.serve_master(500, DiscogsFake::master(500, 20));
    // The second argument of the master above names this release as its main one, so hits two and
    // four lead to the same record.
    fake_.serve_release(20, DiscogsFake::release(20));
    fake_.serve_search(
        {{fake_.artist_hit(95780, "Trash80"), fake_.master_hit(500), fake_.label_hit(1818, "Tresor"), fake_.hit(20)}});

    start();
    runtime_->wait_idle();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "status", "done"}));
    const auto envelopes = sink_->envelopes();
    EXPECT_EQ(envelopes[1]["payload"]["card"]["title"], "Title 20");
    EXPECT_EQ(envelopes[1]["payload"]["card"]["artist"], "Artist 20");
    // All four hits count as processed, but only one as found. The artist and the label are passed
    // over without a request, and the plain hit repeats the release the master already gave.
    EXPECT_EQ(envelopes.back()["payload"], Json({{"found", 1}, {"processed", 4}, {"reason", "end_pages"}}));
    EXPECT_TRUE(fake_.requests_to("/artists/95780").empty());
    EXPECT_TRUE(fake_.requests_to("/labels/1818").empty());
    EXPECT_EQ(fake_.requests_to("/releases/20").size(), 1u);
}

TEST_F(DiscogsCommands, AnAnswerPastTheCeilingEndsTheRunWithOneErrorDone) {
    // 60 MB of hits: read no further than the ceiling, and the application goes on.
    std::string huge = R"({"pagination":{"pages":1},"results":[)";
    const std::string hit = gs::base::dump(fake_.hit(1));
    // Each round adds a hit and a comma; the last hit is added after the loop without one, so the
    // body stays valid JSON and only its size can be the reason for the failure.
    while (huge.size() < 60'000'000) {
        huge += hit;
        huge += ',';
    }
    huge += hit + "]}";
    fake_.answer("/database/search", FakeAnswer::text(200, std::move(huge)));

    const std::string id = start();
    runtime_->wait_idle();
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{R"({"search_id":")" + id +
                                       R"(","event":"done","payload":{"message":"Discogs envio una respuesta )"
                                       R"(demasiado grande (mas de 16 MiB); no se puede leer.","reason":"error"}})"});
    // An oversized answer is not asked for again, unlike the server errors that are tried six
    // times.
    EXPECT_EQ(fake_.request_count(), 1u);
    EXPECT_FALSE(registered(id));

    // The next run works.
    fake_.serve_release(1, DiscogsFake::release(1));
    fake_.serve_search({{fake_.hit(1)}});
    start();
    runtime_->wait_idle();
    // The sink still holds the failed run's done, so only the last event belongs to this run.
    EXPECT_EQ(sink_->envelopes().back()["payload"]["reason"], "end_pages");
}

TEST_F(DiscogsCommands, AFilterTooLongToSendSaysSoBeforeAnyRequest) {
    // The start itself succeeds and gives an id; the refusal comes later as the run's error event.
    // Ten million characters over 1,048,576 make about 9.54, shown as 9.5 MiB.
    const std::string id = start({{"styles", {std::string(10'000'000, 'x')}}});
    runtime_->wait_idle();
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{R"({"search_id":")" + id +
                                       R"(","event":"done","payload":{"message":"Un filtro de la busqueda es )"
                                       R"(demasiado largo para enviarlo a Discogs: la peticion ocuparia 9.5 MiB, )"
                                       R"(y el maximo es 64 KiB.","reason":"error"}})"});
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(DiscogsCommands, StartsThatCannotRunRegisterNothing) {
    // These refusals are the direct answer of the start command, not events, which is why call can
    // read them at once and the sink stays empty.
    EXPECT_EQ(call("start_discogs_search", std::string(R"({"userId":"u2","filters":)") + kFilters + "}"),
              rejected(kNoToken));
    EXPECT_EQ(call("start_discogs_search", R"({"userId":"u1","filters":{}})"),
              rejected("invalid args `filters` for command `start_discogs_search`: missing field `year_start`"));
    EXPECT_EQ(call("start_discogs_search", std::string(R"({"filters":)") + kFilters + "}"),
              rejected("invalid args `userId` for command `start_discogs_search`: "
                       "command start_discogs_search missing required key userId"));
    // Comes last because the registry stays damaged for the rest of the test, and a start that
    // gets as far as registering is then refused.
    registry_->cancel_flags.mark_damaged();
    EXPECT_EQ(call("start_discogs_search", std::string(R"({"userId":"u1","filters":)") + kFilters + "}"),
              rejected("No se pudo preparar la busqueda"));
    runtime_->wait_idle();
    EXPECT_TRUE(sink_->texts().empty());
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(DiscogsCommands, ReleaseStylesThroughTheBridge) {
    fake_.answer("/releases/42", FakeAnswer::json({{"styles", {"Dub", "Techno"}}}));
    EXPECT_EQ(call_async("fetch_release_styles", R"({"userId":"u1","releaseId":"42"})"),
              resolved(R"(["Dub","Techno"])"));
    fake_.answer("/releases/43", FakeAnswer::json({}, 404));
    EXPECT_EQ(call_async("fetch_release_styles", R"({"userId":"u1","releaseId":"43"})"),
              rejected("HTTP 404 Not Found"));
    // The release id is a string for this command. A number is refused rather than converted,
    // whereas fetch_rater_ratings takes the id as a number.
    EXPECT_EQ(call_async("fetch_release_styles", R"({"userId":"u1","releaseId":42})"),
              rejected("invalid args `releaseId` for command `fetch_release_styles`: "
                       "invalid type: integer `42`, expected a string"));
}

TEST_F(DiscogsCommands, RaterRatingsThroughTheBridge) {
    fake_.answer("/releases/-3/rating/ann", FakeAnswer::json({{"rating", 5}}));
    // A 404 for one user leaves that user out of the answer; the other ratings are still given.
    fake_.answer("/releases/-3/rating/bo", FakeAnswer::json({}, 404));
    EXPECT_EQ(call_async("fetch_rater_ratings", R"({"userId":"u1","releaseId":-3,"usernames":["ann","bo"]})"),
              resolved(R"([{"username":"ann","rating":5}])"));
    // With no usernames the answer is an empty list even for a user without a token, where a
    // search would be refused.
    EXPECT_EQ(call_async("fetch_rater_ratings", R"({"userId":"nobody","releaseId":1,"usernames":[]})"), resolved("[]"));

    // The count of store calls is taken here and compared after the loop: arguments that do not
    // fit must be refused before the token is read.
    const std::size_t reads = secrets_->calls().size();
    // In turn: an id as text, an id with a decimal point, an id one past the largest signed 64-bit
    // value, and a username that is not text.
    for (const char* bad : {R"({"userId":"u1","releaseId":"1","usernames":["a"]})",
                            R"({"userId":"u1","releaseId":1.0,"usernames":["a"]})",
                            R"({"userId":"u1","releaseId":9223372036854775808,"usernames":["a"]})",
                            R"({"userId":"u1","releaseId":1,"usernames":["a",2]})"}) {
        auto answer = call_async("fetch_rater_ratings", bad);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok) << bad;
        EXPECT_TRUE(answer->text.starts_with("invalid args `")) << answer->text;
    }
    EXPECT_EQ(secrets_->calls().size(), reads);
    // Only ann and bo were ever asked about.
    EXPECT_EQ(fake_.request_count(), 2u);
}

// The lookups of a page that goes away stop their requests at once rather
// than at the 20 s time-out; another page going changes nothing.
TEST_F(DiscogsCommands, LookupsOfAPageThatGoesStopTheirRequests) {
    // Held back for 60 s, so the request is still open when the page goes; the answer for bo below
    // is delayed in the same way.
    fake_.answer("/releases/42", FakeAnswer::json({{"styles", {"Dub"}}}).after(60s));
    fake_.answer("/releases/7/rating/ann", FakeAnswer::json({{"rating", 4}}));
    fake_.answer("/releases/7/rating/bo", FakeAnswer::json({{"rating", 5}}).after(60s));
    AnswerCapture styles;
    AnswerCapture ratings;
    ASSERT_TRUE(gs::bridge::command_bridge(
        app_, {"fetch_release_styles", *gs::base::parse(R"({"userId":"u1","releaseId":"42"})")}, styles.responder()));
    ASSERT_TRUE(gs::bridge::command_bridge(
        app_,
        {"fetch_rater_ratings", *gs::base::parse(R"({"userId":"u1","releaseId":7,"usernames":["ann","bo","cy"]})")},
        ratings.responder()));
    // Three requests mean the styles lookup, ann's rating and bo's rating. Ratings are asked one
    // after another, so bo being asked shows that ann's answer is in, while cy is still to come.
    while (fake_.request_count() < 3) {
        std::this_thread::sleep_for(5ms);
    }
    gs::bridge::PageRunsPlugin page_runs;
    page_runs.on_page_gone(app_, "other");
    // Both lookups are still listed as runs after another page has gone.
    EXPECT_EQ((*registry_->runs.lock())->size(), 2U);
    EXPECT_FALSE(styles.now().has_value());
    // The commands above count as belonging to the page "main", so this ends both of them.
    page_runs.on_page_gone(app_, "main");
    // The styles lookup has nothing to give and is rejected with the broken request's error, while
    // the ratings lookup resolves with what it had gathered, ann's 4.
    EXPECT_EQ(styles.wait(), rejected("error sending request for url (" + fake_.base() + "/releases/42)"));
    EXPECT_EQ(ratings.wait(), resolved(R"([{"username":"ann","rating":4}])"));
    // Still three: cy was never asked once the page had gone.
    EXPECT_EQ(fake_.request_count(), 3U);
    runtime_->wait_idle();
    // A lookup leaves the list of runs when it ends, also when it was stopped.
    EXPECT_TRUE((*registry_->runs.lock())->empty());
}

}  // namespace
