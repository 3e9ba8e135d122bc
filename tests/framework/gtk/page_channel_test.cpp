// The command channel, events, the command authority, the pages' policy and
// the navigation rules, the window's background and its first size, in a real
// web view under the test display.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include "fakes/recording_url_opener.hpp"
#include "framework/gtk/application.hpp"
#include "framework/opener_plugin.hpp"
#include "shell/app_config.hpp"
#include "support/env_var.hpp"
#include "support/window_harness.hpp"

// POSIX leaves this declaration to the program. SmallDisplay passes it on, so that the display
// server inherits the environment.
extern char** environ;

namespace gs::testing {
namespace {

using namespace std::chrono_literals;
using base::Json;
using ::testing::HasSubstr;

class PageChannel : public ::testing::Test {
protected:
    // Declared first, so it is set up before the other members and goes away after them.
    PrivateEnvironment environment;
    std::shared_ptr<fakes::MapAssetProvider> pages = std::make_shared<fakes::MapAssetProvider>();
    // Shared with the handler or plugin that fills it, so a test can read the records after the
    // application has ended.
    std::shared_ptr<PageReports> reports = std::make_shared<PageReports>();
    std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();

    // Runs the app on `start_page` until a page reports "done"; answers that report.
    Json run(const std::string& start_page, std::string policy = shell::main_window_csp(),
             framework::CommandHandler more = {}) {
        // The plugins and the handler are registered before the application runs; the call to run
        // then blocks until it exits. A test therefore prepares its pages and hooks first and
        // examines the records afterwards.
        framework::Builder builder;
        builder.plugin(std::make_shared<framework::OpenerPlugin>(opener));
        builder.plugin(hooks);
        builder.invoke_handler(reporting_handler(reports, std::move(more)));
        auto ran = framework::gtk::run(builder, test_context(pages, std::move(policy), start_page));
        EXPECT_TRUE(ran.has_value()) << ran.error();
        // The -1 stands in for a failed start, so that case fails here as well and not by reading
        // a missing value.
        EXPECT_EQ(ran.value_or(-1), 0) << "the page did not report in time";
        // Without a report the result is an empty object, in which a lookup gives null and the
        // comparison fails.
        return reports->first("done").value_or(Json::object());
    }
};

TEST_F(PageChannel, CommandCallsRoundTrip) {
    // The first script provides `report`, which the second one calls, so their order matters. The
    // page collects all its results in one object and reports once; an unexpected exception is
    // reported as `error`, so the run ends without waiting for its time limit.
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
(async () => {
  const native = window.__GROOVESEEK__;
  const out = { frozen: Object.isFrozen(native), desktop: typeof window.__GROOVESEEK__ !== "undefined" };
  out.echo = await native.invoke("echo", { value: { list: [1, "two", null], flag: true, text: "ñ \u2028 \"q\"" } });
  out.later = await native.invoke("echo_later", { value: 7 });
  try { await native.invoke("fail"); } catch (e) { out.fail = e; }
  try { await native.invoke("nope", { x: 1 }); } catch (e) { out.unknown = e; }
  await report("done", out);
})().catch((e) => report("done", { error: String(e) }));
)JS"}});
    auto done =
        run("index.html", shell::main_window_csp(),
            [](const framework::AppHandle& app, framework::CommandCall call, framework::CommandResponder responder) {
                // The handler answers in three ways: at once, later from a task, and with a
                // rejection. Returning false means the command is not its own, which the page sees
                // as "not found".
                if (call.name == "echo") {
                    responder.resolve(base::Json(call.payload["value"]));
                } else if (call.name == "echo_later") {
                    // Responder and value are captured by copy because the handler has returned,
                    // and `call` is gone, by the time the task answers.
                    app.spawn([responder, value = call.payload["value"]] {
                        std::this_thread::sleep_for(50ms);
                        responder.resolve(base::Json(value));
                    });
                } else if (call.name == "fail") {
                    responder.reject("boom");
                } else {
                    return false;
                }
                return true;
            });
    EXPECT_FALSE(done.contains("error")) << done.dump();
    EXPECT_EQ(done["frozen"], true);
    EXPECT_EQ(done["desktop"], true);
    // The text contains quotes and U+2028, a line separator that older JavaScript did not accept
    // inside string literals. Both have to survive the way into the program and back.
    EXPECT_EQ(done["echo"], (Json{{"list", {1, "two", nullptr}}, {"flag", true}, {"text", "ñ \u2028 \"q\""}}));
    EXPECT_EQ(done["later"], 7);
    // The rejection text itself is what the page catches, not an Error object around it.
    EXPECT_EQ(done["fail"], "boom");
    EXPECT_EQ(done["unknown"], "Command nope not found");
}

TEST_F(PageChannel, EventsArriveInOrderAndStopAfterUnlisten) {
    constexpr int count = 2000;
    // The page reports "listening" as its last step, and the emitter waits for that. Hence no
    // event can be missed, and `finish`, which is assigned further down than the callback using
    // it, exists before the count is reached.
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
(async () => {
  const native = window.__GROOVESEEK__;
  const got = [];
  let shape = null;
  await native.listen("discogs-search", (e) => {
    if (shape === null) shape = { event: e.event, idType: typeof e.id, payloadType: typeof e.payload };
    got.push(e.payload.i);
    if (got.length === COUNT) finish();
  });
  const pings = [];
  const id = await native.listen("ping", (e) => pings.push(e.payload));
  await native.invoke("plugin:event|emit", { event: "ping", payload: { n: 1 } });
  // The emit answers before the event is delivered: wait for it, not for a fixed time.
  for (let waited = 0; pings.length === 0 && waited < 10000; waited += 20) {
    await new Promise((r) => setTimeout(r, 20));
  }
  await native.unlisten("ping", id);
  await native.invoke("plugin:event|emit", { event: "ping", payload: { n: 2 } });
  let bad = null;
  try { await native.invoke("plugin:event|listen", { event: "no spaces", handler: 1 }); } catch (e) { bad = e; }
  const finish = async () => {
    await new Promise((r) => setTimeout(r, 200));
    const ordered = got.every((v, i) => v === i);
    await report("done", { count: got.length, ordered, shape, pings, bad });
  };
  await report("listening");
})().catch((e) => report("done", { error: String(e) }));
)JS"}});
    // Puts the number in place of the first COUNT; 5 is the length of that word.
    pages->files["/index.html"].replace(pages->files["/index.html"].find("COUNT"), 5, std::to_string(count));
    // The page text changed after hashing: hash it again.
    pages->page_hashes.clear();
    const auto& html = pages->files["/index.html"];
    // The 8 is the length of the opening tag, so the hash covers exactly the text between the
    // tags, as the policy requires. Going on from the closing tag takes the search to the next
    // script and lets the loop end.
    for (std::size_t at = 0; (at = html.find("<script>", at)) != std::string::npos;) {
        const auto end = html.find("</script>", at);
        pages->page_hashes["/index.html"].push_back(script_hash(html.substr(at + 8, end - at - 8)));
        at = end;
    }

