/*
 * Drives the command bridge from a page's call to its answer, with a fake secret store and a real
 * runtime behind it. A call is looked up by name, its arguments are decoded in declared order, and
 * the body runs only if they all pass; its result comes back as JSON text or a rejection. Sync
 * commands answer before the bridge returns, while async ones decode and run on the runtime and
 * answer later. Most tests use the application's own command table; the last ones build small
 * commands and hand them to `dispatch` directly.
 */
#include "bridge/command_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credential_store.hpp"
#include "fakes/fake_secret_store.hpp"
#include "search/search_registry.hpp"
#include "support/command_answer.hpp"

namespace {

using gs::fakes::FakeSecretStore;
using gs::framework::AppHandle;
using gs::framework::AppServices;
using gs::framework::CommandCall;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;
using gs::testing::resolved;
using ::testing::IsEmpty;
namespace bridge = gs::bridge;
namespace base = gs::base;

constexpr const char* kKeyringService = "discogs-grooveseek";

// Offers secrets and a runtime but no managed search registry, so a test that needs one adds it
// itself and can first see the rejection without it.
class CommandBridgeTest : public ::testing::Test {
protected:
    CommandBridgeTest() {
        gs::credentials::keep_secret_store(*services->state, secrets);
        services->runtime = runtime;
    }
    // Lets async bodies finish before the services and secrets they may use are destroyed.
    ~CommandBridgeTest() override { runtime->wait_idle(); }

