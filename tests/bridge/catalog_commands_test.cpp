// The catalog-only and hybrid searches as the pages start them: through the
// command bridge, over the seeded catalog on the real server, with Discogs
// at the loopback fake.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "support/catalog_filters.hpp"
#include "support/command_answer.hpp"
#include "support/pg_test_server.hpp"
#include "support/texts.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;

// Must equal the service name the commands read under, since a secret put under any other would
// look absent to them.
constexpr const char* kService = "discogs-grooveseek";
// Expected both for a connection string that is absent and for one made only of blanks.
constexpr const char* kNoDsn =
    "No hay DSN local del catalogo. Ve a Settings y configura la conexion a discogs_catalog.";

// Keeps every event and whether its run was still registered when it came.
class WatchingSink : public gs::framework::EventSink {
public:
    explicit WatchingSink(std::shared_ptr<gs::search::SearchRegistry> registry) : registry_(std::move(registry)) {}
    // The run may emit from another thread, so the kept events are guarded by `mutex_`. The
    // registry lock ends with the if block, before `mutex_` is taken, so the two are never held
    // together. Each payload must be JSON with a string `search_id`.
    void emit(std::string_view, std::string payload) override {
        auto envelope = *gs::base::parse(payload);
        bool registered = false;
        // A lock that yields nothing counts as not registered.
        if (auto flags = registry_->cancel_flags.lock()) {
            registered = (*flags)->contains(envelope["search_id"].get<std::string>());
        }
        std::lock_guard lock(mutex_);
        envelopes_.push_back(envelope);
        // One miss keeps this false for good. It starts true, so it means something only beside a
        // check that events did arrive.
        all_registered_ = all_registered_ && registered;
    }
    std::vector<Json> envelopes() const {
        std::lock_guard lock(mutex_);
        return envelopes_;
    }
    bool all_registered() const {
        std::lock_guard lock(mutex_);
        return all_registered_;
    }

private:
    std::shared_ptr<gs::search::SearchRegistry> registry_;
    mutable std::mutex mutex_;
    std::vector<Json> envelopes_;
    bool all_registered_ = true;
};

// The filters as the pages send them.
std::string filters_json() { return gs::testing::catalog_filters().serialize(); }

class CatalogCommands : public gs::testing::PgTest {
protected:
    // Everything a command looks up has to be in place before the first `call`: the secrets, the
    // runtime, the sink, the registry and the API base pointing at the fake.
    void SetUp() override {
        PgTest::SetUp();
        gs::credentials::keep_secret_store(*services_->state, secrets_);
        services_->runtime = runtime_;
        services_->events = sink_;
        // Pauses return at once, so a run that waits between requests costs the test no time.
        services_->sleep = [](std::chrono::nanoseconds) {};
        services_->state->manage(registry_);
        services_->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{fake_.base()}));
    }
    // Runs even after a failed ASSERT, so a search still going ends before the fake and the sink
    // it uses are destroyed.
    void TearDown() override { runtime_->wait_idle(); }

    // Gives the answer only if it came before the bridge returned, else nothing. The start
    // commands answer this way while their run goes on in the runtime.
    std::optional<CommandAnswer> call(const std::string& name, const std::string& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, *gs::base::parse(payload)}, capture.responder()));
        return capture.now();
    }
    // The run id of a start that must succeed.
    std::string start(const std::string& name) {
        auto answer = call(name, std::string(R"({"userId":"u1","filters":)") + filters_json() + "}");
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        // The answer is JSON text, so the id comes wrapped in quotes: the first and last
        // characters are cut off. On failure the id is empty and the test goes on with the failure
        // recorded.
        return answer && answer->ok ? answer->text.substr(1, answer->text.size() - 2) : "";
    }
    bool registered(const std::string& id) {
        auto flags = registry_->cancel_flags.lock();
        return flags && (*flags)->contains(id);
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& envelope : sink_->envelopes()) {
            out.push_back(envelope["event"]);
        }
        return out;
    }

    DiscogsFake fake_;
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets_ = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry_ = std::make_shared<gs::search::SearchRegistry>();
    // Members are built in declaration order, so `registry_` has to stand above the sink that
    // receives it, and `services_` above `app_`.
    std::shared_ptr<WatchingSink> sink_ = std::make_shared<WatchingSink>(registry_);
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app_{services_};
};

