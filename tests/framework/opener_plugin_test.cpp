/*
 * Drives the plugin through handle with a recording opener in place of the desktop, so a test can
 * check both the answer and what would have been opened. The scope travels with the request as a
 * pointer. The return value of handle tells whether the command is one the plugin offers; success
 * or refusal goes through the responder.
 */
#include "framework/opener_plugin.hpp"

#include <gtest/gtest.h>

#include "fakes/recording_url_opener.hpp"

namespace gs::framework {
namespace {

using base::Json;

class Opener : public ::testing::Test {
protected:
    std::shared_ptr<fakes::RecordingUrlOpener> desktop = std::make_shared<fakes::RecordingUrlOpener>();
    OpenerPlugin plugin{desktop};
    UrlScope scope = [] {
        UrlScope s;
        for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) {
            // The parse result is dereferenced unchecked, so a pattern added here must be a valid
            // glob.
            s.allow.push_back(*GlobPattern::parse(p));
        }
        return s;
    }();
    AppHandle app;

    // Sends one open_url command and returns its answer. The responder writes to a local by
    // reference, so this relies on the plugin answering before handle returns. Success text is
    // parsed as JSON; error text is kept as a plain string because it is not JSON.
    std::pair<bool, Json> open_url(Json args, const UrlScope* with_scope) {
        std::pair<bool, Json> answer{false, nullptr};
        EXPECT_TRUE(plugin.handle(app, {"open_url", std::move(args), "main", with_scope},
                                  CommandResponder([&](bool ok, std::string text) {
                                      answer = {ok, ok ? *base::parse(text) : Json(text)};
                                  })));
        return answer;
    }
};

TEST_F(Opener, OpensAddressesInItsScope) {
    auto answer = open_url({{"url", "https://www.discogs.com/release/1"}}, &scope);
    EXPECT_TRUE(answer.first);
    // The helper also starts with null, so the check on first is what proves that an answer came.
    EXPECT_EQ(answer.second, nullptr);
    EXPECT_EQ(desktop->opened(), std::vector<std::string>{"https://www.discogs.com/release/1"});
}

TEST_F(Opener, RefusesEverythingElse) {
    struct Case {
        Json args;
        const UrlScope* scope;
        std::string error;
    };
    // The first three rows fail on the scope and the last two on the argument. A null scope
    // permits nothing: it refuses even an https address, which the fixture's scope would allow.
    const Case cases[] = {
        {{{"url", "file:///etc/passwd"}},
         &scope,
         "Not allowed to open url file:///etc/passwd: it is outside the opener's scope"},
        {{{"url", "javascript:alert(1)"}},
         &scope,
         "Not allowed to open url javascript:alert(1): it is outside the opener's scope"},
        {{{"url", "https://x.example/"}},
         nullptr,
         "Not allowed to open url https://x.example/: it is outside the opener's scope"},
        {Json::object(), &scope,
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {{{"url", 5}},
         &scope,
         "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = open_url(c.args, c.scope);
        EXPECT_FALSE(answer.first) << c.args.dump();
        EXPECT_EQ(answer.second, c.error);
    }
    // A refusal must come before the desktop is asked, not just be reported.
    EXPECT_TRUE(desktop->opened().empty());
}

TEST_F(Opener, OffersOnlyOpenUrl) {
    bool answered = false;
    // For an unknown command handle returns false and leaves the responder uncalled.
    EXPECT_FALSE(plugin.handle(app, {"open_path", {{"path", "/etc/passwd"}}, "main", &scope},
                               CommandResponder([&](bool, std::string) { answered = true; })));
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace gs::framework
