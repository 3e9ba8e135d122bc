/*
 * Opens addresses with the desktop's default handler through GIO, and reads a window's X11 id from
 * GDK. The factories give out the opener alone or wrapped in the plugin, and the id lookup goes to
 * the main thread through call_on_main.
 */
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include "framework/gtk/desktop.hpp"
#include "framework/gtk/host.hpp"
#include "framework/gtk/main_thread.hpp"

namespace gs::framework::gtk {
namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    std::expected<void, std::string> open(const std::string& url) override {
        GError* error = nullptr;
        // GIO fills the error only on failure; the message is copied out before the error is
        // freed.
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == FALSE) {
            std::string message = error != nullptr ? error->message : "no handler for the address";
            g_clear_error(&error);
            return std::unexpected("cannot open the address: " + message);
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<UrlOpener> desktop_url_opener() { return std::make_shared<DesktopUrlOpener>(); }

std::shared_ptr<Plugin> default_opener_plugin() { return std::make_shared<OpenerPlugin>(desktop_url_opener()); }

std::uint64_t x11_window_id(Window& window) {
    auto* web = dynamic_cast<gtk::WebWindow*>(&window);
    if (web == nullptr) {
        return 0;
    }
    return gtk::call_on_main<std::uint64_t>(
        [web]() -> std::uint64_t {
            GtkWindow* gtk_window = web->gtk_window();
            GdkWindow* native = gtk_window != nullptr ? gtk_widget_get_window(GTK_WIDGET(gtk_window)) : nullptr;
            // Under Wayland, or before the window is realized, there is no X11 window to ask, so
            // the answer is 0.
            if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
                return 0;
            }
            return gdk_x11_window_get_xid(native);
        },
        0);
}

}  // namespace gs::framework::gtk
