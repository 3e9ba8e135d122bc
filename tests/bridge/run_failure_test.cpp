// Every kind of run started as the pages start it, with a task that throws
// partway: the run still ends with exactly one "done" (reason "error") and
// leaves the registry; an asynchronous command that throws, or whose task
// never answers, still settles the page's call.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "bridge/command_table.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/command_answer.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;

// A complete filters object as JSON text, spliced into the payloads below. Adjacent literals join
// into one string, so each piece has to end where the next can follow.
constexpr const char* kFilters =
    R"({"year_start":1990,"year_end":1999,"have_min":0,"have_max":0,"want_min":0,"want_max":0,"max_versions":0,)"
    R"("countries_selected":[],"exclude_countries":[],"formats_selected":[],"type_selected":"Todos","genres":[],)"
    R"("styles":[],"exclude_styles":[],"strict_genre":false,"strict_style":false,"sin_anyo":false,)"
    R"("solo_en_venta":false,"solo_sold_out":false,"precio_minimo":0,"precio_maximo":0,"max_copias_venta":0,)"
    R"("tope_resultados":0,"youtube_status":"Todos","not_on_label_only":false,"exclude_various":false,)"
    R"("exclude_white_label":false,"exclude_no_photo":false,"rating_min":0,"rating_max":0,"sort_by":"relevance"})";

// The part after the colon is the what() text of the exception from maybe_throw(); the two must be
// changed together.
constexpr const char* kThrown = "La busqueda se detuvo por un error inesperado: injected fault";

// The first event or sleep of a run throws; everything after it is kept.
class FaultOnce {
public:
    // Being nested gives it access to the owner's private mutex and event list. It holds a plain
    // reference, so the FaultOnce has to outlive every sink made from it.
    class Sink : public gs::framework::EventSink {
    public:
        explicit Sink(FaultOnce& owner) : owner_(owner) {}
        void emit(std::string_view name, std::string payload) override {
            // Throws before anything is recorded, so the event that hits the fault is not in the
            // list. It also comes before the lock, which the throwing path therefore never takes.
            owner_.maybe_throw();
            std::lock_guard lock(owner_.mutex_);
            // The parse result is dereferenced unchecked: every payload a run emits is expected to
            // be valid JSON.
            owner_.events_.push_back({std::string(name), *gs::base::parse(payload)});
        }

    private:
        FaultOnce& owner_;
    };

    struct Event {
        std::string name;
        Json envelope;
    };

    void maybe_throw() {
        // exchange() sets the flag and returns its old value in one step, so among several threads
        // exactly one sees false and throws.
        if (!thrown_.exchange(true)) {
            throw std::runtime_error("injected fault");
        }
    }
    [[nodiscard]] bool thrown() const { return thrown_.load(); }
    // Arms the fault again and drops the recorded events. Call it when no run is active, or late
    // events of one run would be counted for the next.
    void reset() {
        thrown_.store(false);
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Returns a copy made under the lock, so the caller can go through it while a sink adds more.
    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::atomic<bool> thrown_{false};
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class RunFailures : public testing::Test {
protected:
    RunFailures() {
        gs::credentials::keep_secret_store(*services_->state, secrets_);
        services_->runtime = runtime_;
        services_->events = std::make_shared<FaultOnce::Sink>(fault_);
        // Replaces real waiting. The first sleep throws if no event did before it, and after that
        // sleeps return immediately, so retry waits take no time.
        services_->sleep = [this](std::chrono::nanoseconds) { fault_.maybe_throw(); };
        services_->state->manage(registry_);
        services_->state->manage(cache_);
        services_->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{discogs_.base()}));
        // Stored for the user u1, the user that every payload below names.
        secrets_->put("discogs-grooveseek", "discogs-token:u1", "tok");
        // Never reached: every run below fails before it connects.
        secrets_->put("discogs-grooveseek", "catalog-dsn", "host=127.0.0.1 port=1 connect_timeout=1");
        // Server trouble sends the live and seller runs into a retry wait.
        discogs_.answer("/database/search", FakeAnswer::json({{"message", "busy"}}, 503));
        discogs_.answer("/users/shop/inventory", FakeAnswer::json({{"message", "busy"}}, 503));
    }
    // Tasks may still use the sink, the sleep hook and the caches, which are members here, so the
    // runtime must go idle before any of them is destroyed.
    ~RunFailures() override { runtime_->wait_idle(); }