TEST_F(CatalogCommands, CatalogSearchStreamsFromTheStoredConnection) {
    // The blanks and the newline around the string must not keep the run from connecting.
    secrets_->put(kService, "catalog-dsn", "  " + server.dsn() + "\n");
    const std::string id = start("start_catalog_search");
    EXPECT_TRUE(id.starts_with("catalog-search-")) << id;
    // The prefix has 15 characters, so the whole id has 28.
    EXPECT_EQ(id.size(), std::string("catalog-search-").size() + 13) << id;
    // The start answers before the run is over; reading the sink without this wait could miss the
    // later events.
    runtime_->wait_idle();
    const auto envelopes = sink_->envelopes();
    // 27 events: two before the first card, 24 in the middle, which is two for each of the 12
    // processed releases, and the closing one. ASSERT, because the lines below index into the
    // list.
    ASSERT_EQ(envelopes.size(), 2 + 24 + 1u);
    for (const auto& envelope : envelopes) {
        EXPECT_EQ(envelope["search_id"], id);
    }
    EXPECT_EQ(envelopes[2]["payload"]["card"]["title"], "Nervous");
    EXPECT_EQ(envelopes.back()["payload"], Json({{"found", 12}, {"processed", 12}, {"reason", "catalog_complete"}}));
    // Taken together, these two say that the run leaves the registry only after its last event is
    // out.
    EXPECT_TRUE(sink_->all_registered());
    EXPECT_FALSE(registered(id));
}

TEST_F(CatalogCommands, CatalogSearchThatCannotConnectEndsWithAnErrorDone) {
    // A refused password does not fail the start, which has already answered with an id. The
    // failure reaches the page as the run's closing event.
    secrets_->put(kService, "catalog-dsn", server.dsn("password=nope sslmode=disable"));
    const std::string id = start("start_catalog_search");
    runtime_->wait_idle();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "done"}));
    const Json payload = sink_->envelopes().back()["payload"];
    EXPECT_EQ(payload["reason"], "error");
    // Only the start is compared, as the rest carries the text of the connection error.
    EXPECT_TRUE(payload["message"].get<std::string>().starts_with("No se pudo conectar con discogs_catalog: "));
    EXPECT_FALSE(payload.contains("found"));
    EXPECT_FALSE(registered(id));
}

TEST_F(CatalogCommands, HybridSearchRefreshesFromDiscogs) {
    secrets_->put(kService, "catalog-dsn", server.dsn());
    secrets_->put(kService, "discogs-token:u1", "tok");
    for (std::int64_t release = 1; release <= 14; ++release) {
        fake_.serve_release(release, DiscogsFake::release(release));
    }
    // Set after the loop, which also serves release 7. The run counts it as processed but not as
    // found, hence 11 of 12 below, and does not end early.
    fake_.answer("/releases/7", gs::fakes::FakeAnswer::json({}, 404));
    const std::string id = start("start_hybrid_search");
    EXPECT_TRUE(id.starts_with("hybrid-search-")) << id;
    runtime_->wait_idle();
    const auto envelopes = sink_->envelopes();
    EXPECT_EQ(envelopes.back()["payload"], Json({{"found", 11}, {"processed", 12}, {"reason", "hybrid_complete"}}));
    for (const auto& request : fake_.requests()) {
        EXPECT_EQ(request.header("User-Agent"), "GrooveseekDesktop/0.1");
        EXPECT_EQ(request.header("Authorization"), "Discogs token=tok");
    }
    // One request for each processed release, so the 404 is not tried again. It also shows that
    // the header loop above had something to check.
    EXPECT_EQ(fake_.request_count(), 12u);
    EXPECT_TRUE(sink_->all_registered());
    EXPECT_FALSE(registered(id));
}

