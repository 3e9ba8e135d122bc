#pragma once
// The loopback services a test build's window is pointed at: given at run
// time through the environment of a WebDriver-started process. Only a build
// made with GROOVESEEK_AUTOMATION reads them, and only with --automation; the
// shipped program has its services built in.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace gs::shell {

inline constexpr std::string_view account_service_variable = "GROOVESEEK_TEST_ACCOUNT_SERVICE";
inline constexpr std::string_view account_key_variable = "GROOVESEEK_TEST_ACCOUNT_KEY";
inline constexpr std::string_view discogs_api_variable = "GROOVESEEK_TEST_DISCOGS_API";
inline constexpr std::string_view catalog_server_variable = "GROOVESEEK_TEST_CATALOG_SERVER";

// Empty: the built-in service.
struct TestServices {
    std::string account_service;  // the pages' account service and the policy's account host
    std::string account_key;      // the pages' public key of it
    std::string discogs_api;      // where the Discogs requests go
    std::string catalog_server;   // the pages' catalog server and the policy's catalog host

    [[nodiscard]] bool empty() const {
        return account_service.empty() && account_key.empty() && discogs_api.empty() && catalog_server.empty();
    }
};

// Reads the variables above through `variable` (nullptr: unset). Every
// address must be http://127.0.0.1:<port> (a trailing slash is dropped); a
// key without an account service is refused too.
[[nodiscard]] std::expected<TestServices, std::string> read_test_services(
    const std::function<const char*(const char*)>& variable);

// The script that names the services to the pages at document start
// (window.__GROOVESEEK_TEST_SERVICES__); the empty ones are left out.
[[nodiscard]] std::string test_services_script(const TestServices& services);

// A plugin that runs that script in every page.
[[nodiscard]] std::shared_ptr<framework::Plugin> test_services_plugin(const TestServices& services);

}  // namespace gs::shell
