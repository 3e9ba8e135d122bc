// The catalog-only and hybrid runs end to end: the seeded catalog on the
// real server, Discogs at the loopback fake, events as the pages get them.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_search.hpp"
#include "catalog/hybrid_search.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/app.hpp"
#include "support/catalog_filters.hpp"
#include "support/pg_test_server.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using gs::fakes::FakeRequest;
using gs::search::SearchFilters;
using testing::HasSubstr;

// One decoded envelope: kind is its "event" field and payload its "payload" field.
struct Event {
    std::string kind;
    Json payload;
};

// Keeps every event; a hook may act on each one as it arrives (a cancel).
class HookedSink : public gs::framework::EventSink {
public:
    // Runs inside emit, on the emitting thread and after the event is stored. Nothing guards the
    // member itself, so tests set it before they start the run.
    std::function<void(const Event&)> hook;

    // ASSERT_TRUE returns from this function, so text that does not parse fails the test, is not
    // stored and never reaches the hook.
    void emit(std::string_view name, std::string text) override {
        EXPECT_EQ(name, "discogs-search");
        auto envelope = gs::base::parse(text);
        ASSERT_TRUE(envelope);
        Event event{(*envelope)["event"], (*envelope)["payload"]};
        {
            // The lock covers only the two pushes. The hook runs after it is released, so a hook
            // may call events() without deadlocking on this non-recursive mutex.
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            ids_.push_back((*envelope)["search_id"]);
        }
        if (hook) {
            hook(event);
        }
    }
    // Returns a copy, so a caller can walk the list without holding the lock while further events
    // arrive.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> ids() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> ids_;
};

// The 600 filler releases, 250 of them with have 0 to 4.
SearchFilters filler(bool only_250 = false) {
    // Only the year and the country narrow the shared defaults here; the seeded filler rows are
    // the ones in year 1900 and "Atlantis".
    SearchFilters f = gs::testing::catalog_filters();
    f.year_start = 1900;
    f.year_end = 1900;
    f.countries_selected = {"Atlantis"};
    if (only_250) {
        // The defaults leave have_max at 0, which sets no upper limit: the default run returns a
        // release with a have of 150. Setting 4 keeps the rows from 0 to 4.
        f.have_max = 4;
    }
    return f;
}

// The full payload of a status event. Tests compare it whole, so an extra, missing or renamed
// field fails them too. Connecting statuses carry total_pages 1, and those sent for a batch carry
// 0.
Json status(const std::string& message, std::int64_t page, std::int64_t total, std::int64_t found,
            std::int64_t processed) {
    return {{"message", message}, {"page", page}, {"total_pages", total}, {"found", found}, {"processed", processed}};
}
// The payload that closes a successful run. The reason tells a finished run (catalog_complete,
// hybrid_complete) from one stopped by the result cap (tope_resultados) or by the cancel flag
// (cancelled).
Json done(std::int64_t found, std::int64_t processed, const char* reason) {
    return {{"found", found}, {"processed", processed}, {"reason", reason}};
}