    // Both maps have to be empty, and a lock that could not be taken counts as not empty. The two
    // locks are released when the function returns.
    [[nodiscard]] bool registry_empty() const {
        auto flags = registry_->cancel_flags.lock();
        auto tokens = registry_->session_tokens.lock();
        return flags && tokens && (*flags)->empty() && (*tokens)->empty();
    }

    DiscogsFake discogs_;
    // Declared before services_, whose sink and sleep hook refer to it: members are destroyed in
    // reverse order, so the fault goes after them.
    FaultOnce fault_;
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets_ = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry_ = std::make_shared<gs::search::SearchRegistry>();
    std::shared_ptr<gs::search_cache::SearchCacheDb> cache_ = gs::search_cache::SearchCacheDb::open_in_memory();
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app_{services_};
};

TEST_F(RunFailures, EveryKindOfRunEndsWithOneErrorDoneWhenItsTaskThrows) {
    const std::string filters = kFilters;
    struct Case {
        const char* command;
        std::string payload;
        const char* event;
        const char* saved_source;  // the engine's saved search, marked failed; none when it keeps none
    };
    // Each row gives the payload, the event name the run must use and, where a search is saved,
    // the source it is stored under.
    const Case cases[] = {
        {"start_discogs_search", R"({"userId":"u1","filters":)" + filters + "}", "discogs-search", nullptr},
        {"start_catalog_search", R"({"userId":"u1","filters":)" + filters + "}", "discogs-search", nullptr},
        {"start_hybrid_search", R"({"userId":"u1","filters":)" + filters + "}", "discogs-search", nullptr},
        {"start_remote_hybrid_search",
         R"({"userId":"u1","catalogApiUrl":"http://127.0.0.1:1","authToken":"acc","filters":)" + filters + "}",
         "discogs-search", "discogs"},
        {"start_seller_inventory_search",
         R"({"userId":"u1","sellerUsername":"shop","fetchVersionCount":false,"knownListingIds":[],"startPage":1,)"
         R"("catalogApiUrl":"http://127.0.0.1:1","authToken":"acc","filters":)" +
             filters + "}",
         "discogs-search", nullptr},
        {"verify_saved_seller_releases",
         R"({"userId":"u1","candidates":[{"release_id":1,"listing_id":2}],"filters":)" + filters + "}",
         "discogs-search", nullptr},
        {"start_bandcamp_search", R"({"userId":"u1","filters":{"tags":["house"]}})", "bandcamp-search", "bandcamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The cases share one fixture, and the fault fires once, so without this the second case
        // would run without any failure.
        fault_.reset();
        AnswerCapture capture;
        ASSERT_TRUE(gs::bridge::command_bridge(app_, {c.command, *gs::base::parse(c.payload)}, capture.responder()));
        // now() does not wait: the start has to have answered with its run id by the time the
        // bridge returns, whatever happens to the task later.
        const auto answer = capture.now();
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        const std::string run_id = *gs::base::parse(answer->text);
        // The run's events are compared after this point, when nothing can add to them any more.
        runtime_->wait_idle();

        // Guards against an empty success: a run that ended without meeting the fault would prove
        // nothing.
        EXPECT_TRUE(fault_.thrown());
        std::vector<Json> done;
        for (const auto& event : fault_.events()) {
            EXPECT_EQ(event.name, c.event);
            // Also covers the events before "done", so a run may not report under another id.
            EXPECT_EQ(event.envelope["search_id"], run_id);
            if (event.envelope["event"] == "done") {
                done.push_back(event.envelope["payload"]);
            }
        }
        // Stops the test here on a mismatch, because the next line reads the first entry.
        ASSERT_EQ(done.size(), 1U);
        // The whole payload is compared, so it must hold these two fields and no others, such as
        // the found and processed counts.
        EXPECT_EQ(done[0], (Json{{"reason", "error"}, {"message", kThrown}}));
        EXPECT_TRUE(registry_empty());
        if (c.saved_source != nullptr) {
            auto recent = cache_->list_recent("u1", c.saved_source);
            ASSERT_TRUE(recent && !recent->empty());
            EXPECT_EQ(recent->front().status, "failed");
        }
    }
}

// ---- asynchronous commands ----

class AsyncCommands : public testing::Test {
protected:
    // Just the runtime is replaced. The commands under test are built in the tests and passed
    // straight to dispatch(), so the command table plays no part.
    AsyncCommands() { services_->runtime = runtime_; }
    ~AsyncCommands() override { runtime_->wait_idle(); }

    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app_{services_};
};

TEST_F(AsyncCommands, ACommandThatThrowsRejectsTheCall) {
    // The return type is written out because a body that only throws would otherwise be deduced as
    // void.
    const gs::bridge::Command throwing{"explode", gs::bridge::Kind::async, gs::bridge::args(),
                                       [](const gs::framework::AppHandle&) -> std::expected<int, std::string> {
                                           throw std::runtime_error("boom");
                                       }};
    AnswerCapture capture;
    gs::bridge::dispatch(throwing, app_, {"explode"}, capture.responder());
    // The message is made of the command's name and the what() text, here "explode" and "boom".
    EXPECT_EQ(capture.wait(), rejected("El comando explode fallo por un error inesperado: boom"));
    runtime_->wait_idle();
    // Counted after the runtime is idle, so a second answer arriving late would be noticed.
    EXPECT_EQ(capture.count(), 1);
}

TEST_F(AsyncCommands, ACallItsTaskNeverAnswersIsRejected) {
    // A body that leaves the responder alone: the task ends, nothing answered.
    gs::bridge::Command silent{"silent", gs::bridge::Kind::async, gs::bridge::args(),
                               [](const gs::framework::AppHandle&) -> std::expected<int, std::string> { return 1; }};
    // Replaces the decoder made from the body above, so that body never runs. The new invocation
    // receives the responder and ignores it.
    silent.decode = [](const gs::bridge::CallContext&) -> std::expected<gs::bridge::Invocation, std::string> {
        return gs::bridge::Invocation([](const gs::framework::CommandResponder&) {});
    };
    AnswerCapture capture;
    gs::bridge::dispatch(silent, app_, {"silent"}, capture.responder());
    // The rejection can come no earlier than the end of the task, since until then an answer is
    // still possible.
    EXPECT_EQ(capture.wait(), rejected("El comando silent termino sin dar respuesta."));
    runtime_->wait_idle();
    EXPECT_EQ(capture.count(), 1);
}

TEST_F(AsyncCommands, AnAnsweredCallIsAnsweredOnce) {
    const gs::bridge::Command fine{"fine", gs::bridge::Kind::async, gs::bridge::args(),
                                   [](const gs::framework::AppHandle&) -> std::expected<int, std::string> {
                                       return 7;
                                   }};
    AnswerCapture capture;
    gs::bridge::dispatch(fine, app_, {"fine"}, capture.responder());
    // The body's number arrives as JSON text, so 7 becomes "7".
    EXPECT_EQ(capture.wait(), (CommandAnswer{true, "7"}));
    runtime_->wait_idle();
    // The rejection for unanswered calls must stay quiet here; if it fired as well, the count
    // would be 2.
    EXPECT_EQ(capture.count(), 1);
}

}  // namespace