    // Calls the bridge; the answer if one came before it returned.
    std::optional<CommandAnswer> call(const std::string& name, const char* payload_text = "{}", bool bytes = false) {
        auto payload = base::parse(payload_text);
        EXPECT_TRUE(payload) << payload_text;
        AnswerCapture capture;
        // Kept apart from the answer, since a call can be handled without an answer yet, and an
        // unknown name gives neither.
        handled = bridge::command_bridge(app, CommandCall{name, payload ? *payload : base::Json(), bytes},
                                         capture.responder());
        return capture.now();
    }

    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
    // Built from `services`, which therefore has to be declared above it.
    AppHandle app{services};
    // Belongs to the latest `call` and is overwritten by the next one.
    bool handled = false;
};

// Names match exactly: a plural, a capital or a trailing space is already another name. For such a
// name the bridge returns false and leaves the responder unused, so its caller has to answer, for
// instance with the `command_not_found` text.
TEST_F(CommandBridgeTest, NamesOutsideTheTableAreNotHandled) {
    for (const char* name :
         {"load_discogs_tokens", "Load_discogs_token", "load_discogs_token ", "", "plugin:event|listen"}) {
        EXPECT_EQ(call(name), std::nullopt) << name;
        EXPECT_FALSE(handled) << name;
    }
    EXPECT_EQ(gs::framework::command_not_found("load_discogs_tokens"), "Command load_discogs_tokens not found");
    EXPECT_THAT(secrets->calls(), IsEmpty());
}

// Checks one direction only: each name in the table must be in this list, but a listed name may be
// absent from the table. Just the credential commands at the end are required to be there.
TEST(CommandTable, HoldsOnlyNamesOfTheApplicationOnce) {
    const std::set<std::string> application = {
        "load_discogs_token",
        "save_discogs_token",
        "delete_discogs_token",
        "load_catalog_dsn",
        "save_catalog_dsn",
        "delete_catalog_dsn",
        "start_discogs_search",
        "start_catalog_search",
        "start_hybrid_search",
        "start_remote_hybrid_search",
        "start_seller_inventory_search",
        "verify_saved_seller_releases",
        "start_bandcamp_search",
        "cancel_discogs_search",
        "cancel_bandcamp_search",
        "cancel_user_searches",
        "update_discogs_search_auth_token",
        "list_saved_searches",
        "find_running_saved_search",
        "load_saved_search",
        "load_saved_search_part",
        "delete_saved_search",
        "set_saved_search_favorite",
        "begin_or_resume_seller_refresh",
        "checkpoint_seller_refresh",
        "complete_seller_refresh",
        "delete_seller_refresh_cache",
        "fetch_release_styles",
        "fetch_rater_ratings",
        "save_csv_to_downloads",
        "check_app_update",
        "install_app_update",
    };
    // Commands that must not run on the caller's thread. A new async command has to be added here
    // as well as above, or the kind check fails.
    const std::set<std::string> async = {"fetch_release_styles", "fetch_rater_ratings", "check_app_update",
                                         "install_app_update",   "list_saved_searches", "load_saved_search",
                                         "load_saved_search_part", "cancel_user_searches"};
    std::set<std::string> seen;
    for (const auto& command : bridge::commands()) {
        const std::string name(command.name);
        EXPECT_TRUE(application.contains(name)) << name;
        // `insert` reports false when the name is already in the set, which catches a second entry
        // with the same name.
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        // Compares two truth values, so it fails both for an async command missing from the list
        // and for a sync one that is on it.
        EXPECT_EQ(command.kind == bridge::Kind::async, async.contains(name)) << name;
        // Compares addresses, so the lookup must return the table's own entry and not a copy.
        EXPECT_EQ(bridge::find_command(name), &command);
    }
    for (const char* name : {"load_discogs_token", "save_discogs_token", "delete_discogs_token", "load_catalog_dsn",
                             "save_catalog_dsn", "delete_catalog_dsn"}) {
        EXPECT_TRUE(seen.contains(name)) << name;
    }
}

// Each step reads what the one before it left in the store, so the order of the calls matters.
TEST_F(CommandBridgeTest, CredentialCommandsAnswerAtOnce) {
    // The token is stored trimmed, under a key that ends in the user id.
    EXPECT_EQ(call("save_discogs_token", R"({"userId":"u","token":"  tok "})"), resolved("null"));
    EXPECT_TRUE(handled);
    EXPECT_EQ(secrets->get(kKeyringService, "discogs-token:u"), "tok");
    EXPECT_EQ(call("load_discogs_token", R"({"userId":"u"})"), resolved(R"("tok")"));
    // A user without a token gets an empty string, not a rejection, so the page cannot tell the
    // two apart.
    EXPECT_EQ(call("load_discogs_token", R"({"userId":"other"})"), resolved(R"("")"));
    EXPECT_EQ(call("delete_discogs_token", R"({"userId":"u"})"), resolved("null"));
    EXPECT_EQ(secrets->get(kKeyringService, "discogs-token:u"), std::nullopt);

    // The quotes inside the string have to survive both ways: unescaped when the payload is read
    // and escaped again in the answer.
    EXPECT_EQ(call("save_catalog_dsn", R"({"dsn":"postgres://h/\"db\""})"), resolved("null"));
    EXPECT_EQ(call("load_catalog_dsn"), resolved(R"("postgres://h/\"db\"")"));
    EXPECT_EQ(call("delete_catalog_dsn"), resolved("null"));
    EXPECT_EQ(call("load_catalog_dsn"), resolved(R"("")"));
}

// With no declared arguments nothing looks at the payload, so neither a `dsn` of the wrong type
// nor a bytes payload is rejected.
TEST_F(CommandBridgeTest, CommandsWithoutArgumentsIgnoreThePayload) {
    secrets->put(kKeyringService, "catalog-dsn", "dsn");
    EXPECT_EQ(call("load_catalog_dsn", R"([1,2])"), resolved(R"("dsn")"));
    EXPECT_EQ(call("load_catalog_dsn", R"({"dsn":5})"), resolved(R"("dsn")"));
    EXPECT_EQ(call("load_catalog_dsn", "null", true), resolved(R"("dsn")"));
    EXPECT_EQ(call("delete_catalog_dsn", R"("x")", true), resolved("null"));
}

// Two different failures: first the store cannot be read at all, then it can, but holds a byte
// that is not valid UTF-8. The failure is reset in between, or it would hide the second one.
TEST_F(CommandBridgeTest, BodyFailuresRejectWithTheirText) {
    secrets->read_failure = gs::secrets::SecretError{gs::secrets::SecretErrorKind::no_storage_access, "gone"};
    EXPECT_EQ(call("load_discogs_token", R"({"userId":"u"})"),
              rejected("Couldn't access platform secure storage: gone"));
    secrets->put(kKeyringService, "discogs-token:u", "\xff");
    secrets->read_failure.reset();
    EXPECT_EQ(call("load_discogs_token", R"({"userId":"u"})"), rejected("Data is not UTF-8 encoded"));
}

// The empty payload lacks both arguments and names `userId`, the first declared. In the next call
// `token` stands first in the payload but is reported only because `userId` has passed.
TEST_F(CommandBridgeTest, TheFirstBadArgumentInOrderRejectsAndTheBodyDoesNotRun) {
    EXPECT_EQ(call("save_discogs_token", R"({})"), rejected("invalid args `userId` for command `save_discogs_token`: "
                                                            "command save_discogs_token missing required key userId"));
    EXPECT_EQ(call("save_discogs_token", R"({"token":5,"userId":"u"})"),
              rejected("invalid args `token` for command `save_discogs_token`: "
                       "invalid type: integer `5`, expected a string"));
    EXPECT_EQ(call("save_discogs_token", R"({"userId":null,"token":"t"})"),
              rejected("invalid args `userId` for command `save_discogs_token`: "
                       "invalid type: null, expected a string"));
    EXPECT_EQ(call("save_catalog_dsn", R"({"dsn":"x"})", true),
              rejected("invalid args `dsn` for command `save_catalog_dsn`: command save_catalog_dsn expected a "
                       "value for key dsn but the IPC call used a bytes payload"));
    // A rejected call still counts as handled, so its caller must not answer it a second time.
    EXPECT_TRUE(handled);
    // No read, write or delete reached the store, which shows that the body never started.
    EXPECT_THAT(secrets->calls(), IsEmpty());
    EXPECT_TRUE(secrets->items().empty());
}

// The flag is the one a run would hold, so the test sees a cancel just as the run does.
TEST_F(CommandBridgeTest, CancelSetsTheFlagOfARegisteredSearch) {
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":"search-1"})"),
              rejected("state not managed for field `registry` on command `cancel_discogs_search`. "
                       "You must call `.manage()` before using this command"));
    auto registry = std::make_shared<gs::search::SearchRegistry>();
    ASSERT_TRUE(app.state().manage(registry));
    auto flag = registry->register_search("search-1");
    ASSERT_TRUE(flag);

    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":1})"),
              rejected("invalid args `searchId` for command `cancel_discogs_search`: "
                       "invalid type: integer `1`, expected a string"));
    EXPECT_FALSE((*flag)->load());
    // An id that is not registered, such as that of a search that has already ended, is accepted
    // and changes nothing.
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":"search-2"})"), resolved("null"));
    EXPECT_FALSE((*flag)->load());
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":"search-1"})"), resolved("null"));
    EXPECT_TRUE((*flag)->load());

    // Damaging the registry is the one step that cannot be undone here, so it comes last.
    // Cancelling now fails even for the id that worked before.
    registry->cancel_flags.mark_damaged();
    EXPECT_EQ(call("cancel_discogs_search", R"({"searchId":"search-1"})"), rejected("No se pudo cancelar la busqueda"));
}