// Wires a run to the test server, the Discogs fake and a recording sink. GoogleTest builds a new
// fixture for each test, so sink, flag and fake start fresh; two runs inside one test share them,
// and their events add up in one list.
class CatalogRuns : public gs::testing::PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        services_->events = sink_;
        gs::credentials::keep_secret_store(*services_->state, secrets_);
        // Any wait the run makes through the services returns at once, so pauses between requests
        // do not slow the tests.
        services_->sleep = [](std::chrono::nanoseconds) {};
        // Registers the fake's address as the API base, which sends the hybrid run's requests to
        // the loopback server. It has to be in place before a run starts.
        services_->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{fake_.base()}));
    }

    // An empty dsn stands for the test server's default one. The run's own result comes back
    // unchanged, so a test can check the error text.
    std::expected<void, std::string> catalog(const SearchFilters& f, const std::string& dsn = "") {
        return gs::catalog::run_catalog_search(app_, dsn.empty() ? server.dsn() : dsn, "catalog-search-1", f, cancel_);
    }
    // Works like catalog() but also needs an HTTP client, which lives until the run returns, and a
    // token, which the fake later sees in the Authorization header.
    std::expected<void, std::string> hybrid(const SearchFilters& f, const std::string& dsn = "") {
        auto client =
            gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(5)});
        return gs::catalog::run_hybrid_search(app_, *client, dsn.empty() ? server.dsn() : dsn, "tok", "hybrid-search-1",
                                              f, cancel_);
    }

    // The event kinds in order of arrival, for tests that check the whole sequence of a short run.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& event : sink_->events()) {
            out.push_back(event.kind);
        }
        return out;
    }
    std::vector<Json> of_kind(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& event : sink_->events()) {
            if (event.kind == kind) {
                out.push_back(event.payload);
            }
        }
        return out;
    }
    // Needs at least one event, since back() on an empty vector is undefined. After a successful
    // run this is the done payload.
    Json last() const { return sink_->events().back().payload; }

    // The default filters select 12 of these 14 ids; serving them all spares each test from
    // knowing which.
    void serve_all_seed_releases() {
        for (std::int64_t id = 1; id <= 14; ++id) {
            fake_.serve_release(id, DiscogsFake::release(id));
        }
    }

    DiscogsFake fake_;
    std::shared_ptr<HookedSink> sink_ = std::make_shared<HookedSink>();
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets_ = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    // Built from services_, so it must stay declared after it: members are initialised in
    // declaration order.
    gs::framework::AppHandle app_{services_};
    // Shared with the run and atomic, so a hook or a fake route can raise it while the run is
    // working.
    gs::search::CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

const char* kConnecting = "Conectando con discogs_catalog...";
const char* kRunning = "Ejecutando filtros estructurales sobre discogs_catalog...";

// ---- catalog-only ----

TEST_F(CatalogRuns, CatalogRunStreamsEveryRowAsACard) {
    ASSERT_TRUE(catalog(gs::testing::catalog_filters()));
    const auto events = sink_->events();
    // Two opening statuses, then an item and a status for each of the 12 rows, then done: 27
    // events.
    ASSERT_EQ(events.size(), 2 + 12 * 2 + 1u);
    EXPECT_EQ(events[0].payload, status(kConnecting, 0, 1, 0, 0));
    EXPECT_EQ(events[1].payload, status(kRunning, 0, 1, 0, 0));
    EXPECT_EQ(events[2].kind, "item");
    EXPECT_EQ(events[2].payload["idx"], 1);
    // Compares the whole card, so the nulls count as well: a catalog card carries no listing_id,
    // release_id, condition, rating or version_count.
    EXPECT_EQ(events[2].payload["card"],
              *gs::base::parse(R"({"artist":"The Band","condition":null,"country":"US","formats":["LP","Vinyl"],)"
                               R"("genres":["Rock"],"has_youtube":false,"have":150,"listing_id":null,)"
                               R"("lowest_price":15.0,"num_for_sale":12,"rating":null,"release_id":null,)"
                               R"("styles":["Hardcore","Punk"],"thumb":"https://i.discogs.test/14.jpg",)"
                               R"("title":"Nervous","unchanged":false,"uri":"https://www.discogs.com/release/14",)"
                               R"("version_count":null,"want":90,"year":1985})"));
    // The page field carries the batch number, here 1, while found and processed count rows over
    // the whole run.
    EXPECT_EQ(events[3].payload, status("Catalogo local · lote 1 · encontrados 1", 1, 0, 1, 1));
    EXPECT_EQ(events.back().payload, done(12, 12, "catalog_complete"));
}

TEST_F(CatalogRuns, CatalogRunThatFindsNothing) {
    // No seeded release lies in these years. Both opening statuses are still sent, and an empty
    // result ends as a normal completion, not as an error.
    SearchFilters f = gs::testing::catalog_filters();
    f.year_start = 3000;
    f.year_end = 3001;
    ASSERT_TRUE(catalog(f));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "done"}));
    EXPECT_EQ(last(), done(0, 0, "catalog_complete"));
}

