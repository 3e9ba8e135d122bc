#pragma once
// Internals of the GTK/WebKit window layer (not part of its interface).
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_builder.hpp"
#include "framework/asset_server.hpp"
#include "framework/gtk/application.hpp"
#include "framework/event_listeners.hpp"
#include "framework/event_plugin.hpp"
#include "framework/navigation_rule.hpp"
#include "framework/window.hpp"

namespace gs::framework::gtk {

// The app's own scheme and host: pages are grooveseek://localhost/<path>.
inline constexpr std::string_view app_scheme = "grooveseek";
inline constexpr std::string_view app_origin = "grooveseek://localhost";

class Host;

// One window with its web view.
class WebWindow final : public Window {
public:
    WebWindow(Host& host, const WindowConfig& config, WebKitWebContext* context, const Icon& icon,
              const std::vector<std::string>& scripts, bool automated);
    ~WebWindow() override;

    [[nodiscard]] std::string label() const override { return label_; }
    std::expected<void, std::string> set_title(const std::string& title) override;
    [[nodiscard]] std::expected<std::string, std::string> title() override;
    [[nodiscard]] std::expected<PhysicalSize, std::string> inner_size() override;
    std::expected<void, std::string> set_inner_size(PhysicalSize size) override;

    // Main thread only; null once the window is gone.
    [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
    [[nodiscard]] WebKitWebView* view() const { return view_; }
    [[nodiscard]] int scale() const;
    void show();
    void load(const std::string& url);
    void evaluate(const std::string& script);
    void destroy();

private:
    // The window and the view show `color` until the page paints.
    void paint_background(const RgbColor& color);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

    Host& host_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
};

// The application's services (events, windows, plugins, exit) as tasks and
// commands reach them. Tasks may outlive the loop: the link then answers
// nothing and drops what it is given.
class HostLink final : public RunningApplication, public Windows, public EventSink, public EventHub {
public:
    explicit HostLink(std::weak_ptr<Host> host) : host_(std::move(host)) {}
    std::expected<void, std::string> register_plugin(std::shared_ptr<Plugin> plugin) override;
    void exit(int code) override;
    [[nodiscard]] std::shared_ptr<Window> get(std::string_view label) override;
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json) override;

    // After this no call reaches the host, so no other thread can take a new
    // hold of it.
    void detach();

private:
    [[nodiscard]] std::shared_ptr<Host> lock();

    std::mutex mutex_;
    std::weak_ptr<Host> host_;
};

class Host final : public std::enable_shared_from_this<Host> {
public:
    Host(const Builder& builder, Context context, RunOptions options);
    ~Host();

    std::expected<int, std::string> run();

    // From any thread.
    std::expected<void, std::string> register_plugin(std::shared_ptr<Plugin> plugin);
    void exit(int code);
    [[nodiscard]] std::shared_ptr<Window> get(std::string_view label);
    void emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json);

    // Main thread, from the windows.
    [[nodiscard]] const AppHandle& app() const { return app_; }
    [[nodiscard]] const Context& context() const { return context_; }
    [[nodiscard]] const PageOrigins& origins() const { return origins_; }
    [[nodiscard]] std::vector<std::shared_ptr<WebWindow>> windows() const;
    [[nodiscard]] std::shared_ptr<WebWindow> web_window(std::string_view label) const;
    void dispatch(const WebWindow& window, std::string_view message, bool own_page, const CommandResponder& responder);
    // Hands an address that the view may not show to the URL opener, when it allows it.
    void open_externally(const std::string& url);
    void page_committed(const WebWindow& window);
    void page_loaded(const WebWindow& window, const std::string& url);
    void window_destroyed(const WebWindow& window);
    void serve(WebKitURISchemeRequest* request);
    // The view an automation session drives: the main window's.
    [[nodiscard]] WebKitWebView* automated_view() const;

private:
    struct QueuedEvent {
        std::optional<std::string> webview;
        std::string event;
        std::string payload;
    };
    void start();
    void drain_events();
    // Tells the plugins that the window's page went away.
    void page_gone(const WebWindow& window);
    [[nodiscard]] std::shared_ptr<Plugin> plugin_named(std::string_view name) const;
    [[nodiscard]] std::string page_url(const WindowConfig& config) const;

    Context context_;
    RunOptions options_;
    std::vector<std::shared_ptr<Plugin>> builder_plugins_;
    std::vector<std::shared_ptr<Plugin>> plugins_;  // main thread
    SetupHook setup_;
    CommandHandler handler_;
    std::shared_ptr<AppServices> services_;
    AppHandle app_;
    PageOrigins origins_;
    std::unique_ptr<AssetServer> server_;
    std::shared_ptr<EventListeners> listeners_ = std::make_shared<EventListeners>();

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

    std::mutex events_mutex_;
    std::deque<QueuedEvent> events_;
    bool drain_posted_ = false;

    WebKitWebContext* web_context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::shared_ptr<HostLink> link_;
    int exit_code_ = 0;
    std::optional<std::string> failure_;
};

// The built-in window and web-view queries.
[[nodiscard]] std::shared_ptr<Plugin> make_window_plugin(Host& host);
[[nodiscard]] std::shared_ptr<Plugin> make_webview_plugin(Host& host);

}  // namespace gs::framework::gtk
