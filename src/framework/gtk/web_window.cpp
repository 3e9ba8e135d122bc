// A window of the app with its web view: size and title on the main thread,
// command messages, navigation decisions and page loads.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "framework/gtk/host.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/ipc_message.hpp"
#include "framework/ipc_script.hpp"
#include "framework/window_fit.hpp"

namespace gs::framework::gtk {
namespace {

// Shared by both ways a window call can fail, so callers see one message whether the window or the
// loop went first.
constexpr std::string_view window_gone = "the window is closed";

// One page call waiting for its answer. The toolkit objects are touched only
// on the main thread; an answer that never comes rejects the call when the
// last responder goes away, so no page promise hangs.
class PendingReply {
public:
    // Both objects are only borrowed during the signal, while the answer may come long after the
    // handler has returned, so each gets a reference of its own. The context is kept because the
    // answer string must be created in it.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // The handles go with the task, which drops them on the main thread.
        auto release = [reply = reply_.release(), context = context_.release(), answered = answered_] {
            // Adopted first, so the references are dropped at the end of the task, after the error
            // reply has used them.
            const g_object_ptr<JSCContext> held_context(context);
            const ReplyPtr held_reply(reply);
            if (!answered) {
                webkit_script_message_reply_return_error_message(reply, "the command ended without an answer");
            }
        };
        if (on_main_thread()) {
            release();
        } else if (main_loop_running()) {
            post(release);
        }
    }

