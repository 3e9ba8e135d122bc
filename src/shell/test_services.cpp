/*
 * Reads the addresses of test services from environment-style variables, checks them and passes
 * them to the pages as a script. Reading stops at the first value that is refused, so a caller
 * gets either a complete set or an error text. The plugin keeps the finished script, so later
 * changes to the services do not reach it.
 */
#include "shell/test_services.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace gs::shell {
namespace {

// http://127.0.0.1:<port> without a path; the text as it is to be used.
std::expected<std::string, std::string> loopback_address(std::string_view name, std::string_view text) {
    std::string address(text);
    if (address.ends_with('/')) {
        address.pop_back();
    }
    constexpr std::string_view prefix = "http://127.0.0.1:";
    // Taking the smaller length keeps substr in range for a text shorter than the prefix; the port
    // is then empty and refused below.
    const std::string_view port = std::string_view(address).substr(std::min(address.size(), prefix.size()));
    int value = 0;
    const auto* end = port.data() + port.size();
    const auto [last, error] = std::from_chars(port.data(), end, value);
    if (!address.starts_with(prefix) || port.empty() || error != std::errc() || last != end || value < 1 ||
        value > 65535) {
        return std::unexpected(std::string(name) + " is \"" + std::string(text) +
                               "\": a test service must be http://127.0.0.1:<port>");
    }
    return address;
}

class TestServicesPlugin final : public framework::Plugin {
public:
    explicit TestServicesPlugin(std::string script) : script_(std::move(script)) {}
    [[nodiscard]] std::string name() const override { return "test-services"; }
    [[nodiscard]] std::vector<std::string> page_scripts() const override { return {script_}; }

private:
    std::string script_;
};

}  // namespace

std::expected<TestServices, std::string> read_test_services(const std::function<const char*(const char*)>& variable) {
    // An unset variable and an empty one both become empty text, which leaves the built-in service
    // in place.
    const auto value = [&](std::string_view name) {
        const char* text = variable(std::string(name).c_str());
        return std::string(text != nullptr ? text : "");
    };
    TestServices services;
    for (auto [name, field] : {std::pair{account_service_variable, &TestServices::account_service},
                               std::pair{discogs_api_variable, &TestServices::discogs_api},
                               std::pair{catalog_server_variable, &TestServices::catalog_server}}) {
        if (auto text = value(name); !text.empty()) {
            auto address = loopback_address(name, text);
            if (!address) {
                return std::unexpected(address.error());
            }
            services.*field = std::move(*address);
        }
    }
    services.account_key = value(account_key_variable);
    // This check needs the account service already read, so it comes after the loop.
    if (!services.account_key.empty() && services.account_service.empty()) {
        return std::unexpected(std::string(account_key_variable) + " is set without " +
                               std::string(account_service_variable));
    }
    return services;
}

std::string test_services_script(const TestServices& services) {
    auto named = base::Json::object();
    for (auto [key, value] :
         {std::pair{"accountService", &services.account_service}, std::pair{"accountKey", &services.account_key},
          std::pair{"catalogServer", &services.catalog_server}}) {
        if (!value->empty()) {
            named[key] = *value;
        }
    }
    // The values go in as JSON, so quotes in a key cannot end the string early; other than ASCII
    // characters are escaped, and invalid UTF-8 is replaced instead of throwing. The property is
    // defined without the writable flag and its object is frozen, so page code cannot reassign
    // either.
    return "Object.defineProperty(window, \"__GROOVESEEK_TEST_SERVICES__\", {value: Object.freeze(" +
           named.dump(-1, ' ', true, base::Json::error_handler_t::replace) + ")});";
}

std::shared_ptr<framework::Plugin> test_services_plugin(const TestServices& services) {
    return std::make_shared<TestServicesPlugin>(test_services_script(services));
}

}  // namespace gs::shell