TEST_F(CatalogRuns, CatalogRunOfExactlyOneBatchAsksForTheNext) {
    // The 250 matches fill one batch exactly, so nothing is left for a second. The run must still
    // end as complete, with no row lost or sent twice.
    ASSERT_TRUE(catalog(filler(true)));
    EXPECT_EQ(of_kind("item").size(), 250u);
    EXPECT_EQ(last(), done(250, 250, "catalog_complete"));
}

TEST_F(CatalogRuns, CatalogRunPagesThroughBatches) {
    ASSERT_TRUE(catalog(filler()));
    const auto statuses = of_kind("status");
    // Two opening statuses and one per row. The 600 rows arrive as batches of 250, 250 and 100.
    ASSERT_EQ(statuses.size(), 2 + 600u);
    // Index 2 + 249 is the status of row 250, the last of batch 1; the next index is row 251, the
    // first of batch 2. The counts run on while the page moves from 1 to 2.
    EXPECT_EQ(statuses[2 + 249], status("Catalogo local · lote 1 · encontrados 250", 1, 0, 250, 250));
    EXPECT_EQ(statuses[2 + 250], status("Catalogo local · lote 2 · encontrados 251", 2, 0, 251, 251));
    EXPECT_EQ(statuses[2 + 500], status("Catalogo local · lote 3 · encontrados 501", 3, 0, 501, 501));
    EXPECT_EQ(statuses.back(), status("Catalogo local · lote 3 · encontrados 600", 3, 0, 600, 600));
    std::vector<std::string> titles;
    for (const auto& item : of_kind("item")) {
        titles.push_back(item["card"]["title"]);
    }
    // std::unique only drops neighbouring duplicates, so the titles are sorted first. Getting
    // end() back means no title occurs twice; with the count of 600 this shows that no row was
    // repeated or skipped where batches meet.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end());
    EXPECT_EQ(titles.size(), 600u);
    EXPECT_EQ(last(), done(600, 600, "catalog_complete"));
}

TEST_F(CatalogRuns, CatalogRunStopsAtTheCap) {
    SearchFilters f = gs::testing::catalog_filters();
    // Twelve rows match, but the first one reaches the cap. Its item and status are still sent
    // before done.
    f.tope_resultados = 1;
    ASSERT_TRUE(catalog(f));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "item", "status", "done"}));
    EXPECT_EQ(sink_->events()[3].payload, status("Catalogo local · lote 1 · encontrados 1", 1, 0, 1, 1));
    EXPECT_EQ(last(), done(1, 1, "tope_resultados"));
}

TEST_F(CatalogRuns, CatalogRunCancelledBeforeTheFirstRow) {
    // The flag is up before the run starts. The run still announces itself with two statuses,
    // sends no row, and returns success: a cancel is a reason in done, not an error.
    cancel_->store(true);
    ASSERT_TRUE(catalog(gs::testing::catalog_filters()));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "done"}));
    EXPECT_EQ(last(), done(0, 0, "cancelled"));
}

TEST_F(CatalogRuns, CatalogRunCancelledBetweenBatches) {
    sink_->hook = [this](const Event& event) {
        // idx counts from 1 across the run, so 250 is the last row of the first batch. The row in
        // hand is still counted, and no row of batch 2 may follow.
        if (event.kind == "item" && event.payload["idx"] == 250) {
            cancel_->store(true);
        }
    };
    ASSERT_TRUE(catalog(filler()));
    EXPECT_EQ(of_kind("item").size(), 250u);
    EXPECT_EQ(last(), done(250, 250, "cancelled"));
}

