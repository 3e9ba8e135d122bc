// The built-in "window" and "webview" plugins: read-only queries about the
// windows, answered from the toolkit on the main thread.
#include <algorithm>
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "framework/gtk/host.hpp"
#include "framework/plugin_args.hpp"

namespace gs::framework::gtk {
namespace {

// Multiplies toolkit units by the window or monitor scale, so pages get device pixels: 800 by 600
// at scale 2 becomes 1600 by 1200.
base::Json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

// Same conversion for a point: 100, 50 at scale 2 becomes 200, 100.
base::Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// Accepts null and answers JSON null, so callers can pass a GDK lookup's result straight in
// without checking it. Both rectangles are scaled by the monitor's own factor, not by any
// window's.
base::Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // A factor below 1 would turn every size and position below into zero, hence the floor of 1.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GDK may not know the model, in which case the name is JSON null. The string belongs to the
    // monitor and must not be freed here.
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

// Tests one bit of the GDK state. A window that is not realized has no GdkWindow, so every flag
// reads as false for it.
bool window_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native != nullptr && (gdk_window_get_state(native) & flag) != 0;
}

// What a query about the display reads.
struct DisplayQuery {
    Host& host;
    // May be null; each entry that uses it checks first and falls back to null, an empty array or
    // zero coordinates.
    GdkDisplay* display;
    // Borrowed from the running handle() call, so an answer must not keep it.
    const PluginCall& call;
};

// What a query about one window reads.
struct WindowQuery {
    // Never null: handle() rejects the call before building the query when there is no GtkWindow.
    GtkWindow* window;
    GdkWindow* native;  // null before the window is realized
    GdkDisplay* display;
    // Factor the size and position entries apply to turn toolkit units into device pixels.
    int scale;
};

// A table row whose answer can fail; the error text becomes the rejection. The plain function
// pointer means the lambdas cannot capture, so whatever they need has to travel in the query.
struct DisplayCommand {
    std::string_view name;
    std::expected<base::Json, std::string> (*answer)(const DisplayQuery& query);
};

// A table row without an error path: handle() resolves whatever it returns, so an entry has to
// express "unknown" as a value such as null or zero.
struct WindowCommand {
    std::string_view name;
    base::Json (*answer)(const WindowQuery& query);
};

// Outer rectangle including the window manager's frame, in toolkit units. Before the window is
// realized it stays all zero, so outer_size answers 0 by 0 and outer_position 0, 0 instead of
// failing.
GdkRectangle frame_of(const WindowQuery& q) {
    GdkRectangle frame{};
    if (q.native != nullptr) {
        gdk_window_get_frame_extents(q.native, &frame);
    }
    return frame;
}

// The commands that need no window, matched first.
constexpr std::array kDisplayCommands{
    DisplayCommand{"get_all_windows",
                   [](const DisplayQuery& q) -> std::expected<base::Json, std::string> {
                       // Created as an array explicitly so that having no windows gives [] rather
                       // than null.
                       base::Json labels = base::Json::array();
                       for (const auto& window : q.host.windows()) {
                           labels.push_back(window->label());
                       }
                       return labels;
                   }},
    DisplayCommand{"available_monitors",
                   [](const DisplayQuery& q) -> std::expected<base::Json, std::string> {
                       base::Json monitors = base::Json::array();
                       // The display test sits in the loop condition, so without a display the
                       // loop never runs and the answer is an empty array.
                       for (int i = 0; q.display != nullptr && i < gdk_display_get_n_monitors(q.display); ++i) {
                           monitors.push_back(monitor_json(gdk_display_get_monitor(q.display, i)));
                       }
                       return monitors;
                   }},
    DisplayCommand{"primary_monitor",
                   [](const DisplayQuery& q) -> std::expected<base::Json, std::string> {
                       // GDK may name no primary monitor even when a display exists;
                       // monitor_json() turns that into null as well.
                       return monitor_json(q.display != nullptr ? gdk_display_get_primary_monitor(q.display)
                                                                : nullptr);
                   }},
    DisplayCommand{"monitor_from_point",
                   [](const DisplayQuery& q) -> std::expected<base::Json, std::string> {
                       const auto* x = find_arg(q.call, "x");
                       const auto* y = find_arg(q.call, "y");
                       // Both checks must come before the get<int>() calls below, which convert
                       // without testing the type. This is the only display command that can
                       // reject.
                       if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
                           return std::unexpected(std::string(
                               "invalid args `x` for command `monitor_from_point`: the point needs numbers x and y"));
                       }
                       // For a point outside all monitors GDK picks a nearby one, so null here
                       // does not mean "off screen".
                       return monitor_json(q.display != nullptr ? gdk_display_get_monitor_at_point(
                                                                      q.display, x->get<int>(), y->get<int>())
                                                                : nullptr);
                   }},
    DisplayCommand{"cursor_position",
                   [](const DisplayQuery& q) -> std::expected<base::Json, std::string> {
                       // These zeros are the answer when there is no display or no seat to ask.
                       int x = 0;
                       int y = 0;
                       if (GdkSeat* seat = q.display != nullptr ? gdk_display_get_default_seat(q.display) : nullptr) {
                           gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
                       }
                       return base::Json{{"x", x}, {"y", y}};
                   }},
};