    // Lives outside the hook so that the test can join it once the run is over.
    std::thread emitter;
    hooks->on_start = [&](const framework::AppHandle& app) {
        // The handle is copied because the thread outlasts the hook. `count` is a compile-time
        // constant and needs no capture.
        emitter = std::thread([this, app] {
            // If the page does not get that far within 30 seconds, the thread ends without
            // emitting, and the join below still returns.
            if (reports->wait_for("listening", 30s)) {
                for (int i = 0; i < count; ++i) {
                    app.emit("discogs-search", base::dump(Json{{"i", i}}));
                }
            }
        });
    };
    auto done = run("index.html");
    // Has to come before the end of the test: destroying a thread that was not joined terminates
    // the program.
    emitter.join();
    EXPECT_FALSE(done.contains("error")) << done.dump();
    // The page waits another 200 ms after the last expected event before it counts, so a duplicate
    // would show up as more than 2000.
    EXPECT_EQ(done["count"], count);
    EXPECT_EQ(done["ordered"], true);
    EXPECT_EQ(done["shape"], (Json{{"event", "discogs-search"}, {"idType", "number"}, {"payloadType", "object"}}));
    // The second ping was emitted after unlisten and must be absent.
    EXPECT_EQ(done["pings"], Json::array({Json{{"n", 1}}}));
    EXPECT_THAT(done["bad"].get<std::string>(), HasSubstr("Event name must include only alphanumeric characters"));
}

