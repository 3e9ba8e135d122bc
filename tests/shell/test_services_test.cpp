/*
 * Checks how test service addresses are read from the environment, handed to the pages as a script
 * and put into the content security policy. Reading goes through a lookup function, so the cases
 * supply a map and leave the process environment alone. The script and policy cases start from
 * values built by hand and compare whole results, or one directive, with what is expected.
 */
#include "shell/test_services.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/app_config.hpp"

namespace gs::shell {
namespace {

// Answers like getenv: null for a missing name, while a name set to an empty string gives a
// pointer to that empty string. The pointers lead into the map, which outlives the call.
std::expected<TestServices, std::string> read_from(const std::map<std::string, std::string>& environment) {
    return read_test_services([&](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

TEST(TestServices, ReadsLoopbackAddressesAndTheKey) {
    auto services = read_from({{"GROOVESEEK_TEST_ACCOUNT_SERVICE", "http://127.0.0.1:54321/"},
                          {"GROOVESEEK_TEST_ACCOUNT_KEY", "test-anon-key"},
                          {"GROOVESEEK_TEST_DISCOGS_API", "http://127.0.0.1:54322"},
                          {"GROOVESEEK_TEST_CATALOG_SERVER", "http://127.0.0.1:54324"}});
    ASSERT_TRUE(services) << services.error();
    // The trailing slash of the input is dropped, so paths can be appended to either form alike.
    EXPECT_EQ(services->account_service, "http://127.0.0.1:54321");
    EXPECT_EQ(services->account_key, "test-anon-key");
    EXPECT_EQ(services->discogs_api, "http://127.0.0.1:54322");
    EXPECT_EQ(services->catalog_server, "http://127.0.0.1:54324");

    // A variable set to nothing counts as unset and is not refused as a bad address.
    auto none = read_from({{"GROOVESEEK_TEST_DISCOGS_API", ""}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST(TestServices, RefusesAnythingButALoopbackPort) {
    for (const std::string address :
         {"https://127.0.0.1:54321", "http://localhost:54321", "http://127.0.0.1",
          "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:80/path",
          "http://127.0.0.1:80@evil.test", "http://127.0.0.10:80", "http://example.com:80"}) {
        for (const std::string name :
             {"GROOVESEEK_TEST_ACCOUNT_SERVICE", "GROOVESEEK_TEST_DISCOGS_API", "GROOVESEEK_TEST_CATALOG_SERVER"}) {
            auto refused = read_from({{name, address}});
            ASSERT_FALSE(refused) << name << "=" << address;
            EXPECT_EQ(refused.error(),
                      name + " is \"" + address + "\": a test service must be http://127.0.0.1:<port>");
        }
    }
    auto key_alone = read_from({{"GROOVESEEK_TEST_ACCOUNT_KEY", "k"}});
    ASSERT_FALSE(key_alone);
    EXPECT_EQ(key_alone.error(), "GROOVESEEK_TEST_ACCOUNT_KEY is set without GROOVESEEK_TEST_ACCOUNT_SERVICE");
}

TEST(TestServices, ThePageScriptNamesOnlyThePagesServices) {
    TestServices services{.account_service = "http://127.0.0.1:54321",
                          .account_key = "k\"ey</script>\xff",
                          .discogs_api = "http://127.0.0.1:54322",
                          .catalog_server = ""};
    const std::string script = test_services_script(services);
    const std::string head = "Object.defineProperty(window, \"__GROOVESEEK_TEST_SERVICES__\", {value: Object.freeze(";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(")});")) << script;
    // Cuts away the head and the four closing characters, leaving the JSON object. Parsing it
    // compares values, not the way they were escaped. The Discogs address must be absent, and the
    // empty catalog server gets no entry.
    auto named = base::Json::parse(script.substr(head.size(), script.size() - head.size() - 4));
    EXPECT_EQ(named,
              base::Json({{"accountService", "http://127.0.0.1:54321"}, {"accountKey", "k\"ey</script>\xef\xbf\xbd"}}));
    EXPECT_EQ(test_services_plugin(services)->page_scripts(), std::vector<std::string>{script});
}

TEST(TestServices, ThePolicyTakesTheirAccountHostInPlaceOfTheProducts) {
    std::string expected = main_window_csp();
    for (std::size_t at = 0; (at = expected.find("https://auth.grooveseek.app", at)) != std::string::npos;) {
        // 27 is the length of the address searched for. The replacement does not contain that
        // address, so searching again from the same position moves on and the loop ends.
        expected.replace(at, 27, "http://127.0.0.1:54321");
    }
    EXPECT_EQ(main_window_csp("http://127.0.0.1:54321"), expected);
}

// The pages are told the catalog server: the policy lets them reach it, and
// it alone, in place of the build's.
TEST(TestServices, ThePolicyTakesTheirCatalogServerInPlaceOfTheBuilds) {
    const std::string account = std::string(hosts::own_account_host());
    const std::string policy = main_window_csp(account, "http://127.0.0.1:54324");
    const auto connect_at = policy.find("connect-src");
    ASSERT_NE(connect_at, std::string::npos) << policy;
    // Takes the directive up to its semicolon. If it is the last one and has none, the oversized
    // count makes substr run to the end of the policy.
    const std::string connect = policy.substr(connect_at, policy.find(';', connect_at) - connect_at);
    EXPECT_NE(connect.find(" http://127.0.0.1:54324"), std::string::npos) << connect;
    // Searching for an empty string succeeds at position 0, so a build without a catalog server
    // has to skip this check.
    if (!hosts::catalog_server().empty()) {
        EXPECT_EQ(connect.find(std::string(hosts::catalog_server())), std::string::npos) << connect;
    }
    EXPECT_EQ(main_window_csp(account, ""), main_window_csp());
    EXPECT_EQ(main_window_csp().find("127.0.0.1:54324"), std::string::npos);
}

}  // namespace
}  // namespace gs::shell
