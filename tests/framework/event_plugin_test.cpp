/*
 * Checks how pages subscribe to events and emit them through plugin commands, and the script text
 * that carries events back to a page. The Events fixture gives an EventPlugin a shared listener
 * registry and a hub that records instead of delivering. A test sends commands through `call`,
 * looks at the answer, and then at the registry or the hub. The remaining tests cover the
 * registry, the delivery script, the rule for event names and the plugin that tells the
 * application's identity.
 */
#include "framework/event_plugin.hpp"

#include <gtest/gtest.h>

#include "framework/app_info_plugin.hpp"
#include "framework/event_listeners.hpp"

namespace gs::framework {
namespace {

using base::Json;

struct Answer {
    // Tells a refusal from no answer at all, since `ok` is false in both cases.
    bool answered = false;
    bool ok = false;
    Json value;
};

CommandResponder responder_into(Answer& answer) {
    return CommandResponder([&answer](bool ok, std::string text) {
        // A success carries JSON text, which is parsed; a failure carries a plain message, which
        // is kept as a JSON string so that tests can compare it with text directly. The responder
        // writes through a reference, so the Answer must outlive it.
        answer = {true, ok, ok ? *base::parse(text) : Json(text)};
    });
}

class RecordingHub final : public EventHub {
public:
    struct Sent {
        std::optional<std::string> webview;
        std::string event;
        std::string payload;
    };
    std::vector<Sent> sent;
    // Stores the emits in the order they came and delivers nothing. An empty `webview` stands for
    // an event that is not addressed to one page.
    void emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json) override {
        sent.push_back({std::move(webview), std::string(event), std::move(payload_json)});
    }
};

class Events : public ::testing::Test {
protected:
    std::shared_ptr<EventListeners> listeners = std::make_shared<EventListeners>();
    std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
    // Initialised from the two pointers above, which therefore have to be declared first.
    EventPlugin plugin{listeners, hub};
    AppHandle app;

