/*
 * Runs check_app_update against a loopback server and compares the resulting state, the error text
 * and the requests the server received. The fixture registers the updater on an application handle
 * with built-in settings, then overrides them through two environment variables that are read at
 * each check, so a test can change endpoints between calls. A typical test sets up answers, points
 * `endpoints` at them and calls one of the check helpers. The handle also remembers the update the
 * last check accepted, so the order of checks within a test matters. trim_option and
 * redirect_allowed are tested directly, without a server.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include "fakes/update_server.hpp"
#include "support/env_var.hpp"
#include "updater/update_component.hpp"
#include "updater/updater_plugin.hpp"

namespace gs::updater {
namespace {

using base::Json;
using fakes::FakeAnswer;
using fakes::RefusingPort;
using fakes::UpdateServer;
using testing::EnvVar;

// The .invalid top-level domain is reserved and resolves to no host, so a request sent here by
// mistake fails instead of reaching someone.
constexpr const char* builtin_endpoint = "https://updates.invalid/updates/latest.json";

// A manifest that would read but for its length.
FakeAnswer oversized_manifest() {
    // Spaces after a JSON value are legal, so length is the one thing wrong: 19 bytes of object
    // plus max_manifest_bytes of padding. Version 9.0.0 is above the others used here, so
    // accepting it by mistake would show in the result.
    return FakeAnswer::text(200, R"({"version":"9.0.0"})" + std::string(max_manifest_bytes, ' '), "application/json");
}

// An application whose updater component is registered with a built-in
// endpoint that is never asked, the tests pointing it at the loopback server.
class UpdateCheck : public ::testing::Test {
protected:
    // The default argument lets googletest build the fixture without arguments.
    explicit UpdateCheck(std::string running = "0.1.16") {
        // The plugin is a local and is gone when the constructor returns; the later checks work
        // from what initialize left in `app`.
        UpdaterPlugin plugin(std::move(running));
        auto registered = plugin.initialize(app, Json{{"endpoints", {builtin_endpoint}},
                                                      {"pubkey", builtin_key},
                                                      {"windows", {{"installMode", "passive"}}}});
        EXPECT_TRUE(registered.has_value()) << registered.error();
        // Set after initialize on purpose: the overrides are looked up when a check runs, not when
        // the component is registered.
        endpoints.set(server.manifest_url());
        pubkey.set(server.pubkey());
    }

    // The running version is given to the plugin when it is built, so another version needs a
    // fresh handle and a new registration. The environment overrides stay as they are, and the
    // update accepted on the old handle is not carried over.
    void running(std::string version) {
        app = framework::AppHandle();
        UpdaterPlugin plugin(std::move(version));
        ASSERT_TRUE(plugin.initialize(app, Json{{"endpoints", {builtin_endpoint}}, {"pubkey", builtin_key}}));
    }

    // Serialises the whole state, so a test using it pins the set of keys, their order and which
    // ones are null. A failed check is reported here and gives an empty string, which lets the
    // test go on.
    std::string check_json() {
        auto state = check_app_update(app);
        EXPECT_TRUE(state.has_value()) << state.error();
        return state ? base::dump(state->to_json()) : "";
    }

    AppUpdateState check() {
        auto state = check_app_update(app);
        // The streamed error is evaluated only when the expectation fails, so error() is not
        // called on a state that holds a value.
        EXPECT_TRUE(state.has_value()) << state.error();
        return state ? *state : AppUpdateState{};
    }

    // For checks that must fail. An unexpected success is reported and gives "", so the caller's
    // comparison of the text fails as well, without asking a successful result for its error.
    std::string check_error() {
        auto state = check_app_update(app);
        EXPECT_FALSE(state.has_value());
        return state ? "" : state.error();
    }

    UpdateServer server;
    // Generated apart from the server's key pair, so finding this key in the settings proves that
    // it came from the registration and not from the environment.
    std::string builtin_key = encode_minisign_public_key(generate_minisign_key_pair().public_key);
    framework::AppHandle app;
    // Both variables start unset, and the constructor body points them at the server. A test that
    // wants the built-in values sets them back to nullopt.
    EnvVar endpoints{"UPDATER_ENDPOINTS", std::nullopt};
    EnvVar pubkey{"UPDATER_PUBKEY", std::nullopt};
};

TEST(TrimOption, GivesNoneForBlankText) {
    EXPECT_EQ(trim_option(std::nullopt), std::nullopt);
    EXPECT_EQ(trim_option(std::string(" \t\n")), std::nullopt);
    EXPECT_EQ(trim_option(std::string("")), std::nullopt);
    EXPECT_EQ(trim_option(std::string("  1.2 \n")), "1.2");
    // The no-break space U+00A0 and the ideographic space U+3000 are trimmed too, which a trim
    // limited to ASCII blanks would miss.
    EXPECT_EQ(trim_option(std::string("\u00a0x\u3000")), "x");
}

TEST_F(UpdateCheck, EnvironmentReplacesTheBuiltInSettings) {
    endpoints.set(std::nullopt);
    pubkey.set(std::nullopt);
    auto env = updater_env(app);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->pubkey, builtin_key);
    EXPECT_EQ(env->endpoints, std::vector<std::string>{builtin_endpoint});

    // Blank text counts as unset, so both settings fall back to the built-in ones, just as with no
    // variable at all.
    endpoints.set(" \n\t ");
    pubkey.set("   ");
    env = updater_env(app);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->pubkey, builtin_key);
    EXPECT_EQ(env->endpoints, std::vector<std::string>{builtin_endpoint});

    // Comma and semicolon both separate, and each piece is trimmed. The gaps at ";\n" and ",,"
    // hold nothing but blanks and add no endpoint, which leaves exactly three, in the order
    // written.
    endpoints.set(" http://127.0.0.1:1/a.json ;\nhttps://example.test/b.json,, http://127.0.0.1:2/c ");
    pubkey.set("  KEY  ");
    env = updater_env(app);
    ASSERT_TRUE(env);
    // The key is trimmed but not parsed at this point; "KEY" is no minisign key and still comes
    // through. A bad key is refused later, by the check.
    EXPECT_EQ(env->pubkey, "KEY");
    EXPECT_EQ(env->endpoints, (std::vector<std::string>{"http://127.0.0.1:1/a.json", "https://example.test/b.json",
                                                        "http://127.0.0.1:2/c"}));

    // Not blank, so it does replace the built-in list, with an empty one. This differs from the
    // blank text above, which falls back.
    endpoints.set(", ;");
    env = updater_env(app);
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->endpoints.empty());

    // One relative address spoils the whole setting: the result is no settings at all, not the
    // list without the bad entry.
    endpoints.set("http://127.0.0.1:1/a.json,updates/latest.json");
    EXPECT_FALSE(updater_env(app));
}

TEST_F(UpdateCheck, NotConfiguredIsAnAnswer) {
    // The first address is well formed; the second alone makes the updater count as not
    // configured.
    endpoints.set("https://example.test/latest.json; not a url");
    // This is a successful result, not an error. Fields without a value are present as null, and
    // the current version is filled in even here.
    EXPECT_EQ(check_json(),
              R"({"configured":false,"available":false,"required":false,"currentVersion":"0.1.16","version":null,)"
              R"("minimumVersion":null,"notes":null,"pubDate":null,"downloadUrl":null,"target":null,)"
              R"("manifestUrl":null,"diagnostic":null,"message":"El actualizador no esta configurado en este build. )"
              R"(Define UPDATER_PUBKEY y UPDATER_ENDPOINTS al compilar la app.","installedVersion":null})");
    // The answer is given from the settings alone, before any endpoint is asked.
    EXPECT_EQ(server.http().request_count(), 0u);
}

TEST_F(UpdateCheck, EmptyEndpointListFailsWithTheStartingText) {
    // An empty list counts as configured, unlike a malformed one. With no endpoint to try there is
    // no failure to report, so the text that the error starts out with is what remains.
    endpoints.set(", ;");
    EXPECT_EQ(check_error(), "No se pudo leer latest.json del updater.");
}

TEST_F(UpdateCheck, EmptyManifestHasNothingAvailable) {
    // `{}` is a readable manifest: a missing version means nothing is available, not a parse
    // failure. manifestUrl is still filled, as an endpoint did answer.
    server.manifest(Json::object());
    EXPECT_EQ(check_json(),
              R"({"configured":true,"available":false,"required":false,"currentVersion":"0.1.16","version":null,)"
              R"("minimumVersion":null,"notes":null,"pubDate":null,"downloadUrl":null,"target":null,)"
              R"("manifestUrl":")" +
                  server.manifest_url() +
                  R"(","diagnostic":null,"message":"Ya tienes la ultima version disponible.","installedVersion":null})");
    // The program's own reading asks without caches.
    const auto asked = server.http().requests_to("/updates/latest.json");
    // Fatal, since front() on an empty list would be undefined behaviour.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().header("Cache-Control"), "no-store");
    EXPECT_EQ(asked.front().header("Pragma"), "no-cache");
    EXPECT_EQ(asked.front().header("User-Agent"), std::nullopt);
}

TEST_F(UpdateCheck, FallsBackToTheNextEndpoint) {
    server.http().answer("/first.json", FakeAnswer::json({}, 404));
    server.publish("0.2.0", "archive bytes");
    const auto first = server.http().base() + "/first.json";
    // The 404 endpoint comes first, so reaching 0.2.0 shows that an HTTP error moves the check on.
    // manifest_url tells which endpoint supplied the result.
    endpoints.set(first + "," + server.manifest_url());
    const auto state = check();
    EXPECT_EQ(state.manifest_url, server.manifest_url());
    EXPECT_TRUE(state.available);
    EXPECT_EQ(state.version, "0.2.0");
}

// The component takes the manifest the program's own reading accepted, so a
// first endpoint that only one of them refuses cannot make them disagree, and
// no endpoint is asked twice in one check.
TEST_F(UpdateCheck, ProgramAndComponentAgreeOnTheEndpoint) {
    RefusingPort refused;
    const auto url = server.archive("grooveseek-0.1.17.tar.gz", "archive bytes");
    // The signature covers "x" and not the archive's bytes. The check passes all the same: it
    // needs a signature to be present, and the comparison with the file belongs to the install.
    server.manifest({{"version", "0.1.17"},
                     {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", server.signature("x")}}}}}});
    // The refused answers that carry a version name one above 0.1.17, such as 0.1.18 or 9.0.0, so
    // taking one of them would change the version asserted below.
    const struct {
        const char* name;
        std::optional<FakeAnswer> first;  // none: the connection is refused
    } cases[] = {
        {"repeated key", FakeAnswer::text(200, R"({"version":"0.1.18","version":"0.1.19"})")},
        {"wrong type", FakeAnswer::text(200, R"({"version":"0.1.18","required":"yes"})")},
        {"not json", FakeAnswer::text(200, "{not json")},
        {"server error", FakeAnswer::json({}, 500)},
        {"refused", std::nullopt},
        {"past the ceiling", oversized_manifest()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers into the array, so `&c - cases` is its index: "wrong type" is served at
        // /first-1.json. A path per case lets its request count be exactly one. The refused case
        // has no path on the server and uses the closed port instead.
        const std::string path = std::string("/first-") + (c.first ? std::to_string(&c - cases) : "x") + ".json";
        std::string first = refused.base() + "/latest.json";
        if (c.first) {
            server.http().answer(path, *c.first);
            first = server.http().base() + path;
        }
        endpoints.set(first + "," + server.manifest_url());
        // The request log grows over the whole loop, so the count is compared with its value
        // before this round.
        const auto asked_before = server.http().requests_to("/updates/latest.json").size();
        const auto state = check();
        EXPECT_TRUE(state.available);
        EXPECT_EQ(state.version, "0.1.17");
        EXPECT_EQ(state.target, "linux-x86_64");
        EXPECT_EQ(state.download_url, url);
        EXPECT_EQ(state.manifest_url, server.manifest_url());
        if (c.first) {
            EXPECT_EQ(server.http().requests_to(path).size(), 1u);
        }
        // One more request than before: the component did not fetch the manifest a second time for
        // itself.
        EXPECT_EQ(server.http().requests_to("/updates/latest.json").size(), asked_before + 1);
        // What an install would take has to be the same version and address as the state shown to
        // the user.
        const auto accepted = accepted_update(app);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->version, "0.1.17");
        EXPECT_EQ(accepted->download_url, url);
    }
}

TEST_F(UpdateCheck, AcceptedUpdateFollowsTheLastCheck) {
    EXPECT_EQ(accepted_update(app), std::nullopt);
    server.publish("0.2.0", "archive bytes");
    ASSERT_TRUE(check().available);
    ASSERT_TRUE(accepted_update(app));
    EXPECT_EQ(accepted_update(app)->version, "0.2.0");

    // Nothing for this system, a failed check: nothing accepted.
    server.manifest({{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://example.test/w"}}}}}});
    EXPECT_FALSE(check().available);
    EXPECT_EQ(accepted_update(app), std::nullopt);
    // Accepts an update again, so that the failing check below has something to clear.
    server.publish("0.2.0", "archive bytes");
    ASSERT_TRUE(check().available);
    server.http().answer("/updates/latest.json", FakeAnswer::json({}, 503));
    (void)check_error();
    EXPECT_EQ(accepted_update(app), std::nullopt);
}

TEST_F(UpdateCheck, ReportsTheLastEndpointsFailure) {
    RefusingPort refused;
    const auto dead = refused.base() + "/latest.json";
    const auto broken = server.http().base() + "/broken.json";
    const auto twice = server.http().base() + "/twice.json";
    const auto typed = server.http().base() + "/typed.json";
    const auto failing = server.http().base() + "/failing.json";
    const auto huge = server.http().base() + "/huge.json";
    // Served whole with status 200; it is refused for its size while being read, and the message
    // says so instead of calling it bad JSON.
    server.http().answer("/huge.json", oversized_manifest());
    server.http().answer("/broken.json", FakeAnswer::text(200, "{not json"));
    server.http().answer("/twice.json", FakeAnswer::text(200, R"({"version":"1.0.0","version":"2.0.0"})"));
    server.http().answer("/typed.json", FakeAnswer::text(200, R"({"required":"yes"})"));
    server.http().answer("/failing.json", FakeAnswer::json({}, 500));

    // The order matters in one place: cases[1], the server error, is used again after the loop. A
    // repeated key and a wrongly typed field are reported with the same words as text that is not
    // JSON at all.
    const std::pair<std::string, std::string> cases[] = {
        {dead, "No se pudo consultar " + dead + ": error sending request for url (" + dead + ")"},
        {failing, "latest.json respondio con error en " + failing +
                      ": HTTP status server error (500 Internal Server Error) for url (" + failing + ")"},
        {broken, "latest.json no se pudo parsear en " + broken + ": la respuesta no es JSON valido"},
        {twice, "latest.json no se pudo parsear en " + twice + ": la respuesta no es JSON valido"},
        {typed, "latest.json no se pudo parsear en " + typed + ": la respuesta no es JSON valido"},
        {huge, "latest.json no se pudo parsear en " + huge + ": la respuesta supera el limite de 1 MiB"},
    };
    for (const auto& [url, error] : cases) {
        // Each address is the whole list here, so its own failure is also the last one.
        endpoints.set(url);
        EXPECT_EQ(check_error(), error);
    }
    // Every endpoint is tried; the last failure is the one told.
    endpoints.set(dead + ";" + broken + ";" + failing);
    // Had the check stopped at the first failure, the text would be that of the refused
    // connection.
    EXPECT_EQ(check_error(), cases[1].second);
}

// One order of versions, the semantic one; a version that is not one makes
// the manifest unusable, as an unreadable one.
TEST_F(UpdateCheck, VersionsAreSemanticVersions) {
    // The rows cover what a plain text comparison gets wrong. 0.1.10 is above 0.1.9 because the
    // parts compare as numbers, and so do beta.2 and beta.11. A pre-release sorts below its
    // release, so 1.0.0 replaces 1.0.0-beta but 1.0.0-beta does not replace 1.0.1. Build metadata
    // does not count: 1.0.0+build.7 is no newer than 1.0.0.
    const struct {
        const char* running;
        const char* published;
        bool available;
    } cases[] = {
        {"0.1.16", "0.1.16", false},         {"0.1.16", "0.1.17", true},
        {"0.1.9", "0.1.10", true},           {"0.1.10", "0.1.9", false},
        {"1.0.1", "1.0.0-beta", false},      {"0.9.9", "1.0.0-beta", true},
        {"1.0.0-beta", "1.0.0", true},       {"1.0.0", "1.0.0+build.7", false},
        {"1.0.0-alpha", "1.0.0-beta", true}, {"1.0.0-beta.2", "1.0.0-beta.11", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.published) + " over " + c.running);
        running(c.running);
        server.publish(c.published, "archive bytes");
        const auto state = check();
        EXPECT_EQ(state.available, c.available);
        // When nothing is newer the state has no version, even though the manifest names one.
        EXPECT_EQ(state.version, c.available ? std::optional<std::string>(c.published) : std::nullopt);
        EXPECT_EQ(accepted_update(app).has_value(), c.available);
    }

    // The table leaves the handle at its last row, 1.0.0-beta.2, so it goes back to a plain
    // release first.
    running("0.1.16");
    // In turn: four numbers, a "v" with a single number, two numbers, an empty pre-release part
    // and a leading zero.
    for (const std::string unreadable : {"0.1.16.0", "v2", "1.2", "0.2.0-", "01.2.3"}) {
        SCOPED_TRACE(unreadable);
        // Starts with the closing backquote because the version goes in front of it below. For
        // "v2" the ending reads `v2` is not readable: invalid semantic version `v2`.
        const auto invalid = "` is not readable: invalid semantic version `" + unreadable + "`";
        server.manifest({{"version", unreadable}});
        EXPECT_EQ(check_error(), "latest.json no se pudo parsear en " + server.manifest_url() +
                                     ": the manifest's `version` `" + unreadable + invalid);
        // `version` is valid and equal to the running one, so the minimum alone causes the
        // failure. It is parsed even when there is nothing newer to offer.
        server.manifest({{"version", "0.1.16"}, {"minimum_version", unreadable}});
        EXPECT_EQ(check_error(), "latest.json no se pudo parsear en " + server.manifest_url() +
                                     ": the manifest's `minimum_version` `" + unreadable + invalid);
    }
}

TEST_F(UpdateCheck, MinimumVersionAloneRequiresNothing) {
    // The build, 0.1.16, is below the minimum 0.2.0, but the published version is no newer than
    // the build. With nothing to install, `required` stays false and the gap is told in the
    // diagnostic alone.
    server.manifest({{"version", "0.1.16"}, {"minimum_version", "0.2.0"}});
    const auto state = check();
    EXPECT_FALSE(state.available);
    EXPECT_FALSE(state.required);
    EXPECT_EQ(state.minimum_version, "0.2.0");
    EXPECT_EQ(state.diagnostic, "Este build (0.1.16) esta por debajo del minimo exigido por latest.json (0.2.0).");
    EXPECT_EQ(state.message, "Ya tienes la ultima version disponible.");
}

TEST_F(UpdateCheck, RequiredUpdateFromTheComponent) {
    const auto url = server.archive("grooveseek-0.2.0.tar.gz", "archive bytes");
    // The Windows entry has no signature and does no harm: only the entry for the running system
    // has to be complete. The blanks around the notes are trimmed.
    server.manifest({{"version", "0.2.0"},
                     {"required", true},
                     {"notes", "  Arreglos  "},
                     {"pub_date", "2026-12-16"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", url}, {"signature", server.signature("archive bytes")}}},
                       {"windows-x86_64", {{"url", "https://example.test/win.zip"}}}}}});
    const auto state = check();
    EXPECT_TRUE(state.available);
    EXPECT_TRUE(state.required);
    EXPECT_EQ(state.version, "0.2.0");
    EXPECT_EQ(state.current_version, "0.1.16");
    EXPECT_EQ(state.target, "linux-x86_64");
    EXPECT_EQ(state.download_url, url);
    EXPECT_EQ(state.notes, "Arreglos");
    EXPECT_EQ(state.pub_date, "2026-12-16");
    EXPECT_EQ(state.diagnostic, "latest.json marca esta release como obligatoria.");
    EXPECT_EQ(state.message,
              "Hay una actualizacion obligatoria disponible: 0.2.0. Debes instalarla para seguir usando la app.");

    // Below the minimum is the stronger reason.
    server.manifest({{"version", "0.2.0"},
                     {"required", true},
                     {"minimum_version", "0.1.20"},
                     {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", server.signature("x")}}}}}});
    // `required` is set and 0.1.16 is below 0.1.20, so both diagnostics would apply; the text
    // about the minimum wins.
    EXPECT_EQ(check().diagnostic, "Este build (0.1.16) esta por debajo del minimo exigido por latest.json (0.1.20).");
}

// Nothing to install here is nothing available, required or not: the
// install button and a blocking notice need an archive for this system.
TEST_F(UpdateCheck, RequiredUpdateWithoutAnArchiveHereDoesNotLockTheUserOut) {
    // The top-level download_path does not stand in for the missing platform entry: download_url
    // stays empty.
    server.manifest({{"version", "0.2.0"},
                     {"required", true},
                     {"download_path", "files/app.tar.gz"},
                     {"platforms", {{"windows-x86_64", {{"url", "https://example.test/win.zip"}}}}}});
    const auto state = check();
    EXPECT_FALSE(state.available);
    EXPECT_FALSE(state.required);
    // The manifest names 0.2.0, yet the state keeps it back, since there is nothing of that
    // version to install here. The diagnostic still says that the release is marked as required.
    EXPECT_EQ(state.version, std::nullopt);
    EXPECT_EQ(state.target, std::nullopt);
    EXPECT_EQ(state.download_url, std::nullopt);
    EXPECT_EQ(state.diagnostic, "latest.json marca esta release como obligatoria.");
    EXPECT_EQ(state.message, "Ya tienes la ultima version disponible.");
    EXPECT_EQ(accepted_update(app), std::nullopt);
}

// The archive's address is this platform's `url`, resolved against the
// address the manifest came from.
TEST_F(UpdateCheck, DownloadAddressFromThePlatformEntry) {
    const auto signature = server.signature("x");
    // The blanks are trimmed, then the relative address replaces the last part of
    // /updates/latest.json, giving /updates/files/app.tar.gz. The other address, in download_path,
    // is ignored.
    server.manifest({{"version", "0.3.0"},
                     {"download_path", "files/other.tar.gz"},
                     {"platforms", {{"linux-x86_64", {{"url", " files/app.tar.gz "}, {"signature", signature}}}}}});
    auto state = check();
    EXPECT_EQ(state.download_url, server.http().base() + "/updates/files/app.tar.gz");
    EXPECT_EQ(state.target, "linux-x86_64");
    EXPECT_EQ(accepted_update(app)->download_url, state.download_url);

    server.manifest(
        {{"version", "0.3.0"},
         {"platforms", {{"linux-x86_64", {{"url", "https://cdn.example.test/a.tar.gz"}, {"signature", signature}}}}}});
    // An absolute address is kept as written, on whatever host it names.
    EXPECT_EQ(check().download_url, "https://cdn.example.test/a.tar.gz");
}

// An entry for this system that cannot be installed makes the manifest
// unusable: the next endpoint is asked, and the check and the install agree.
// The failure names the field.
TEST_F(UpdateCheck, AnEntryWithoutAnAddressOrSignatureIsNotOffered) {
    // The same address that publish("0.2.0", ...) gives below, so it can be compared with the
    // fallback's download_url. The signature is a good one, which leaves one fault in each entry.
    const auto url = server.archive("grooveseek-0.2.0.tar.gz", "archive bytes");
    const auto signature = server.signature("archive bytes");
    const auto not_usable = [](const std::string& address) {
        return "the manifest's linux-x86_64 `url` `" + address + "` is not an https address with a host";
    };
    // A missing, null, empty or blank `url` all count as none, and a blank signature as a missing
    // one. An address that is there but breaks the rule is quoted in the refusal.
    const struct {
        Json entry;
        std::string why;
    } cases[] = {
        {{{"signature", signature}}, "the manifest's linux-x86_64 entry has no `url`"},
        {{{"url", nullptr}, {"signature", signature}}, "the manifest's linux-x86_64 entry has no `url`"},
        {{{"url", ""}, {"signature", signature}}, "the manifest's linux-x86_64 entry has no `url`"},
        {{{"url", "   "}, {"signature", signature}}, "the manifest's linux-x86_64 entry has no `url`"},
        {{{"url", "\t\n"}, {"signature", signature}}, "the manifest's linux-x86_64 entry has no `url`"},
        {{{"url", url}}, "the manifest's linux-x86_64 entry has no `signature`"},
        {{{"url", url}, {"signature", " "}}, "the manifest's linux-x86_64 entry has no `signature`"},
        {{{"url", "ftp://127.0.0.1/a.tar.gz"}, {"signature", signature}}, not_usable("ftp://127.0.0.1/a.tar.gz")},
        // Addresses without a host.
        {{{"url", "https:4/grooveseek.tar.gz"}, {"signature", signature}}, not_usable("https:4/grooveseek.tar.gz")},
        {{{"url", "http:x.tar.gz"}, {"signature", signature}}, not_usable("http:x.tar.gz")},
        {{{"url", "https:///files/x.tar.gz"}, {"signature", signature}}, not_usable("https:///files/x.tar.gz")},
        {{{"url", "https:"}, {"signature", signature}}, not_usable("https:")},
        // Plain http elsewhere than this computer.
        {{{"url", "http://downloads.example.test/x.tar.gz"}, {"signature", signature}},
         not_usable("http://downloads.example.test/x.tar.gz")},
    };
    const auto first = server.http().base() + "/first.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        // The broken manifest announces 0.3.0, above the fallback's 0.2.0, so the higher version
        // does not win over a usable entry.
        server.http().answer("/first.json",
                             FakeAnswer::json({{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", c.entry}}}}));
        // Alone first, to see the refusal itself; with a second endpoint afterwards, to see the
        // check move on.
        endpoints.set(first);
        EXPECT_EQ(check_error(), "latest.json no se pudo parsear en " + first + ": " + c.why);
        // From the second round on this also shows clearing, because the round before ended with
        // an accepted update.
        EXPECT_EQ(accepted_update(app), std::nullopt);

        server.publish("0.2.0", "archive bytes");
        endpoints.set(first + "," + server.manifest_url());
        const auto state = check();
        EXPECT_TRUE(state.available);
        EXPECT_EQ(state.version, "0.2.0");
        EXPECT_EQ(state.manifest_url, server.manifest_url());
        EXPECT_EQ(state.download_url, url);
        ASSERT_TRUE(accepted_update(app));
        EXPECT_EQ(accepted_update(app)->download_url, url);
    }
}

// A redirect leads only to an address of the updater's rule, and never from
// https to plain http; the manifest then comes from where it led.
TEST(RedirectRule, KeepsToTheEndpointRule) {
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://updates.example.test/latest.json", "https://cdn.example.test/latest.json", true},
        {"https://updates.example.test/latest.json", "http://updates.example.test/latest.json", false},
        {"https://updates.example.test/latest.json", "http://127.0.0.1:8080/latest.json", false},
        {"http://127.0.0.1:8080/latest.json", "http://127.0.0.1:8080/v2/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", "http://localhost:9090/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", "https://updates.example.test/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", "http://updates.example.test/latest.json", false},
        {"http://127.0.0.1:8080/latest.json", "ftp://127.0.0.1/latest.json", false},
        {"http://127.0.0.1:8080/latest.json", "file:///etc/passwd", false},
        {"http://mirror.example.test/a.tar.gz", "http://mirror.example.test/b.tar.gz", false},
        {"http://mirror.example.test/a.tar.gz", "http://other.example.test/b.tar.gz", false},
        {"https://updates.example.test/latest.json", "https:///latest.json", false},
        {"https://updates.example.test/latest.json", "https:4/latest.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    }
}

TEST_F(UpdateCheck, FollowsRedirectsByTheRule) {
    const auto moved = server.http().base() + "/moved.json";
    // The relative Location resolves against /moved.json and leads to /v2/latest.json.
    server.http().answer("/moved.json", FakeAnswer::text(302, "").header("Location", "v2/latest.json"));
    const auto signature = server.signature("x");
    server.http().answer(
        "/v2/latest.json",
        FakeAnswer::json({{"version", "0.2.0"},
                          {"notes", "desde v2"},
                          {"platforms", {{"linux-x86_64", {{"url", "app.tar.gz"}, {"signature", signature}}}}}}));
    endpoints.set(moved);
    auto state = check();
    EXPECT_TRUE(state.available);
    EXPECT_EQ(state.notes, "desde v2");
    EXPECT_EQ(state.manifest_url, server.http().base() + "/v2/latest.json");
    // The archive's relative address resolves against the place the redirect led to, so it is
    // /v2/app.tar.gz and not /app.tar.gz.
    EXPECT_EQ(state.download_url, server.http().base() + "/v2/app.tar.gz");

    // Elsewhere in plain http: refused before anything is asked there, and the next endpoint is asked.
    const auto away = server.http().base() + "/away.json";
    server.http().answer("/away.json",
                         FakeAnswer::text(301, "").header("Location", "http://updates.example.test/latest.json"));
    endpoints.set(away);
    // The message names the endpoint that was asked, not the address it pointed to.
    EXPECT_EQ(check_error(), "No se pudo consultar " + away + ": error following redirect");
    server.publish("0.2.0", "archive bytes");
    endpoints.set(away + "," + server.manifest_url());
    state = check();
    EXPECT_TRUE(state.available);
    EXPECT_EQ(state.manifest_url, server.manifest_url());

    // A loop ends.
    server.http().answer("/loop.json", FakeAnswer::text(307, "").header("Location", "/loop.json"));
    const auto loop = server.http().base() + "/loop.json";
    endpoints.set(loop);
    EXPECT_EQ(check_error(), "No se pudo consultar " + loop + ": error following redirect");
    // The first request and ten redirects followed make eleven; the next redirect is the one
    // refused.
    EXPECT_EQ(server.http().requests_to("/loop.json").size(), 11u);
}

TEST_F(UpdateCheck, ComponentRefusals) {
    server.manifest({{"version", "0.2.0"}});
    // A key that is present but unreadable fails the check, unlike missing settings, which give
    // the "not configured" answer.
    pubkey.set("not a key");
    EXPECT_EQ(check_error(), "the updater public key is not a minisign public key: the key file is not valid base64");
    // Puts the good key back, so that the endpoint is the one fault left.
    pubkey.set(server.pubkey());
    // Plain http is for the loopback interface only.
    server.http().answer("/other.json", FakeAnswer::json({{"version", "0.2.0"}}));
    // The first endpoint serves a readable manifest and the check fails all the same: an address
    // that breaks the rule is an error in the settings, not one more endpoint to skip.
    endpoints.set(server.manifest_url() + ",http://example.test/latest.json");
    EXPECT_EQ(check_error(), "the updater endpoint `http://example.test/latest.json` is not an https address");
}

}  // namespace
}  // namespace gs::updater