// `token` is the cell shared with the run, so reading it shows what the run would send next. The
// three rejected updates must all leave "old" in it.
TEST_F(CommandBridgeTest, UpdateReplacesTheTokenOfARemoteHybridSearch) {
    auto registry = std::make_shared<gs::search::SearchRegistry>();
    ASSERT_TRUE(app.state().manage(registry));
    auto token = registry->register_session_token("remote-hybrid-search-1", "old");
    ASSERT_TRUE(token);

    EXPECT_EQ(call("update_discogs_search_auth_token", R"({"searchId":"remote-hybrid-search-1"})"),
              rejected("invalid args `authToken` for command `update_discogs_search_auth_token`: "
                       "command update_discogs_search_auth_token missing required key authToken"));
    // Blanks alone count as empty, although a token with text in it is not trimmed.
    EXPECT_EQ(call("update_discogs_search_auth_token", R"({"searchId":"remote-hybrid-search-1","authToken":" \t"})"),
              rejected("El token de sesion renovado esta vacio"));
    EXPECT_EQ(call("update_discogs_search_auth_token", R"({"searchId":"search-9","authToken":"new"})"),
              rejected("La busqueda ya no esta activa"));
    EXPECT_EQ(**(*token)->lock(), "old");

    EXPECT_EQ(call("update_discogs_search_auth_token", R"({"searchId":"remote-hybrid-search-1","authToken":" new "})"),
              resolved("null"));
    // Kept with its blanks, unlike the token that `save_discogs_token` stores.
    EXPECT_EQ(**(*token)->lock(), " new ");
}

// Commands built here: the table itself has no async command yet.
struct Counter {
    // Atomic, because a managed object is handed out by reference and may be used from several
    // threads.
    std::atomic<int> value{0};
};