TEST_F(CatalogRuns, CatalogRunFailures) {
    // sslmode=disable limits the attempt to a plain connection, so the error speaks of the
    // password and not of TLS.
    auto refused = catalog(gs::testing::catalog_filters(), server.dsn("password=wrong sslmode=disable"));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("No se pudo conectar con discogs_catalog: connection to server"));
    EXPECT_THAT(refused.error(), HasSubstr("password authentication failed"));
    // Checked before the next run adds to the same sink. Only the connecting status was sent: a
    // failed run returns its error and emits no done.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status"}));

    // A database without the catalog schema.
    auto missing =
        catalog(gs::testing::catalog_filters(), "host=127.0.0.1 port=" + server.port + " user=" + server.user +
                                                    " password=" + server.password + " dbname=postgres");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "La consulta a discogs_catalog fallo: relation \"catalog.releases\" does not exist | filtros: "
              "year=1950..2025 sin_anyo=false type=release countries=todos exclude_countries=ninguno formats=todos "
              "genres=todos styles=todos exclude_styles=ninguno strict_genre=false strict_style=false have=0..0 "
              "want=0..0 solo_en_venta=false solo_sold_out=false youtube=Todos not_on_label=false "
              "exclude_various=false exclude_white_label=false exclude_no_photo=false");

    // A filter text PostgreSQL cannot hold.
    SearchFilters nul = gs::testing::catalog_filters();
    // The explicit length of 3 keeps the NUL and the "b"; building the string from the literal
    // alone would stop at "a". The run must refuse such a value instead of searching for a
    // shortened one.
    nul.styles = {std::string("a\0b", 3)};
    auto refused_text = catalog(nul);
    ASSERT_FALSE(refused_text);
    EXPECT_THAT(refused_text.error(),
                testing::StartsWith("La consulta a discogs_catalog fallo: parameter $1 holds a NUL character"));
}

TEST_F(CatalogRuns, CatalogRunOverVerifiedTls) {
    // verify-full checks the certificate chain and the host name. This run has to come before
    // trust() changes the accepted authority.
    ASSERT_TRUE(catalog(gs::testing::catalog_filters(), server.tls_dsn("sslmode=verify-full")));
    EXPECT_EQ(last(), done(12, 12, "catalog_complete"));
    trust(server.other_ca);
    // With the other authority in force, sslmode=require is expected to fail on the certificate as
    // well, not just verify-full.
    auto untrusted = catalog(gs::testing::catalog_filters(), server.tls_dsn("sslmode=require"));
    ASSERT_FALSE(untrusted);
    EXPECT_THAT(untrusted.error(), HasSubstr("certificate verify failed"));
}

// PGCLIENTENCODING in the environment changes nothing: a country with an
// accent is found and a format LATIN1 cannot hold is read.
TEST_F(CatalogRuns, CatalogRunIgnoresTheEnvironmentsClientEncoding) {
    ::setenv("PGCLIENTENCODING", "LATIN1", 1);
    SearchFilters f = gs::testing::catalog_filters();
    f.year_start = 1900;
    f.year_end = 2100;
    // Written in capitals while the card shows "Côte d'Ivoire", so the match must ignore case for
    // the accented letter too.
    f.countries_selected = {"CÔTE D'IVOIRE"};
    const auto by_country = catalog(f);
    SearchFilters broad = gs::testing::catalog_filters();
    broad.year_start = 1900;
    broad.year_end = 2100;
    broad.formats_selected = {"33 ⅓ rpm"};
    const auto by_format = catalog(broad);
    ::unsetenv("PGCLIENTENCODING");
    // The results are checked only after the variable is unset: a failing ASSERT leaves the test
    // at once and would otherwise leave LATIN1 set for later tests in the process.
    ASSERT_TRUE(by_country) << by_country.error();
    ASSERT_TRUE(by_format) << by_format.error();
    const auto items = of_kind("item");
    // Both runs wrote to the same sink and each finds one release, so the first item belongs to
    // the country run and the second to the format run.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["card"]["country"], "Côte d'Ivoire");
    EXPECT_THAT(items[1]["card"]["formats"].dump(), HasSubstr("33 ⅓ RPM"));
}