    Answer call(const std::string& command, Json args, const std::string& window = "main") {
        Answer answer;
        // The responder refers to the local `answer`, so this helper suits commands that answer
        // before `handle` returns.
        const bool handled = plugin.handle(app, {command, std::move(args), window, nullptr}, responder_into(answer));
        EXPECT_TRUE(handled);
        return answer;
    }
};

TEST_F(Events, ListenAnswersAnIdAndRecordsTheListener) {
    auto first = call("listen", {{"event", "discogs-search"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
    // Leaves out the target, which is accepted too. The same event in the same window still gets
    // an id of its own.
    auto second = call("listen", {{"event", "discogs-search"}, {"handler", 4}});
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_NE(first.value, second.value);
    const auto found = listeners->of("discogs-search");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handler, 3u);
    EXPECT_EQ(found[0].webview, "main");
    // The answered id must be the recorded one, because a page passes it back to unlisten.
    EXPECT_EQ(found[0].id, first.value.get<std::uint32_t>());
}

TEST_F(Events, UnlistenRemovesOnlyThatSubscription) {
    auto id = call("listen", {{"event", "a"}, {"handler", 1}}).value.get<std::uint32_t>();
    call("listen", {{"event", "a"}, {"handler", 2}});
    auto done = call("unlisten", {{"event", "a"}, {"eventId", id}});
    EXPECT_TRUE(done.ok);
    // Success without a result is answered as JSON null.
    EXPECT_EQ(done.value, nullptr);
    ASSERT_EQ(listeners->of("a").size(), 1u);
    EXPECT_EQ(listeners->of("a")[0].handler, 2u);
    // Another page's id, or another event's, removes nothing.
    call("unlisten", {{"event", "a"}, {"eventId", listeners->of("a")[0].id}}, "other");
    call("unlisten", {{"event", "b"}, {"eventId", listeners->of("a")[0].id}});
    EXPECT_EQ(listeners->of("a").size(), 1u);
}

TEST_F(Events, EmitGoesThroughTheHub) {
    call("emit", {{"event", "ping"}, {"payload", {{"n", 1}}}});
    // Without a payload the hub gets the text `null`, not an empty string.
    call("emit", {{"event", "ping"}});
    call("emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", "x"}});
    // A target may be a bare label or an object with a label; both lead to the webview `main`. The
    // kind `Any` names no webview, just like a plain emit.
    call("emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "ping"}, {"payload", 2}});
    call("emit_to", {{"target", {{"kind", "Any"}}}, {"event", "ping"}, {"payload", 3}});
    ASSERT_EQ(hub->sent.size(), 5u);
    EXPECT_EQ(hub->sent[0].payload, "{\"n\":1}");
    EXPECT_FALSE(hub->sent[0].webview.has_value());
    EXPECT_EQ(hub->sent[1].payload, "null");
    EXPECT_EQ(hub->sent[2].webview, "main");
    // Payloads reach the hub as serialised JSON, so a string keeps its quotes.
    EXPECT_EQ(hub->sent[2].payload, "\"x\"");
    EXPECT_EQ(hub->sent[3].webview, "main");
    EXPECT_FALSE(hub->sent[4].webview.has_value());
}

TEST_F(Events, RefusesBadArguments) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // The nested braces build JSON objects, because each inner pair starts with a string. The
    // messages tell a missing key, a wrong type (1.5 or a quoted number) and a value out of range
    // (-1) apart, and name both the argument and the command.
    const Case cases[] = {
        {"listen",
         {{"event", "bad name"}, {"handler", 1}},
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
        {"listen",
         {{"event", ""}, {"handler", 1}},
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
        {"listen",
         {{"handler", 1}},
         "invalid args `event` for command `listen`: command listen missing required key event"},
        {"listen",
         {{"event", 5}, {"handler", 1}},
         "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
        {"listen",
         {{"event", "a"}},
         "invalid args `handler` for command `listen`: command listen missing required key handler"},
        {"listen",
         {{"event", "a"}, {"handler", 1.5}},
         "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected u32"},
        {"listen",
         {{"event", "a"}, {"handler", -1}},
         "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
        {"unlisten",
         {{"event", "a"}, {"eventId", "1"}},
         "invalid args `eventId` for command `unlisten`: invalid type: string \"1\", expected u32"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.value, c.error) << c.args.dump();
    }
    // None of the refused calls may have left a subscription behind.
    EXPECT_TRUE(listeners->of("a").empty());
}

TEST_F(Events, LeavesOtherCommandsAlone) {
    Answer answer;
    // For a command it does not know, the plugin returns false and leaves the responder unused, so
    // that somebody else can still answer.
    EXPECT_FALSE(plugin.handle(app, {"listen_all", Json::object(), "main", nullptr}, responder_into(answer)));
    EXPECT_FALSE(answer.answered);
}

TEST(EventListeners, AGonePageTakesItsSubscriptionsAlong) {
    EventListeners listeners;
    listeners.listen("main", "a", 1);
    listeners.listen("other", "a", 2);
    listeners.forget_webview("main");
    ASSERT_EQ(listeners.of("a").size(), 1u);
    EXPECT_EQ(listeners.of("a")[0].webview, "other");
}

TEST(EventDeliveryScript, CallsEachTargetWithTheEvent) {
    // The payload is JSON text already and is inserted as it is, without being quoted again; the
    // number pairs become two-element arrays. Both events share one call, in the order of the
    // batch.
    const std::vector<EventDelivery> batch{
        {"discogs-search", R"({"search_id":"s","event":"item"})", {{3, 1}, {4, 2}}},
        {"ping", "null", {{5, 9}}},
    };
    EXPECT_EQ(event_delivery_script(batch),
              R"(window.__GROOVESEEK_DELIVER__([["discogs-search",{"search_id":"s","event":"item"},[[3,1],[4,2]]],)"
              R"(["ping",null,[[5,9]]]]);)");
    // An empty batch still gives a well-formed call with an empty array.
    EXPECT_EQ(event_delivery_script({}), "window.__GROOVESEEK_DELIVER__([]);");
}

TEST(EventNames, AllowOnlyTheirCharacters) {
    for (const char* name : {"discogs-search", "bandcamp-search", "a/b:c_d", "X1"}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    // A letter outside ASCII is refused like the punctuation, and so is the empty name.
    for (const char* name : {"", "a b", "a\"b", "a.b", "ñ", "a;b"}) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
}

TEST(AppInfo, AnswersTheApplicationsIdentity) {
    AppInfoPlugin plugin({"Grooveseek", *base::SemanticVersion::parse("0.1.16"), "", "", ""}, "com.grooveseek.desktop");
    AppHandle app;
    const std::pair<const char*, Json> cases[] = {
        {"name", "Grooveseek"},
        {"version", "0.1.16"},
        {"identifier", "com.grooveseek.desktop"},
        {"framework_version", std::string(framework_version)},
        {"bundle_type", nullptr},
    };
    for (const auto& [command, expected] : cases) {
        Answer answer;
        ASSERT_TRUE(plugin.handle(app, {command, Json::object(), "main", nullptr}, responder_into(answer)));
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, expected) << command;
    }
    Answer answer;
    EXPECT_FALSE(plugin.handle(app, {"register_listener", Json::object(), "main", nullptr}, responder_into(answer)));
}

}  // namespace
}  // namespace gs::framework