// Shows that a slow async command holds up neither the caller nor the decoding of its arguments,
// which is itself done on the runtime.
TEST_F(CommandBridgeTest, AsyncCommandsDecodeAndRunOnTheRuntime) {
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> decoded_elsewhere{false};
    // Wraps the usual text argument and notes whether it is decoded on a thread other than the
    // caller's.
    bridge::Arg<std::string> probe{[&](const bridge::CallContext& context) -> std::expected<std::string, std::string> {
        decoded_elsewhere = std::this_thread::get_id() != caller;
        return bridge::text("userId").decode(context);
    }};
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The body holds its own copy of the shared future and blocks on it until `release` is set.
    const bridge::Command slow{"slow", bridge::Kind::async, bridge::args(probe),
                               [gate](const AppHandle&, std::string user) -> std::expected<std::string, std::string> {
                                   gate.wait();
                                   return "hi " + user;
                               }};
    AnswerCapture capture;
    bridge::dispatch(slow, app, CommandCall{"slow", base::Json{{"userId", "u"}}}, capture.responder());
    // Cannot pass or fail by timing: the body is still blocked, so no answer can exist yet.
    EXPECT_EQ(capture.now(), std::nullopt);  // the caller goes on at once
    release.set_value();
    EXPECT_EQ(capture.wait(), resolved(R"("hi u")"));
    // Read after `wait`, by which time the decoding is surely over.
    EXPECT_TRUE(decoded_elsewhere);

    AnswerCapture bad;
    // The gate is already open, so only the missing key can stop this call. The rejection also
    // comes from the runtime, hence `wait` and not `now`.
    bridge::dispatch(slow, app, CommandCall{"slow", base::Json::object()}, bad.responder());
    EXPECT_EQ(bad.wait(),
              rejected("invalid args `userId` for command `slow`: command slow missing required key userId"));
    EXPECT_EQ(bad.count(), 1);
}

// Three result types: ordered JSON keeps the order in which keys were added, plain JSON sorts
// them, and a void result is answered as null.
TEST_F(CommandBridgeTest, ResultsAreWrittenAsJson) {
    const bridge::Command ordered{"ordered", bridge::Kind::sync, bridge::args(),
                                  [](const AppHandle&) -> std::expected<base::OrderedJson, std::string> {
                                      base::OrderedJson value;
                                      value["zeta"] = 1;
                                      // Becomes a JSON array, and the null pointer in it a JSON
                                      // null.
                                      value["alpha"] = {1.5, nullptr};
                                      return value;
                                  }};
    const bridge::Command sorted{
        "sorted", bridge::Kind::sync, bridge::args(bridge::text_list("names")),
        [](const AppHandle&, std::vector<std::string> names) -> std::expected<base::Json, std::string> {
            base::Json value;
            for (const auto& name : names) {
                value[name] = true;
            }
            return value;
        }};
    const bridge::Command state{"state", bridge::Kind::sync, bridge::args(bridge::state<Counter>("registry")),
                                [](const AppHandle&, Counter& counter) -> std::expected<void, std::string> {
                                    ++counter.value;
                                    return {};
                                }};
    AnswerCapture first;
    bridge::dispatch(ordered, app, CommandCall{"ordered"}, first.responder());
    EXPECT_EQ(first.now(), resolved(R"({"zeta":1,"alpha":[1.5,null]})"));
    AnswerCapture second;
    // The names go in as b, a and come out as a, b, as the plain JSON type keeps its keys sorted.
    bridge::dispatch(sorted, app, CommandCall{"sorted", base::Json{{"names", {"b", "a"}}}}, second.responder());
    EXPECT_EQ(second.now(), resolved(R"({"a":true,"b":true})"));

    // Run before the counter is managed, so the lookup fails and the body does not count.
    AnswerCapture unmanaged;
    bridge::dispatch(state, app, CommandCall{"state"}, unmanaged.responder());
    EXPECT_EQ(unmanaged.now(), rejected("state not managed for field `registry` on command `state`. "
                                        "You must call `.manage()` before using this command"));
    auto counter = std::make_shared<Counter>();
    ASSERT_TRUE(app.state().manage(counter));
    AnswerCapture managed;
    bridge::dispatch(state, app, CommandCall{"state"}, managed.responder());
    EXPECT_EQ(managed.now(), resolved("null"));
    // One of the two calls reached the body, and it worked on the managed object itself.
    EXPECT_EQ(counter->value.load(), 1);
}

// Copies of a responder share whether an answer was given. The first answer wins, whichever copy
// it came through, and a later one is dropped without an error.
TEST(CommandResponder, AnswersOnlyOnce) {
    AnswerCapture capture;
    auto responder = capture.responder();
    auto copy = responder;
    responder.reject("first");
    copy.resolve(base::Json(1));
    EXPECT_EQ(capture.now(), rejected("first"));
    EXPECT_EQ(capture.count(), 1);
}

}  // namespace