// Another session holds the catalog locked, so the run's statement waits
// on the server: only a cancel request sent to the server ends it.
class CatalogLock {
public:
    // Returns only once the lock is held, so a run started afterwards is sure to meet it. The
    // connection is opened here and then moved into the thread, which alone uses it from then on.
    explicit CatalogLock(const std::string& dsn) {
        auto connection = gs::catalog::connect_catalog(dsn);
        EXPECT_TRUE(connection) << connection.error().text;
        holder_ = std::thread([this, connection = std::move(connection)]() mutable {
            EXPECT_TRUE(connection->query("BEGIN"));
            // ACCESS EXCLUSIVE conflicts even with the lock of a plain SELECT. LOCK TABLE needs
            // the open transaction, which keeps the lock until ROLLBACK.
            EXPECT_TRUE(connection->query("LOCK TABLE catalog.releases IN ACCESS EXCLUSIVE MODE"));
            locked_.set_value();
            // Waits for release() for at most 30 seconds. If a run ignores the cancel, the timeout
            // leads to the rollback, so the run can finish and the test fails instead of hanging.
            released_in_time_ = release_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            EXPECT_TRUE(connection->query("ROLLBACK"));
        });
        locked_.get_future().wait();
    }
    // Whether the run ended while the lock was still held.
    bool release() {
        // Call it once, as a promise takes only one value. The join comes before the flag is read,
        // so the thread's write to it is complete and visible.
        release_.set_value();
        holder_.join();
        return released_in_time_;
    }

private:
    std::promise<void> locked_;
    std::promise<void> release_;
    bool released_in_time_ = false;
    std::thread holder_;
};

TEST_F(CatalogRuns, CancelDuringAStatementReachesTheServer) {
    for (const bool hybrid_run : {false, true}) {
        // Each round gets a new sink and a lowered flag, so last() cannot read the done event of
        // the round before. The services must be pointed at the new sink as well.
        sink_ = std::make_shared<HookedSink>();
        services_->events = sink_;
        cancel_->store(false);
        CatalogLock lock(server.dsn());
        sink_->hook = [this](const Event& event) {
            // Skips the connecting message of either run. For the catalog run the next status
            // comes just before its statement, so the flag goes up while the other session holds
            // the table.
            if (event.kind == "status" && event.payload["message"] != kConnecting &&
                event.payload["message"] != "Conectando con discogs_catalog para prefiltrar...") {
                cancel_->store(true);
            }
        };
        if (hybrid_run) {
            cancel_->store(true);  // the hybrid run sends no status before its statement
            ASSERT_TRUE(hybrid(gs::testing::catalog_filters()));
        } else {
            ASSERT_TRUE(catalog(gs::testing::catalog_filters()));
        }
        // True only if the run returned before the 30 seconds were over, which means that it did
        // not get through by waiting for the table.
        EXPECT_TRUE(lock.release()) << "the run waited for the lock";
        EXPECT_EQ(last(), done(0, 0, "cancelled")) << hybrid_run;
    }
}

// ---- hybrid ----

const char* kPrefilter = "Conectando con discogs_catalog para prefiltrar...";
// Sent once the first batch has rows; a hybrid run without candidates goes from the connecting
// status straight to done.
const char* kBatch1 = "Catalogo local listo. Lote 1 recibido; ahora se refrescan detalles live.";

TEST_F(CatalogRuns, HybridRunRefreshesEachCandidateAndSurvivesAFailingRelease) {
    serve_all_seed_releases();
    // Replaces the answer registered for release 3 a line earlier, so it must come after
    // serve_all_seed_releases().
    fake_.answer("/releases/3", FakeAnswer::json({{"message", "Release not found."}}, 404));
    ASSERT_TRUE(hybrid(gs::testing::catalog_filters()));
    const auto events = sink_->events();
    EXPECT_EQ(events[0].payload, status(kPrefilter, 0, 1, 0, 0));
    EXPECT_EQ(events[1].payload, status(kBatch1, 1, 0, 0, 0));
    // 14 first: its card from the live details, the catalog's thumb as fallback.
    EXPECT_EQ(events[2].kind, "item");
    const Json card = events[2].payload["card"];
    // The catalog has this release as "Nervous" by The Band, US, 1985. The card shows the fake's
    // values instead, so live details win over the stored row.
    EXPECT_EQ(card["title"], "Title 14");
    EXPECT_EQ(card["artist"], "Artist 14");
    EXPECT_EQ(card["year"], 1995);
    EXPECT_EQ(card["country"], "Germany");
    EXPECT_EQ(events[3].payload, status("Hibrido · procesados 1 · encontrados 1", 1, 0, 1, 1));

    // Release 3 is the fourth row: one notice, then the run goes on.
    const auto statuses = of_kind("status");
    const auto notice = std::find_if(statuses.begin(), statuses.end(), [](const Json& s) {
        return s["message"].get<std::string>().starts_with("Hibrido · Discogs no devolvio 3: ");
    });
    // An ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(notice, statuses.end());
    EXPECT_THAT((*notice)["message"].get<std::string>(), HasSubstr("404"));
    EXPECT_THAT((*notice)["message"].get<std::string>(), testing::EndsWith(". Se sigue con el resto."));
    // A release that fails counts as processed but not as found: rows 14, 1 and 2 gave cards, and
    // row 3 makes it 4 processed and 3 found.
    EXPECT_EQ((*notice)["processed"], 4);
    EXPECT_EQ((*notice)["found"], 3);
    EXPECT_EQ(of_kind("item").size(), 11u);
    EXPECT_EQ(last(), done(11, 12, "hybrid_complete"));
    // The "tok" given to the run must go out with each request, including the one answered with
    // 404.
    for (const auto& request : fake_.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Discogs token=tok");
    }
}

