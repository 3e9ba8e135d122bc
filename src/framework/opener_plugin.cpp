/*
 * Opens addresses outside the app on behalf of pages. The injected script turns certain link
 * clicks into an open_url command; handle() reads the address, and open_in_scope() checks it
 * against the caller's scope before the opener gets it.
 */
#include "framework/opener_plugin.hpp"

#include "framework/plugin_args.hpp"

namespace gs::framework {
namespace {

// Clicks that fail a test are left to the page. Once a link qualifies, its default action is
// cancelled before the command is sent, and a rejection is swallowed.
constexpr std::string_view link_script = R"JS((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === "function" ? e.composedPath() : [];
    const link = path.find((el) => el instanceof HTMLAnchorElement && el.hasAttribute("href"));
    if (!link) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    const native = window.__GROOVESEEK__;
    if (native) native.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
)JS";

}  // namespace

OpenerPlugin::OpenerPlugin(std::shared_ptr<UrlOpener> opener) : opener_(std::move(opener)) {}

std::vector<std::string> OpenerPlugin::page_scripts() const { return {std::string(link_script)}; }

std::expected<void, std::string> OpenerPlugin::open_in_scope(const std::string& url, const UrlScope* scope) {
    // A null scope denies everything. The scope is tested before the opener, so a refused address
    // gets this error even when no opener exists.
    if (scope == nullptr || !scope->allows(url)) {
        return std::unexpected("Not allowed to open url " + url + ": it is outside the opener's scope");
    }
    if (!opener_) {
        return std::unexpected(std::string("no URL opener is available"));
    }
    return opener_->open(url);
}

bool OpenerPlugin::handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) {
    if (call.command != "open_url") {
        return false;
    }
    auto url = string_arg(call, "url");
    if (!url) {
        responder.reject(url.error());
        return true;
    }
    if (auto opened = open_in_scope(*url, call.scope); !opened) {
        responder.reject(opened.error());
        return true;
    }
    // Success carries no value, so the page's promise resolves with null.
    responder.resolve(base::Json(nullptr));
    return true;
}

}  // namespace gs::framework