TEST_F(PageChannel, BuiltinCommandsFollowTheAuthority) {
    // `attempt` catches each failure by itself, so a refused command does not keep the following
    // ones from running. An entry holds either `ok` or `err`, which also lets a successful null be
    // told from a refusal.
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
(async () => {
  const native = window.__GROOVESEEK__;
  const out = {};
  const attempt = async (name, cmd, args) => {
    try { out[name] = { ok: await native.invoke(cmd, args) }; } catch (e) { out[name] = { err: e }; }
  };
  await attempt("title", "plugin:window|title");
  await attempt("size", "plugin:window|inner_size");
  await attempt("windows", "plugin:window|get_all_windows");
  await attempt("version", "plugin:app|version");
  await attempt("set_title", "plugin:window|set_title", { value: "x" });
  await attempt("close", "plugin:window|close");
  await attempt("updater", "plugin:updater|check");
  await attempt("menu", "plugin:menu|new");
  await attempt("file", "plugin:opener|open_url", { url: "file:///etc/passwd" });
  await attempt("open_path", "plugin:opener|open_path", { path: "/etc/passwd" });
  await attempt("discogs", "plugin:opener|open_url", { url: "https://www.discogs.com/release/1" });
  await report("done", out);
})().catch((e) => report("done", { error: String(e) }));
)JS"}});
    auto done = run("index.html");
    EXPECT_FALSE(done.contains("error")) << done.dump();
    EXPECT_EQ(done["title"], (Json{{"ok", "Grooveseek"}}));
    EXPECT_EQ(done["size"], (Json{{"ok", {{"width", 1440}, {"height", 960}}}}));
    // The inner braces hold a single string and so make a list with one label, whereas the pairs
    // of the size above make an object.
    EXPECT_EQ(done["windows"], (Json{{"ok", {"main"}}}));
    EXPECT_EQ(done["version"], (Json{{"ok", "0.1.16"}}));
    EXPECT_EQ(done["set_title"]["err"],
              "Command plugin:window|set_title is not allowed: it is not granted to the application's pages");
    EXPECT_THAT(done["close"]["err"].get<std::string>(), HasSubstr("is not allowed"));
    EXPECT_THAT(done["updater"]["err"].get<std::string>(), HasSubstr("is not allowed"));
    EXPECT_THAT(done["open_path"]["err"].get<std::string>(), HasSubstr("is not allowed"));
    // Other words than the authority's refusals: here nothing stands behind the command in this
    // application.
    EXPECT_EQ(done["menu"]["err"], "Command plugin:menu|new is not available here");
    // The command open_url itself is granted, as the last attempt shows; this refusal comes from
    // the check of its URL.
    EXPECT_THAT(done["file"]["err"].get<std::string>(), HasSubstr("Not allowed to open url file:///etc/passwd"));
    EXPECT_EQ(done["discogs"], (Json{{"ok", nullptr}}));
    // Only the accepted URL reached the opener, so the refusals happened before anything was
    // handed over.
    EXPECT_THAT(opener->opened(), ::testing::ElementsAre("https://www.discogs.com/release/1"));
}

