#pragma once
// The URL opener component: opens addresses in the desktop's default
// handler, within the scope the command authority grants.
#include <expected>
#include <memory>
#include <string>

#include "framework/command_authority.hpp"
#include "framework/plugin.hpp"

namespace gs::framework {

// Hands an address to the desktop. Tests put a recorder in its place.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

class OpenerPlugin final : public Plugin {
public:
    explicit OpenerPlugin(std::shared_ptr<UrlOpener> opener);

    [[nodiscard]] std::string name() const override { return "opener"; }
    // The link script: a primary click on a link that would open a new window
    // (target "_blank", Ctrl or Shift held; not Meta or Alt) to an http, https,
    // mailto or tel address, not already handled by the page, asks
    // "plugin:opener|open_url" instead.
    [[nodiscard]] std::vector<std::string> page_scripts() const override;
    // open_url {url}; other commands are not offered here.
    bool handle(const AppHandle& app, const PluginCall& call, const CommandResponder& responder) override;

    // Opens the address when the scope allows it.
    std::expected<void, std::string> open_in_scope(const std::string& url, const UrlScope* scope);

private:
    std::shared_ptr<UrlOpener> opener_;
};

}  // namespace gs::framework