TEST_F(CatalogRuns, HybridRunAppliesMarketFiltersToLiveData) {
    serve_all_seed_releases();
    SearchFilters f = gs::testing::catalog_filters();
    f.have_min = 341;  // every live release has 340
    ASSERT_TRUE(hybrid(f));
    // Release 14 has a have of 150 in the catalog, below 341, and is still requested. The have
    // limit is therefore left out of the prefilter and judged on the live details alone.
    EXPECT_TRUE(of_kind("item").empty());
    // Each candidate gets its status even when the filter drops it, so progress still moves
    // through all 12.
    EXPECT_EQ(of_kind("status").size(), 2 + 12u);
    EXPECT_EQ(of_kind("status").back(), status("Hibrido · procesados 12 · encontrados 0", 1, 0, 0, 12));
    EXPECT_EQ(last(), done(0, 12, "hybrid_complete"));
}

TEST_F(CatalogRuns, HybridRunFindsNothing) {
    SearchFilters f = gs::testing::catalog_filters();
    f.genres = {"Polka"};
    ASSERT_TRUE(hybrid(f));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "done"}));
    EXPECT_EQ(last(), done(0, 0, "hybrid_complete"));
    // With no candidates there is nothing to refresh, so Discogs is not asked at all.
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(CatalogRuns, HybridRunStopsAtTheCap) {
    serve_all_seed_releases();
    SearchFilters f = gs::testing::catalog_filters();
    f.tope_resultados = 2;
    ASSERT_TRUE(hybrid(f));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "item", "status", "item", "status", "done"}));
    EXPECT_EQ(last(), done(2, 2, "tope_resultados"));
    // The cap is checked before the next request goes out: two cards cost two requests, although
    // ten more candidates remain.
    EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(CatalogRuns, HybridRunCancelledDuringARequest) {
    serve_all_seed_releases();
    // Raises the flag while the request for release 1 is being answered. That answer is still used
    // and its card sent; the run stops before it asks for release 2.
    fake_.route("/releases/1", [this](const FakeRequest&) {
        cancel_->store(true);
        return FakeAnswer::json(DiscogsFake::release(1));
    });
    ASSERT_TRUE(hybrid(gs::testing::catalog_filters()));
    EXPECT_EQ(of_kind("item").size(), 2u);  // 14, then 1
    EXPECT_EQ(last(), done(2, 2, "cancelled"));
    EXPECT_TRUE(fake_.requests_to("/releases/2").empty());
}

