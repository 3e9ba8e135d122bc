/*
 * Checks how updater configuration becomes usable settings: a minisign key file is parsed, the
 * JSON settings are validated, and the plugin stores the result. The key tests call the parser
 * directly, while the settings tests pass the key along through settings_with, so a bad key
 * surfaces there as the parser's message behind a prefix. Error texts of both functions are
 * compared word for word, so rewording a message means changing its table entry too.
 */
#include "updater/updater_plugin.hpp"

#include <gtest/gtest.h>

namespace gs::updater {
namespace {

using base::Json;

// Our own key file: "untrusted comment: minisign public key: 109DB45512CDE55E"
// and its key line, in base64.
constexpr const char* key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDEwOURCNDU1MTJDREU1NUUKUldSZTVjMFNWYlNkRVBKVGVPMGNTYjVidHZY"
    "aHNoVEdjNlFyNUVzZ2ZBQ3MvNmdFenpZRENYNC8K";

// Both arguments are JSON values, so a case can pass a wrong shape on purpose, such as a bare
// string for the endpoints. Braces around one address give a list of one entry.
Json settings_with(Json endpoints, Json pubkey) {
    return {
        {"endpoints", std::move(endpoints)}, {"pubkey", std::move(pubkey)}, {"windows", {{"installMode", "passive"}}}};
}

TEST(MinisignPublicKey, ReadsTheKeyFile) {
    auto parsed = parse_minisign_public_key(key);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The key id is written little-endian in the key line.
    const std::array<std::uint8_t, 8> id{0x5E, 0xE5, 0xCD, 0x12, 0x55, 0xB4, 0x9D, 0x10};
    // The hex number in the key file's comment, read from its end, gives these bytes:
    // 109DB45512CDE55E ends in 5E, then E5, CD and so on up to 10.
    EXPECT_EQ(parsed->key_id, id);
}

TEST(MinisignPublicKey, RefusesOtherText) {
    const std::pair<std::string, std::string> cases[] = {
        {"not base64!", "the key file is not valid base64"},
        // "just one line"
        {"anVzdCBvbmUgbGluZQ==", "the key file has no comment line"},
        // "untrusted comment: x\nAAAA\n": a key line of 3 bytes
        {"dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo=", "the key line does not hold an Ed25519 key"},
        // "untrusted comment: x\n%%%\n"
        {"dW50cnVzdGVkIGNvbW1lbnQ6IHgKJSUlCg==", "the key line is not valid base64"},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = parse_minisign_public_key(text);
        // The error may be read only when there is no value, so an accepted text ends the test
        // here.
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error);
    }
}

TEST(UpdaterSettings, AcceptsHttpsEndpointsAndAMinisignKey) {
    auto settings = read_updater_settings(settings_with({"https://grooveseek.app/updates/latest.json"}, key));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://grooveseek.app/updates/latest.json"});
    EXPECT_EQ(settings->pubkey, key);
    EXPECT_EQ(settings->windows_install_mode, "passive");
}

// The last case pairs an acceptable https endpoint with a bad key, so the refusal can only come
// from the key.
TEST(UpdaterSettings, RefusesWhatTheUpdaterCannotUse) {
    const std::pair<Json, std::string> cases[] = {
        {nullptr, "the updater has no settings in the configuration"},
        {settings_with(Json::array(), key), "the updater settings need a list of endpoint addresses"},
        {settings_with("https://a.example/", key), "the updater settings need a list of endpoint addresses"},
        {settings_with({5}, key), "every updater endpoint must be an address"},
        {settings_with({"http://grooveseek.app/latest.json"}, key),
         "the updater endpoint `http://grooveseek.app/latest.json` is not an https address"},
        {settings_with({"latest.json"}, key), "the updater endpoint `latest.json` is not an https address"},
        {Json{{"endpoints", {"https://a.example/x"}}}, "the updater settings need a public key"},
        {settings_with({"https://a.example/x"}, "bm9wZQ=="),
         "the updater public key is not a minisign public key: the key file has no comment line"},
    };
    for (const auto& [settings, error] : cases) {
        auto read = read_updater_settings(settings);
        ASSERT_FALSE(read.has_value()) << settings.dump();
        EXPECT_EQ(read.error(), error);
    }
}

TEST(UpdaterPlugin, KeepsTheSettingsItWasRegisteredWith) {
    UpdaterPlugin plugin("0.1.16");
    framework::AppHandle app;
    ASSERT_TRUE(plugin.initialize(app, settings_with({"https://grooveseek.app/updates/latest.json"}, key)).has_value());
    EXPECT_EQ(plugin.settings().endpoints.size(), 1u);
    // A second object is needed because the first already holds an endpoint; only a fresh one can
    // show that a refused initialize stores nothing.
    UpdaterPlugin refused("0.1.16");
    EXPECT_FALSE(refused.initialize(app, settings_with({"ftp://x"}, key)).has_value());
    EXPECT_TRUE(refused.settings().endpoints.empty());
}

}  // namespace
}  // namespace gs::updater