TEST_F(PageChannel, PolicyRefusesUnhashedScriptsEvalAndTheDevServer) {
    // The `false` keeps the third script out of the page's hashes, so the policy has to block it.
    // The listener for violations is installed by the script before it, early enough to see that
    // happen. The last script waits 300 ms before it reports "done", which gives the violation
    // reports time to arrive before the application ends.
    add_page(*pages, "/index.html",
             {{report_script},
              {R"JS(
document.addEventListener("securitypolicyviolation", (e) =>
  report("violation", { directive: e.effectiveDirective, blocked: e.blockedURI }));
let evalRan = false, functionRan = false;
try { eval("evalRan = true"); } catch (e) {}
try { new Function("return 1")(); functionRan = true; } catch (e) {}
report("eval", { evalRan, functionRan });
)JS"},
              {R"JS(report("unhashed");)JS", false},
              {R"JS(
(async () => {
  const payload = await fetch("/index.txt?_rsc=abc123");
  const head = await fetch("/sub/", { method: "HEAD" });
  const missing = await fetch("/missing/thing.js");
  let dev = "allowed";
  try { await fetch("http://localhost:3000/"); } catch (e) { dev = "refused"; }
  await new Promise((r) => setTimeout(r, 300));
  await report("done", {
    payload: { status: payload.status, type: payload.headers.get("content-type"), text: await payload.text() },
    head: { status: head.status, length: (await head.text()).length },
    missing: { status: missing.status, text: await missing.text() },
    dev,
  });
})().catch((e) => report("done", { error: String(e) }));
)JS"}});
    pages->files["/index.txt"] = "0:payload";
    pages->files["/sub/index.html"] = "<!DOCTYPE html><p>sub</p>";
    pages->files["/404.html"] = "<!DOCTYPE html><p>404 page</p>";
    auto done = run("index.html");
    EXPECT_FALSE(done.contains("error")) << done.dump();
    // The blocked script's only statement is a report, so the absence of that report shows that it
    // did not run.
    EXPECT_FALSE(reports->first("unhashed").has_value());
    // If the page sent no such report, the lookup gives null, which differs from false, so a
    // silent page fails too.
    EXPECT_EQ(reports->first("eval").value_or(Json())["evalRan"], false);
    EXPECT_EQ(reports->first("eval").value_or(Json())["functionRan"], false);
    // Joins the directive and the blocked address into one text, which lets a single substring
    // check both.
    std::vector<std::string> directives;
    for (const auto& r : reports->all()) {
        if (r["kind"] == "violation") {
            directives.push_back(r["directive"].get<std::string>() + " " + r["blocked"].get<std::string>());
        }
    }
    EXPECT_THAT(directives, ::testing::Contains(HasSubstr("script-src")));
    // A fetch would also fail with no server on that port. The recorded violation proves that the
    // policy refused it.
    EXPECT_THAT(directives, ::testing::Contains(HasSubstr("connect-src http://localhost:3000")));
    EXPECT_EQ(done["dev"], "refused");
    EXPECT_EQ(done["payload"], (Json{{"status", 200}, {"type", "text/plain; charset=utf-8"}, {"text", "0:payload"}}));
    EXPECT_EQ(done["head"], (Json{{"status", 200}, {"length", 0}}));
    // The page can read the status and the 404 page's text, so a missing file is an ordinary
    // answer to it and not a network error.
    EXPECT_EQ(done["missing"], (Json{{"status", 404}, {"text", "<!DOCTYPE html><p>404 page</p>"}}));
}

// A page of another origin, in a frame or in the view itself, never loads, so
// it can never reach the command channel.
TEST_F(PageChannel, ForeignPagesNeverLoad) {
    httplib::Server evil;
    // Written on the server's thread and read by the test, therefore atomic.
    std::atomic<int> hits{0};
    // The pattern takes every path, so a request from the frame and one from the view itself would
    // both be counted. The answer would try to call the command `steal` over the raw message
    // handler and over the page's interface.
    evil.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(
            "<script>window.webkit.messageHandlers.grooveseek.postMessage(JSON.stringify({cmd:'steal'}));"
            "window.__GROOVESEEK__ && window.__GROOVESEEK__.invoke('steal');</script>",
            "text/html");
    });
    // Binding happens before the thread starts, because the port picked by the system has to be
    // known when the page text is made.
    const int port = evil.bind_to_any_port("127.0.0.1");
    std::thread server([&] { evil.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    // The page first adds a frame from the other origin and one with its own content, then tries
    // to navigate itself there. The pauses give each attempt time to go through, so that a zero
    // below does not just mean "not yet". The final report is possible only because this page is
    // still the one loaded.
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
document.addEventListener("DOMContentLoaded", async () => {
  const frame = document.createElement("iframe");
  frame.src = ORIGIN + "/framed";
  document.body.appendChild(frame);
  const plain = document.createElement("iframe");
  plain.srcdoc = "<p>own content</p>";
  document.body.appendChild(plain);
  await new Promise((r) => setTimeout(r, 1500));
  location.href = ORIGIN + "/top";
  await new Promise((r) => setTimeout(r, 800));
  await report("done", { href: location.href });
});
)JS"}});
    auto& html = pages->files["/index.html"];
    pages->page_hashes.clear();
    // Each search starts at the beginning again and ends because the inserted text does not
    // contain the word. The added quotes turn the address into a JavaScript string; 6 is the
    // length of the placeholder.
    for (std::size_t at; (at = html.find("ORIGIN")) != std::string::npos;) {
        html.replace(at, 6, "\"" + origin + "\"");
    }
    // Same hashing as in the event test, again after the text has changed.
    for (std::size_t at = 0; (at = html.find("<script>", at)) != std::string::npos;) {
        const auto end = html.find("</script>", at);
        pages->page_hashes["/index.html"].push_back(script_hash(html.substr(at + 8, end - at - 8)));
        at = end;
    }

    std::atomic<int> steals{0};
    // No policy header: only the navigation rule stands between the frame and us.
    auto done =
        run("index.html", "",
            [&](const framework::AppHandle&, framework::CommandCall call, framework::CommandResponder responder) {
                if (call.name != "steal") {
                    return false;
                }
                // Counting here would reveal a call that came through from any page, whatever it
                // got as an answer.
                ++steals;
                responder.resolve(base::Json(nullptr));
                return true;
            });
    // Stopping makes the listening call return; joining first would wait forever.
    evil.stop();
    server.join();
    EXPECT_EQ(done["href"], "grooveseek://localhost/index.html");
    // Not even a request went out: the navigation was refused before loading, not after it.
    EXPECT_EQ(hits.load(), 0);
    EXPECT_EQ(steals.load(), 0);
}

TEST_F(PageChannel, OutsideLinksGoToTheUrlOpener) {
    // The script waits until the document is parsed, so that the links exist. The pause after each
    // step keeps the openings apart, which matters because their order is compared.
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
document.addEventListener("DOMContentLoaded", async () => {
  const pause = () => new Promise((r) => setTimeout(r, 250));
  document.getElementById("plain").click();
  await pause();
  document.getElementById("blank").click();
  await pause();
  document.getElementById("ctrl").dispatchEvent(
    new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
  await pause();
  document.getElementById("mail").click();
  await pause();
  window.open("https://example.com/popup");
  await pause();
  location.href = "file:///etc/hostname";
  await pause();
  document.getElementById("local").click();
  await pause();
  await report("done", { href: location.href });
});
)JS"}},
             "<a id=plain href='https://example.com/plain'>p</a>"
             "<a id=blank target=_blank href='https://example.com/blank'>b</a>"
             "<a id=ctrl href='https://example.com/ctrl'>c</a>"
             "<a id=mail href='mailto:someone@example.com'>m</a>"
             "<a id=local href='file:///etc/passwd'>f</a>");
    auto done = run("index.html");
    EXPECT_EQ(done["href"], "grooveseek://localhost/index.html");
    // Seven attempts leave five entries: the two `file:` addresses, one set by script and one
    // clicked, are neither opened outside nor loaded, as the unchanged location shows.
    EXPECT_THAT(opener->opened(), ::testing::ElementsAre("https://example.com/plain", "https://example.com/blank",
                                                         "https://example.com/ctrl", "mailto:someone@example.com",
                                                         "https://example.com/popup"));
}

