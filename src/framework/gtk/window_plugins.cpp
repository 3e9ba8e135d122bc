// The built-in "window" and "webview" plugins: read-only queries about the
// windows, answered from the toolkit on the main thread.
#include "framework/gtk/host.hpp"
#include "framework/plugin_args.hpp"

namespace gs::framework::gtk {
namespace {

base::Json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

base::Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

base::Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    return {
        {"name", model != nullptr ? base::Json(model) : base::Json(nullptr)},
        {"size", size_json(area.width, area.height, scale)},
        {"position", position_json(area.x, area.y, scale)},
        {"workArea",
         {{"position", position_json(work.x, work.y, scale)}, {"size", size_json(work.width, work.height, scale)}}},
        {"scaleFactor", scale},
    };
}

bool window_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native != nullptr && (gdk_window_get_state(native) & flag) != 0;
}

class WindowPlugin final : public Plugin {
public:
    explicit WindowPlugin(Host& host) : host_(host) {}
    [[nodiscard]] std::string name() const override { return "window"; }

    bool handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) override {
        const auto& c = call.command;
        GdkDisplay* display = gdk_display_get_default();
        if (c == "get_all_windows") {
            base::Json labels = base::Json::array();
            for (const auto& window : host_.windows()) {
                labels.push_back(window->label());
            }
            responder.resolve(base::Json(std::move(labels)));
            return true;
        }
        if (c == "available_monitors") {
            base::Json monitors = base::Json::array();
            for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
                monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
            }
            responder.resolve(base::Json(std::move(monitors)));
            return true;
        }
        if (c == "primary_monitor") {
            responder.resolve(
                base::Json(monitor_json(display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr)));
            return true;
        }
        if (c == "monitor_from_point") {
            const auto* x = find_arg(call, "x");
            const auto* y = find_arg(call, "y");
            if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
                responder.reject("invalid args `x` for command `monitor_from_point`: the point needs numbers x and y");
                return true;
            }
            responder.resolve(base::Json(monitor_json(
                display != nullptr ? gdk_display_get_monitor_at_point(display, x->get<int>(), y->get<int>())
                                   : nullptr)));
            return true;
        }
        if (c == "cursor_position") {
            int x = 0;
            int y = 0;
            if (GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr) {
                gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            }
            responder.resolve(base::Json(base::Json{{"x", x}, {"y", y}}));
            return true;
        }

        auto label = label_arg(call);
        if (!label) {
            responder.reject(label.error());
            return true;
        }
        auto window = host_.web_window(*label);
        GtkWindow* gtk_window = window ? window->gtk_window() : nullptr;
        if (gtk_window == nullptr) {
            responder.reject("window not found");
            return true;
        }
        const int scale = window->scale();
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk_window));
        if (c == "title") {
            const char* title = gtk_window_get_title(gtk_window);
            responder.resolve(base::Json(std::string(title != nullptr ? title : "")));
        } else if (c == "inner_size") {
            int w = 0;
            int h = 0;
            gtk_window_get_size(gtk_window, &w, &h);
            responder.resolve(base::Json(size_json(w, h, scale)));
        } else if (c == "outer_size" || c == "outer_position") {
            GdkRectangle frame{};
            if (native != nullptr) {
                gdk_window_get_frame_extents(native, &frame);
            }
            responder.resolve(base::Json(c == "outer_size" ? size_json(frame.width, frame.height, scale)
                                                           : position_json(frame.x, frame.y, scale)));
        } else if (c == "inner_position") {
            int x = 0;
            int y = 0;
            if (native != nullptr) {
                gdk_window_get_origin(native, &x, &y);
            }
            responder.resolve(base::Json(position_json(x, y, scale)));
        } else if (c == "scale_factor") {
            responder.resolve(base::Json(scale));
        } else if (c == "current_monitor") {
            responder.resolve(base::Json(monitor_json(display != nullptr && native != nullptr
                                                          ? gdk_display_get_monitor_at_window(display, native)
                                                          : nullptr)));
        } else if (c == "theme") {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            responder.resolve(base::Json(dark ? "dark" : "light"));
        } else if (c == "is_fullscreen") {
            responder.resolve(base::Json(window_state(gtk_window, GDK_WINDOW_STATE_FULLSCREEN)));
        } else if (c == "is_minimized") {
            responder.resolve(base::Json(window_state(gtk_window, GDK_WINDOW_STATE_ICONIFIED)));
        } else if (c == "is_maximized") {
            responder.resolve(base::Json(gtk_window_is_maximized(gtk_window) != FALSE));
        } else if (c == "is_focused") {
            responder.resolve(base::Json(gtk_window_is_active(gtk_window) != FALSE));
        } else if (c == "is_decorated") {
            responder.resolve(base::Json(gtk_window_get_decorated(gtk_window) != FALSE));
        } else if (c == "is_resizable" || c == "is_maximizable") {
            responder.resolve(base::Json(gtk_window_get_resizable(gtk_window) != FALSE));
        } else if (c == "is_minimizable") {
            responder.resolve(base::Json(true));
        } else if (c == "is_closable") {
            responder.resolve(base::Json(gtk_window_get_deletable(gtk_window) != FALSE));
        } else if (c == "is_visible") {
            responder.resolve(base::Json(gtk_widget_is_visible(GTK_WIDGET(gtk_window)) != FALSE));
        } else if (c == "is_enabled") {
            responder.resolve(base::Json(gtk_widget_get_sensitive(GTK_WIDGET(gtk_window)) != FALSE));
        } else if (c == "is_always_on_top") {
            responder.resolve(base::Json(window_state(gtk_window, GDK_WINDOW_STATE_ABOVE)));
        } else if (c == "internal_toggle_maximize") {
            if (gtk_window_get_resizable(gtk_window) != FALSE) {
                if (gtk_window_is_maximized(gtk_window) != FALSE) {
                    gtk_window_unmaximize(gtk_window);
                } else {
                    gtk_window_maximize(gtk_window);
                }
            }
            responder.resolve(base::Json(nullptr));
        } else {
            return false;
        }
        return true;
    }

private:
    Host& host_;
};

class WebviewPlugin final : public Plugin {
public:
    explicit WebviewPlugin(Host& host) : host_(host) {}
    [[nodiscard]] std::string name() const override { return "webview"; }

    bool handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) override {
        const auto& c = call.command;
        if (c == "get_all_webviews") {
            base::Json views = base::Json::array();
            for (const auto& window : host_.windows()) {
                views.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
            }
            responder.resolve(base::Json(std::move(views)));
            return true;
        }
        if (c != "webview_position" && c != "webview_size") {
            return false;
        }
        auto label = label_arg(call);
        if (!label) {
            responder.reject(label.error());
            return true;
        }
        auto window = host_.web_window(*label);
        if (!window || window->view() == nullptr) {
            responder.reject("webview not found");
            return true;
        }
        GtkAllocation area{};
        gtk_widget_get_allocation(GTK_WIDGET(window->view()), &area);
        responder.resolve(base::Json(c == "webview_size" ? size_json(area.width, area.height, window->scale())
                                                         : position_json(area.x, area.y, window->scale())));
        return true;
    }

private:
    Host& host_;
};

}  // namespace

std::shared_ptr<Plugin> make_window_plugin(Host& host) { return std::make_shared<WindowPlugin>(host); }
std::shared_ptr<Plugin> make_webview_plugin(Host& host) { return std::make_shared<WebviewPlugin>(host); }

}  // namespace gs::framework::gtk