// The commands about the window named by the call's label.
constexpr std::array kWindowCommands{
    WindowCommand{"title",
                  [](const WindowQuery& q) {
                      // GTK returns null for a window whose title was never set; the page gets an
                      // empty string then, so the result is a string in both cases.
                      const char* title = gtk_window_get_title(q.window);
                      return base::Json(std::string(title != nullptr ? title : ""));
                  }},
    WindowCommand{"inner_size",
                  [](const WindowQuery& q) {
                      int w = 0;
                      int h = 0;
                      // The size without the window manager's frame, unlike outer_size, which
                      // reads the frame extents.
                      gtk_window_get_size(q.window, &w, &h);
                      return size_json(w, h, q.scale);
                  }},
    WindowCommand{"outer_size",
                  [](const WindowQuery& q) {
                      const GdkRectangle frame = frame_of(q);
                      return size_json(frame.width, frame.height, q.scale);
                  }},
    WindowCommand{"outer_position",
                  [](const WindowQuery& q) {
                      const GdkRectangle frame = frame_of(q);
                      return position_json(frame.x, frame.y, q.scale);
                  }},
    WindowCommand{"inner_position",
                  [](const WindowQuery& q) {
                      int x = 0;
                      int y = 0;
                      // The origin is where the window's content starts on the screen, and only a
                      // realized window has one; otherwise the answer is 0, 0.
                      if (q.native != nullptr) {
                          gdk_window_get_origin(q.native, &x, &y);
                      }
                      return position_json(x, y, q.scale);
                  }},
    WindowCommand{"scale_factor", [](const WindowQuery& q) { return base::Json(q.scale); }},
    WindowCommand{"current_monitor",
                  [](const WindowQuery& q) {
                      // Both pointers are needed for the lookup, so a window that is not yet
                      // realized answers null.
                      return monitor_json(q.display != nullptr && q.native != nullptr
                                              ? gdk_display_get_monitor_at_window(q.display, q.native)
                                              : nullptr);
                  }},
    WindowCommand{"theme",
                  [](const WindowQuery&) {
                      // Has to be a gboolean, not a bool: g_object_get() writes an int-sized value
                      // through the pointer. The closing nullptr ends its argument list. The
                      // setting belongs to the application, so the answer is the same whichever
                      // window is named.
                      gboolean dark = FALSE;
                      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                      return base::Json(dark ? "dark" : "light");
                  }},
    WindowCommand{"is_fullscreen",
                  [](const WindowQuery& q) { return base::Json(window_state(q.window, GDK_WINDOW_STATE_FULLSCREEN)); }},
    WindowCommand{"is_minimized",
                  [](const WindowQuery& q) { return base::Json(window_state(q.window, GDK_WINDOW_STATE_ICONIFIED)); }},
    WindowCommand{"is_maximized",
                  [](const WindowQuery& q) { return base::Json(gtk_window_is_maximized(q.window) != FALSE); }},
    WindowCommand{"is_focused",
                  [](const WindowQuery& q) { return base::Json(gtk_window_is_active(q.window) != FALSE); }},
    WindowCommand{"is_decorated",
                  [](const WindowQuery& q) { return base::Json(gtk_window_get_decorated(q.window) != FALSE); }},
    WindowCommand{"is_resizable",
                  [](const WindowQuery& q) { return base::Json(gtk_window_get_resizable(q.window) != FALSE); }},
    WindowCommand{"is_maximizable",
                  [](const WindowQuery& q) { return base::Json(gtk_window_get_resizable(q.window) != FALSE); }},
    WindowCommand{"is_minimizable", [](const WindowQuery&) { return base::Json(true); }},
    WindowCommand{"is_closable",
                  [](const WindowQuery& q) { return base::Json(gtk_window_get_deletable(q.window) != FALSE); }},
    WindowCommand{"is_visible",
                  [](const WindowQuery& q) { return base::Json(gtk_widget_is_visible(GTK_WIDGET(q.window)) != FALSE); }},
    WindowCommand{"is_enabled",
                  [](const WindowQuery& q) {
                      return base::Json(gtk_widget_get_sensitive(GTK_WIDGET(q.window)) != FALSE);
                  }},
    WindowCommand{"is_always_on_top",
                  [](const WindowQuery& q) { return base::Json(window_state(q.window, GDK_WINDOW_STATE_ABOVE)); }},
    WindowCommand{"internal_toggle_maximize",
                  [](const WindowQuery& q) {
                      // Unlike its neighbours this entry changes the window. One that cannot be
                      // resized is left alone, yet the call still resolves with null, so the page
                      // cannot tell the two cases apart from the reply.
                      if (gtk_window_get_resizable(q.window) != FALSE) {
                          if (gtk_window_is_maximized(q.window) != FALSE) {
                              gtk_window_unmaximize(q.window);
                          } else {
                              gtk_window_maximize(q.window);
                          }
                      }
                      return base::Json(nullptr);
                  }},
};