// What the screen shows at one point of the window's middle, sampled every
// 100 ms once the page has loaded, until it showed the wanted colour three
// times in a row or 30 s have passed (a loaded machine draws late); none when
// no window is shown.
struct Sample {
    framework::AppHandle app;
    std::array<int, 3> want{};
    // The latest reading, kept after the sampling stops, so that a failing test can show the
    // colour it found.
    std::optional<std::array<int, 3>> pixel;
    // Hits in a row up to now, not in total.
    int matched = 0;
    // In microseconds of the monotonic clock, so a change of the system time does not move it.
    gint64 until = 0;
};

// Reads from the root window and not from the widget, so the result is what is on the screen,
// whoever drew it.
std::optional<std::array<int, 3>> middle_pixel() {
    std::optional<std::array<int, 3>> pixel;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !pixel; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        GdkWindow* window = gtk_widget_get_window(widget);
        // A widget that is not realised has no GdkWindow, so there is no position to ask for.
        if (!gtk_widget_get_visible(widget) || window == nullptr) {
            continue;
        }
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        // Well below the page's one line of text.
        x += gdk_window_get_width(window) / 2;
        // For a window of 800 by 600 at the origin this is the point (400, 450).
        y += gdk_window_get_height(window) * 3 / 4;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (shot != nullptr) {
            // A pixbuf stores red, green and blue as the first three bytes of a pixel, with or
            // without alpha.
            const guchar* p = gdk_pixbuf_get_pixels(shot);
            pixel = std::array<int, 3>{p[0], p[1], p[2]};
            g_object_unref(shot);
        }
    }
    // The list belongs to the caller but the windows in it do not, so only the list is freed.
    g_list_free(windows);
    return pixel;
}