TEST_F(CatalogRuns, HybridRunWhoseWholeBatchFails) {
    // No release is served: every request is a 404.
    ASSERT_TRUE(hybrid(filler()));
    const auto statuses = of_kind("status");
    // One connecting status, one for each of the 3 batches and one failure notice for each of the
    // 600 rows.
    ASSERT_EQ(statuses.size(), 1 + 3 + 600u);
    EXPECT_EQ(statuses[1], status(kBatch1, 1, 0, 0, 0));
    EXPECT_THAT(statuses[2]["message"].get<std::string>(),
                testing::StartsWith("Hibrido · Discogs no devolvio 10001: "));
    // Index 0 is the connecting status, 1 announces batch 1 and 2 to 251 hold its 250 notices,
    // which puts the second batch at 252.
    EXPECT_EQ(statuses[252]["message"], "Catalogo local listo. Lote 2 recibido; ahora se refrescan detalles live.");
    EXPECT_EQ(statuses[252]["processed"], 250);
    EXPECT_EQ(statuses.back()["page"], 3);
    // One request per release, so a 404 is not tried again.
    EXPECT_EQ(fake_.request_count(), 600u);
    // Even when every release fails, the run counts as complete and returns success.
    EXPECT_EQ(last(), done(0, 600, "hybrid_complete"));
}

// Each batch is a statement of its own, and no transaction waits on
// Discogs; a session the server ends between batches is opened again and
// the run goes on from the row it reached.
TEST_F(CatalogRuns, HybridRunReopensASessionEndedBetweenBatches) {
    // A separate session for looking at the run's session and ending it from the hook. It stays
    // open throughout the run.
    auto admin = gs::catalog::connect_catalog(server.dsn());
    ASSERT_TRUE(admin) << admin.error().text;
    // The application name picks out the run's session, and pg_backend_pid() leaves out the admin
    // one. The 5000 makes the server wait up to that many milliseconds for the session to end, so
    // the run next meets a closed connection.
    const std::string kill =
        "SELECT count(pg_terminate_backend(pid, 5000)) AS ended FROM pg_stat_activity WHERE application_name = "
        "'gs-hybrid-reopen' AND pid <> pg_backend_pid()";
    std::vector<std::string> states;
    sink_->hook = [&](const Event& event) {
        // processed first reaches 250 with the last notice of batch 1, before batch 2 is fetched.
        // The status announcing batch 2 also carries 250; by then states is filled, so the session
        // is ended only once.
        if (event.kind != "status" || event.payload["processed"] != 250 || !states.empty()) {
            return;
        }
        auto state = admin->query(
            "SELECT state FROM pg_stat_activity WHERE application_name = 'gs-hybrid-reopen' AND pid <> "
            "pg_backend_pid()");
        // Inside the lambda an ASSERT leaves only the hook. The run goes on, with the failure
        // recorded.
        ASSERT_TRUE(state);
        for (int i = 0; i < state->rows(); ++i) {
            states.push_back(state->row(i).text("state").value().value_or(""));
        }
        auto ended = admin->query(kill);
        ASSERT_TRUE(ended) << ended.error().text;
        // Exactly one session matched, so the run keeps a single connection open while it asks
        // Discogs.
        EXPECT_EQ(ended->row(0).int64("ended").value(), 1);
    };
    ASSERT_TRUE(hybrid(filler(), server.dsn("application_name=gs-hybrid-reopen")));
    // While Discogs is asked, the session is idle, not idle in a transaction.
    EXPECT_EQ(states, std::vector<std::string>{"idle"});
    // Still one request for each of the 600 rows: reopening neither repeats batch 1 nor skips a
    // row after it.
    EXPECT_EQ(fake_.request_count(), 600u);
    EXPECT_EQ(last(), done(0, 600, "hybrid_complete"));
}

TEST_F(CatalogRuns, HybridRunFailures) {
    auto refused = hybrid(gs::testing::catalog_filters(), server.dsn("password=wrong"));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("No se pudo conectar con discogs_catalog: "));
    auto missing =
        hybrid(gs::testing::catalog_filters(), "host=127.0.0.1 port=" + server.port + " user=" + server.user +
                                                   " password=" + server.password + " dbname=postgres");
    ASSERT_FALSE(missing);
    // The hybrid run words its query error differently from the catalog-only run but appends the
    // same kind of filter summary.
    EXPECT_THAT(missing.error(), testing::StartsWith("La consulta estructural del catalogo fallo: relation "
                                                     "\"catalog.releases\" does not exist | filtros: year=1950..2025"));
}

}  // namespace