// Each call gets one step further than the last: arguments, connection string, token, then
// registration. No step may leave a run, an event or a request behind.
TEST_F(CatalogCommands, StartsThatCannotRunRegisterNothing) {
    const std::string args = std::string(R"({"userId":"u1","filters":)") + filters_json() + "}";
    // The connection string is read first.
    EXPECT_EQ(call("start_catalog_search", args), rejected(kNoDsn));
    EXPECT_EQ(call("start_hybrid_search", args), rejected(kNoDsn));
    secrets_->put(kService, "catalog-dsn", "   ");
    EXPECT_EQ(call("start_hybrid_search", args), rejected(kNoDsn));
    secrets_->put(kService, "catalog-dsn", server.dsn());
    // With the connection string now stored, the missing token is the next thing to stop the
    // hybrid search.
    EXPECT_EQ(call("start_hybrid_search", args), rejected(gs::testing::kNoDiscogsToken));
    // An array is read as the positional form of the filters, so an empty one fails by its length
    // and not by its type.
    EXPECT_EQ(call("start_catalog_search", R"({"userId":"u1","filters":[]})"),
              rejected("invalid args `filters` for command `start_catalog_search`: invalid length 0, expected struct "
                       "SearchFilters with 32 elements"));
    EXPECT_EQ(call("start_hybrid_search", std::string(R"({"filters":)") + filters_json() + "}"),
              rejected("invalid args `userId` for command `start_hybrid_search`: "
                       "command start_hybrid_search missing required key userId"));
    secrets_->put(kService, "discogs-token:u1", "tok");
    // Both secrets are stored by now, so the starts get as far as registering the run, which a
    // damaged registry refuses.
    registry_->cancel_flags.mark_damaged();
    EXPECT_EQ(call("start_catalog_search", args), rejected("No se pudo preparar la busqueda del catalogo"));
    EXPECT_EQ(call("start_hybrid_search", args), rejected("No se pudo preparar la busqueda hibrida"));
    runtime_->wait_idle();
    EXPECT_TRUE(sink_->envelopes().empty());
    EXPECT_EQ(fake_.request_count(), 0u);
}

// The fake holds the first request open, so the cancel surely falls while a release is being
// fetched.
TEST_F(CatalogCommands, ACancelThroughTheBridgeStopsTheRun) {
    secrets_->put(kService, "catalog-dsn", server.dsn());
    secrets_->put(kService, "discogs-token:u1", "tok");
    std::promise<void> entered;
    std::promise<void> go;
    auto gate = go.get_future().share();
    fake_.route("/releases/14", [&, gate](const gs::fakes::FakeRequest&) {
        // A promise can be set only once, so this handler suits exactly one request, the number
        // checked at the end.
        entered.set_value();
        // Bounded, so a test that fails before `go` is set still lets the run finish.
        gate.wait_for(std::chrono::seconds(10));
        return gs::fakes::FakeAnswer::json(DiscogsFake::release(14));
    });
    const std::string id = start("start_hybrid_search");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The same cancel command serves hybrid runs, because it goes by the id in the shared
    // registry.
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":")" + id + R"("})"), gs::testing::resolved("null"));
    go.set_value();
    runtime_->wait_idle();
    const Json done = sink_->envelopes().back()["payload"];
    EXPECT_EQ(done["reason"], "cancelled");
    // The cancel stops the transfer in flight, so its release may or may not arrive first.
    EXPECT_LE(done["found"].get<int>(), 1);
    EXPECT_LE(done["processed"].get<int>(), 1);
    // Release 14 is the first one asked for, and after the cancel no other is requested.
    EXPECT_EQ(fake_.request_count(), 1u);
    EXPECT_FALSE(registered(id));
}

}  // namespace