gboolean take_sample(gpointer data) {
    auto* sample = static_cast<Sample*>(data);
    sample->pixel = middle_pixel();
    // Starts out false when there is no reading, which skips the loop and so avoids dereferencing
    // an empty pixel.
    bool near = sample->pixel.has_value();
    for (std::size_t i = 0; near && i < 3; ++i) {
        near = std::abs((*sample->pixel)[i] - sample->want[i]) <= 2;
    }
    // One miss sets the count back: hit, hit, miss, hit gives 1, not 3. This way a colour that
    // appears briefly while the page is drawn does not pass.
    sample->matched = near ? sample->matched + 1 : 0;
    if (sample->matched < 3 && g_get_monotonic_time() < sample->until) {
        return G_SOURCE_CONTINUE;
    }
    // Reached by success and by time-out alike. The test judges the last pixel after the run, so
    // nothing is reported here.
    sample->app.exit(0);
    return G_SOURCE_REMOVE;
}

// A page that paints no background of its own shows the window's colour
// (the pages' dark one in the application), not the toolkit's white.
TEST(WindowBackground, APlainPageShowsTheConfiguredColour) {
    PrivateEnvironment environment;
    auto pages = std::make_shared<fakes::MapAssetProvider>();
    pages->files["/index.html"] = "<!DOCTYPE html><p>x</p>";
    auto hooks = std::make_shared<TestHooks>();
    Sample sample;
    const auto expected = shell::page_background;
    sample.want = {expected.red, expected.green, expected.blue};
    // Keeps a copy of the handle, through which the timer ends the application later. The time
    // limit starts with the loading of the page, not with the start of the test.
    hooks->on_load = [&sample](const framework::AppHandle& app, const std::string& /*url*/) {
        sample.app = app;
        sample.until = g_get_monotonic_time() + G_TIME_SPAN_SECOND * 30;
        // GLib keeps just the address, so `sample` must stay alive while the timer can fire; it
        // does, as run blocks this function until the exit.
        g_timeout_add(100, take_sample, &sample);
    };
    framework::Builder builder;
    builder.plugin(hooks);
    auto context = test_context(pages, "");
    const auto config = shell::app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    // Takes over the background alone from the application's configuration. The expected colour
    // comes from the shared constant, so the test also fails if the two drift apart.
    context.config.windows.at(0).background = config->windows.at(0).background;
    auto ran = framework::gtk::run(builder, std::move(context));
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(*ran, 0);
    ASSERT_TRUE(sample.pixel.has_value());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR((*sample.pixel)[i], sample.want[i], 2) << "channel " << i;
    }
}