// Linear search by exact, case-sensitive name; with duplicates the first row would win. The
// returned pointer refers into the table itself, so the table must outlive it, as the namespace
// constants used here do.
template <class Entry, std::size_t N>
const Entry* find_entry(const std::array<Entry, N>& table, std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const Entry& entry) { return entry.name == name; });
    return it == table.end() ? nullptr : &*it;
}

class WindowPlugin final : public Plugin {
public:
    explicit WindowPlugin(Host& host) : host_(host) {}
    [[nodiscard]] std::string name() const override { return "window"; }

    // Tries the display table, then the label, then the window, and last the window table. A true
    // result means the responder was answered exactly once; false means the name is unknown and
    // the responder was not touched.
    bool handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) override {
        GdkDisplay* display = gdk_display_get_default();
        if (const auto* command = find_entry(kDisplayCommands, call.command)) {
            // The query is a temporary that lives until the answer has been computed, which is
            // enough because the answer is returned by value.
            auto answer = command->answer(DisplayQuery{host_, display, call});
            if (answer) {
                responder.resolve(*answer);
            } else {
                responder.reject(std::move(answer.error()));
            }
            return true;
        }
        // Any other name first needs its window: a bad label or a missing
        // window is the answer whatever the name.
        auto label = label_arg(call);
        if (!label) {
            responder.reject(label.error());
            return true;
        }
        auto window = host_.web_window(*label);
        // A label without a window and a window without a GtkWindow both end up as null here and
        // share one rejection.
        GtkWindow* gtk_window = window ? window->gtk_window() : nullptr;
        if (gtk_window == nullptr) {
            responder.reject("window not found");
            return true;
        }
        const auto* command = find_entry(kWindowCommands, call.command);
        // Reached only with a valid window: an unknown command gives false here, but with a label
        // that matches nothing it has already been rejected as "window not found".
        if (command == nullptr) {
            return false;
        }
        // The GdkWindow is fetched anew for each call, since it exists only while the window is
        // realized.
        responder.resolve(command->answer(
            WindowQuery{gtk_window, gtk_widget_get_window(GTK_WIDGET(gtk_window)), display, window->scale()}));
        return true;
    }

private:
    Host& host_;
};

// Answers for the views inside the windows. Each view goes by its window's label, so the same
// lookup as for windows serves here.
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
        // Unlike in the window plugin, the name is checked before the label, so an unknown command
        // returns false even when its label is bad.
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
        // The allocation places the view within its window, not on the screen, and is in toolkit
        // units until scaled below.
        GtkAllocation area{};
        gtk_widget_get_allocation(GTK_WIDGET(window->view()), &area);
        // Only two names get this far, so anything but webview_size is webview_position.
        responder.resolve(base::Json(c == "webview_size" ? size_json(area.width, area.height, window->scale())
                                                         : position_json(area.x, area.y, window->scale())));
        return true;
    }

private:
    Host& host_;
};

}  // namespace

// The plugin stores a plain reference, so the host must outlive every shared owner of the plugin;
// the same holds for the webview plugin below.
std::shared_ptr<Plugin> make_window_plugin(Host& host) { return std::make_shared<WindowPlugin>(host); }
std::shared_ptr<Plugin> make_webview_plugin(Host& host) { return std::make_shared<WebviewPlugin>(host); }

}  // namespace gs::framework::gtk