    void answer(const std::string& text) {
        // The first answer wins and later ones are ignored, as a script message takes a single
        // reply. The flag needs no lock because every caller brings this to the main thread.
        if (answered_) {
            return;
        }
        answered_ = true;
        const g_object_ptr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

private:
    using ReplyPtr = g_object_ptr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
    ReplyPtr reply_;
    g_object_ptr<JSCContext> context_;
    bool answered_ = false;
};

// The usable part of the monitor a new window opens on: the primary one,
// else the first; none when the display names no monitor.
std::optional<LogicalSize> opening_work_area(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (display == nullptr) {
        return std::nullopt;
    }
    // Monitors belong to the display, so nothing here is unreferenced.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // The work area leaves out panels and docks: a 1920 by 1080 monitor with a 40 pixel panel at
    // the top gives 1920 by 1040. Negative values become 0 before the cast, which would otherwise
    // turn them into huge unsigned sizes.
    return LogicalSize{static_cast<std::uint32_t>(std::max(0, area.width)),
                       static_cast<std::uint32_t>(std::max(0, area.height))};
}

// Runs `task` with the toolkit window on the main thread; "the window is
// closed" once the window is gone or the loop has ended.
template <class T>
std::expected<T, std::string> with_open_window(const WebWindow& window,
                                               std::function<std::expected<T, std::string>(GtkWindow*)> task) {
    return call_on_main<std::expected<T, std::string>>(
        [&window, task = std::move(task)]() -> std::expected<T, std::string> {
            // Looked up inside the task and not by the caller, since the window can be destroyed
            // between posting and running. On the main thread the pointer cannot change while the
            // task uses it.
            GtkWindow* open = window.gtk_window();
            if (open == nullptr) {
                return std::unexpected(std::string(window_gone));
            }
            return task(open);
        },
        std::unexpected(std::string(window_gone)));
}

// Takes ownership of a GLib string: copies it, then frees it with g_free. Null gives an empty
// string.
std::string take_string(char* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

}  // namespace

WebWindow::WebWindow(Host& host, const WindowConfig& config, WebKitWebContext* context, const Icon& icon,
                     const std::vector<std::string>& scripts, bool automated)
    : host_(host), label_(config.label) {
    // The content manager, with its scripts and message handler, is complete before the view
    // exists, because the view takes it as a construction property and the first page must already
    // find them.
    content_.reset(webkit_user_content_manager_new());
    for (const auto& source : scripts) {
        // Runs in the top frame only and before the page's own scripts. The manager keeps its own
        // reference, so this handle may go at the end of each round.
        const g_object_ptr<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content_.get(), script.get());
    }
    const std::string signal = "script-message-with-reply-received::" + std::string(ipc_handler_name);
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // signal detail must carry the same name as the registration below.
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), std::string(ipc_handler_name).c_str(), nullptr);

    const g_object_ptr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // window.open always reaches on_create, which hands outside addresses to
    // the URL opener (as open_url would) and never opens a second view.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);

    // The context, the content manager and the automation flag can only be set while the view is
    // constructed, hence g_object_new with properties. The view starts with a floating reference,
    // which the window takes over in gtk_container_add; view_ owns nothing.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         automated ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    // A screen smaller than the configured size would leave part of the
    // window off-screen where no window manager moves it.
    const LogicalSize size = first_window_size(config.size, config.min_size, opening_work_area(window_));
    gtk_window_set_default_size(window_, static_cast<int>(size.width), static_cast<int>(size.height));
    gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    gtk_window_set_accept_focus(window_, config.focus ? TRUE : FALSE);
    // The hints mask tells GTK which geometry fields count, so with only a minimum configured the
    // zeroed maximum is ignored and does not limit the window to 0 by 0.
    if (config.min_size || config.max_size) {
        GdkGeometry geometry{};
        int hints = 0;
        if (config.min_size) {
            geometry.min_width = static_cast<int>(config.min_size->width);
            geometry.min_height = static_cast<int>(config.min_size->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_size) {
            geometry.max_width = static_cast<int>(config.max_size->width);
            geometry.max_height = static_cast<int>(config.max_size->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    // The pixbuf reads rows of width * 4 bytes without knowing the buffer's length, so the size
    // must match exactly: 32 by 32 pixels need 4096 bytes in rows of 128. The product is computed
    // in size_t to keep it from wrapping at 32 bits. An image that does not match leaves the
    // window without an icon of its own.
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
        // The pixels are built into the program and outlive the image.
        icon_.reset(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                             TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
                                             static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(window_, icon_.get());
    }
    if (config.background) {
        paint_background(*config.background);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // GTK itself holds the toplevel until it is destroyed, so window_ is a borrowed pointer too,
    // and this signal is what tells us to forget it.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void WebWindow::paint_background(const RgbColor& color) {
    // GDK wants channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2; alpha is fixed at
    // opaque.
    const GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &rgba);
    // The window's own, for the frames before the view first draws.
    char rule[64];
    // With two hex digits per channel the rule takes 37 characters and its terminator, well within
    // the buffer. Red 26, green 43, blue 60 gives #1a2b3c.
    std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", color.red, color.green, color.blue);
    const g_object_ptr<GtkCssProvider> provider(gtk_css_provider_new());
    // The style context takes its own reference to the provider, so the local handle can go.
    if (gtk_css_provider_load_from_data(provider.get(), rule, -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

WebWindow::~WebWindow() {
    // on_main_thread also answers false once the loop has ended, so a window destroyed after that
    // takes this branch even on the thread that ran the loop.
    if (!on_main_thread()) {
        // Toolkit objects are dropped on the main thread only; elsewhere they stay.
        (void)icon_.release();
        (void)content_.release();
    } else if (content_) {
        // Reached only when on_destroy has not run, since that clears content_. The view may still
        // hold the manager, whose handler would then be called with a dead pointer.
        g_signal_handlers_disconnect_by_data(content_.get(), this);
    }
}

void WebWindow::show() {
    if (window_ != nullptr) {
        gtk_widget_show_all(GTK_WIDGET(window_));
    }
}

void WebWindow::load(const std::string& url) {
    if (view_ != nullptr) {
        webkit_web_view_load_uri(view_, url.c_str());
    }
}

void WebWindow::evaluate(const std::string& script) {
    if (view_ != nullptr) {
        // The length is passed, so the script need not end at a null byte. Without a callback,
        // neither the script's result nor an exception it throws comes back here.
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

void WebWindow::destroy() {
    if (window_ != nullptr) {
        // Emits "destroy" synchronously: on_destroy has cleared window_ and view_ by the time this
        // returns, so a second call does nothing.
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

int WebWindow::scale() const {
    // At least 1, also for a window that is gone, so set_inner_size can divide by it.
    return window_ != nullptr ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

std::expected<void, std::string> WebWindow::set_title(const std::string& title) {
    // The title is captured by value because call_on_main can give up waiting while the task is
    // still queued.
    return with_open_window<void>(*this, [title](GtkWindow* window) -> std::expected<void, std::string> {
        gtk_window_set_title(window, title.c_str());
        return {};
    });
}

std::expected<std::string, std::string> WebWindow::title() {
    return with_open_window<std::string>(*this, [](GtkWindow* window) -> std::expected<std::string, std::string> {
        const char* title = gtk_window_get_title(window);
        return std::string(title != nullptr ? title : "");
    });
}

std::expected<PhysicalSize, std::string> WebWindow::inner_size() {
    return with_open_window<PhysicalSize>(*this, [this](GtkWindow* window) -> std::expected<PhysicalSize, std::string> {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        const int s = scale();
        // GTK measures in logical pixels and callers in physical ones: 800 by 600 at scale 2 is
        // answered as 1600 by 1200.
        return PhysicalSize{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
    });
}

std::expected<void, std::string> WebWindow::set_inner_size(PhysicalSize size) {
    return with_open_window<void>(*this, [this, size](GtkWindow* window) -> std::expected<void, std::string> {
        const int s = scale();
        // The window system keeps the size within the minimum given at creation.
        gtk_window_resize(window, std::max(1, static_cast<int>(size.width) / s),
                          std::max(1, static_cast<int>(size.height) / s));
        return {};
    });
}

void WebWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // The view can hold the content manager a little longer than this handle does, so the message
    // handler is disconnected before the reference is dropped.
    g_signal_handlers_disconnect_by_data(window->content_.get(), window);
    window->content_.reset();
    window->view_ = nullptr;
    window->window_ = nullptr;
    // Called last, when the pointers are already null, so whatever the host does in response finds
    // this window closed.
    window->host_.window_destroyed(*window);
}

gboolean WebWindow::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // The responder's closure shares this object, and so does a posted answer. When the last copy
    // goes unanswered, the destructor rejects the page's promise.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Commands may answer from any thread. The text is built on the answering thread, and only the
    // toolkit call moves to the main loop.
    CommandResponder responder([pending](bool ok, std::string answer) {
        auto text = ipc_reply(ok, answer);
        if (on_main_thread()) {
            pending->answer(text);
        } else {
            post([pending, text = std::move(text)] { pending->answer(text); });
        }
    });
    if (!jsc_value_is_string(value)) {
        responder.reject("invalid command message: it is not text");
        // TRUE says the message is handled and the reply will be given through the reference we
        // hold, now or later.
        return TRUE;
    }
    const std::string message = take_string(jsc_value_to_string(value));
    // A message carries no frame or origin; foreign frames never load (see
    // on_decide_policy), and the view itself must show one of our pages.
    const char* uri = window->view_ != nullptr ? webkit_web_view_get_uri(window->view_) : nullptr;
    // Judged when the message arrives, from the address the view shows then; a view without an
    // address does not count as our page.
    const bool own_page = uri != nullptr && window->host_.origins().is_own_page(uri);
    window->host_.dispatch(*window, message, own_page, responder);
    return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: the default
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    // A request for a new window counts as the user's act like a clicked link does; reloads, form
    // submissions and script navigations do not.
    const bool user_link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto verdict = decide_navigation(url, user_link, window->host_.origins());
    // No second window ever opens: a new-window request is refused even for our own pages.
    if (verdict == NavigationVerdict::load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Every navigation not loaded above is cancelled explicitly, so WebKit's default cannot load
    // it. A clicked outside link judged open_externally thus leaves the current page in place
    // while the URL opener gets the address.
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::open_externally) {
        window->host_.open_externally(url);
    }
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && decide_navigation(uri, true, window->host_.origins()) == NavigationVerdict::open_externally) {
        window->host_.open_externally(uri);
    }
    // Null tells WebKit that no view was made, so the page's window.open gets no window.
    return nullptr;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // From the commit on, the view belongs to the new document, so the host hears of the change
    // before the new page has finished loading.
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->host_.page_committed(*window);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        window->host_.page_loaded(*window, uri != nullptr ? uri : "");
    }
}

void WebWindow::on_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason /*reason*/,
                                      gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->host_.page_committed(*window);  // the page and its subscriptions are gone
}

}  // namespace gs::framework::gtk