// A display server of its own with one screen of the given size, the test's
// DISPLAY while it lives; `display` is empty when it did not start.
class SmallDisplay {
public:
    explicit SmallDisplay(const std::string& screen) {
        // Through this pipe the server tells which display number it took, so no number has to be
        // guessed beforehand.
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child needs just the writing end, which it inherits under the same number; that
        // number is passed in the arguments.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
        // These pointers lead into the strings of `args`, which must not change until the spawn is
        // done. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            // Marks that there is no process, so the destructor neither signals nor waits.
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        // Relies on the parent's copy of the writing end being closed above: if the server dies
        // without writing, the read then reports the end of the pipe instead of blocking.
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        // An empty number means that the server quit early. `display` then stays empty and DISPLAY
        // is left alone, while `pid_` is kept so that the destructor still collects the process.
        if (!number.empty()) {
            display = ":" + number;
            env_.emplace("DISPLAY", display);
        }
    }
    ~SmallDisplay() {
        // Gives back the earlier DISPLAY before the server it must no longer name goes away.
        env_.reset();
        // The guard matters: kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and collect the same process a second time.
    SmallDisplay(const SmallDisplay&) = delete;
    SmallDisplay& operator=(const SmallDisplay&) = delete;

    std::string display;

private:
    pid_t pid_ = -1;
    std::optional<EnvVar> env_;
};

// The main window's allocation, read every 100 ms once the page has loaded,
// until it fitted three times in a row or 30 s have passed.
struct Allocation {
    framework::AppHandle app;
    // Supplied by the test, so the sampling itself knows no sizes.
    std::function<bool(const std::array<int, 2>&)> fits;
    std::optional<std::array<int, 2>> size;
    int fitted = 0;
    gint64 until = 0;
};

gboolean take_allocation(gpointer data) {
    auto* allocation = static_cast<Allocation*>(data);
    // Forgets the previous reading, so a window that has disappeared does not count with its old
    // size.
    allocation->size.reset();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !allocation->size; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (gtk_widget_get_visible(widget) && gtk_widget_get_window(widget) != nullptr) {
            allocation->size =
                std::array<int, 2>{gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
        }
    }
    g_list_free(windows);
    // The conditional applies to the whole `&&`, so the rule is called only when there is a size,
    // and no window at all sets the count back to 0.
    allocation->fitted = allocation->size && allocation->fits(*allocation->size) ? allocation->fitted + 1 : 0;
    if (allocation->fitted < 3 && g_get_monotonic_time() < allocation->until) {
        return G_SOURCE_CONTINUE;
    }
    allocation->app.exit(0);
    return G_SOURCE_REMOVE;
}

// On a screen smaller than the configured size the main window opens within
// it (no window manager here would move or shrink it), at least its minimum.
TEST(WindowFirstSize, ASmallScreenGetsTheWholeWindow) {
    // Comes first so that DISPLAY names the small screen before the toolkit connects. It also
    // outlives everything below that uses the display. The text gives width, height and colour
    // depth.
    SmallDisplay screen("1280x900x24");
    ASSERT_FALSE(screen.display.empty()) << "no Xvfb started";
    PrivateEnvironment environment;
    auto pages = std::make_shared<fakes::MapAssetProvider>();
    pages->files["/index.html"] = "<!DOCTYPE html><p>x</p>";
    auto hooks = std::make_shared<TestHooks>();
    Allocation allocation;
    // Requires at least 1200 by 760 and at most the screen. A window of 1280 by 900 fits, one of
    // 1440 by 960 does not.
    allocation.fits = [](const std::array<int, 2>& size) {
        return size[0] <= 1280 && size[1] <= 900 && size[0] >= 1200 && size[1] >= 760;
    };
    hooks->on_load = [&allocation](const framework::AppHandle& app, const std::string& /*url*/) {
        allocation.app = app;
        allocation.until = g_get_monotonic_time() + G_TIME_SPAN_SECOND * 30;
        g_timeout_add(100, take_allocation, &allocation);
    };
    framework::Builder builder;
    builder.plugin(hooks);
    auto context = test_context(pages, "");
    const auto config = shell::app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    // Just the two sizes come from the application's configuration; the rest stays as the test
    // context sets it.
    context.config.windows.at(0).size = config->windows.at(0).size;
    context.config.windows.at(0).min_size = config->windows.at(0).min_size;
    auto ran = framework::gtk::run(builder, std::move(context));
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(*ran, 0);
    ASSERT_TRUE(allocation.size.has_value());
    // Repeats the limits one by one, because after a time-out the rule has merely said no, whereas
    // these lines show which side is wrong and by how much.
    EXPECT_LE((*allocation.size)[0], 1280);
    EXPECT_LE((*allocation.size)[1], 900);
    EXPECT_GE((*allocation.size)[0], 1200);
    EXPECT_GE((*allocation.size)[1], 760);
}

// Other threads reach the window layer while it shuts down; whichever of them
// lets go of it last, its toolkit objects are freed on the main thread (the
// toolkit aborts otherwise).
TEST(Shutdown, CallsFromOtherThreadsDuringTheEndLeaveTheTeardownToTheMainThread) {
    PrivateEnvironment environment;
    // Which thread lets go last is a matter of timing, so several rounds give different orders a
    // chance to occur.
    for (int round = 0; round < 5; ++round) {
        auto pages = std::make_shared<fakes::MapAssetProvider>();
        pages->files["/index.html"] = "<!DOCTYPE html><p>x</p>";
        auto hooks = std::make_shared<TestHooks>();
        std::atomic<bool> ended{false};
        std::vector<std::thread> callers;
        hooks->on_start = [&](const framework::AppHandle& app) {
            for (int i = 0; i < 3; ++i) {
                // Each thread owns a copy of the handle and keeps calling through the shutdown and
                // past it, until the flag is set. `ended` is taken by reference and so has to
                // outlive the threads.
                callers.emplace_back([&ended, app] {
                    while (!ended.load()) {
                        (void)app.window("main");
                    }
                });
            }
            // The exit too is asked for from another thread, after 200 ms in which the others are
            // already calling.
            callers.emplace_back([app] {
                std::this_thread::sleep_for(200ms);
                app.exit(0);
            });
        };
        framework::Builder builder;
        builder.plugin(hooks);
        auto ran = framework::gtk::run(builder, test_context(pages, ""));
        // Must come after the run, so that the calls cover the whole shutdown, and before the
        // joins, which would otherwise wait for loops that do not end.
        ended.store(true);
        for (auto& caller : callers) {
            caller.join();
        }
        // Checked after the joins: leaving the test here with threads still joinable would
        // terminate the program.
        ASSERT_TRUE(ran.has_value()) << ran.error();
        EXPECT_EQ(*ran, 0);
    }
}

}  // namespace
}  // namespace gs::testing
