// The GTK/WebKit application: event loop, web context and app scheme,
// windows, the command channel and event delivery.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <libsoup/soup.h>

#include "framework/gtk/application.hpp"

#include "framework/app_info_plugin.hpp"
#include "framework/command_authority.hpp"
#include "framework/gtk/host.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/ipc_message.hpp"
#include "framework/ipc_script.hpp"
#include "framework/opener_plugin.hpp"

namespace gs::framework::gtk {
namespace {

// Events of one drain go to a page in scripts of about this size, so that a
// burst neither waits for one huge script nor pays a call per event.
constexpr std::size_t delivery_script_budget = 512 * 1024;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) { static_cast<Host*>(self)->serve(request); }

WebKitWebView* on_automation_view(WebKitAutomationSession* /*session*/, gpointer self) {
    return static_cast<Host*>(self)->automated_view();
}

// `self` is the raw host pointer that run() gave to the signal; it is passed on so that
// on_automation_view can ask the host for its view.
void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer self) {
    const auto& host = *static_cast<Host*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host.context().config.product_name.c_str());
    const auto& version = host.context().package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    // The session holds its own reference to the info, so the one created above is given up here.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

}  // namespace

// HostLink: every call goes to the host while it lives and is not detached.

std::shared_ptr<Host> HostLink::lock() {
    // The mutex covers just the step from weak to shared pointer, since detach() may reset the
    // same pointer on another thread. The caller then holds the host without the mutex, so a call
    // already under way continues after detach().
    std::lock_guard guard(mutex_);
    return host_.lock();
}

// From here on lock() returns null: register_plugin reports an error, get finds no window, exit
// and emit_to do nothing.
void HostLink::detach() {
    std::lock_guard guard(mutex_);
    host_.reset();
}

std::expected<void, std::string> HostLink::register_plugin(std::shared_ptr<Plugin> plugin) {
    if (auto host = lock()) {
        return host->register_plugin(std::move(plugin));
    }
    return std::unexpected(std::string("the application is not running"));
}

void HostLink::exit(int code) {
    if (auto host = lock()) {
        host->exit(code);
    }
}

std::shared_ptr<Window> HostLink::get(std::string_view label) {
    auto host = lock();
    return host ? host->get(label) : nullptr;
}

void HostLink::emit(std::string_view event, std::string payload_json) {
    emit_to(std::nullopt, event, std::move(payload_json));
}

void HostLink::emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json) {
    if (auto host = lock()) {
        host->emit_to(std::move(webview), event, std::move(payload_json));
    }
}

// Host

Host::Host(const Builder& builder, Context context, RunOptions options)
    : context_(std::move(context)), options_(options), builder_plugins_(builder.plugins()), setup_(builder.setup_hook()),
      handler_(builder.handler()), services_(std::make_shared<AppServices>()) {
    // The links for events, windows and the running application are set in run(): they need
    // weak_from_this(), which is empty until a shared pointer owns the host.
    services_->state = builder.state();
    services_->paths = std::make_shared<PathResolver>(context_.config.identifier);
    app_ = AppHandle(services_);
    origins_.origins.emplace_back(app_origin);
    if (context_.development && context_.config.build.dev_url) {
        if (auto origin = origin_of(
                context_.config.build.dev_url->scheme + "://" + context_.config.build.dev_url->host +
                (context_.config.build.dev_url->port >= 0 ? ":" + std::to_string(context_.config.build.dev_url->port)
                                                          : std::string()))) {
            origins_.origins.push_back(*origin);
        }
    }
    const auto& security = context_.config.security;
    // A development build without a dev_csp uses the production policy, and other builds ignore a
    // dev_csp.
    const std::string policy = context_.development && security.dev_csp ? *security.dev_csp : security.csp;
    server_ = std::make_unique<AssetServer>(context_.assets, policy);
}

// Both pointers are still null if run() returned before creating them.
Host::~Host() {
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
}

// Sets up the toolkit, plugins and web context, runs the loop until something quits it, then takes
// the windows down. The result is the exit code, or an error if start-up failed before or inside
// the loop.
std::expected<int, std::string> Host::run() {
    // gtk_init() would end the process when there is no display; the checking variant lets the
    // caller report it.
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected("cannot open the display" +
                               (display != nullptr ? " `" + std::string(display) + "`" : std::string()));
    }
    if (!context_.assets) {
        return std::unexpected(std::string("the context has no pages to serve"));
    }
    // The link refers to the host weakly, so the services and the event plugin can own the link
    // without keeping the host alive in a cycle.
    auto link = std::make_shared<HostLink>(weak_from_this());
    link_ = link;
    services_->events = link;
    services_->windows = link;
    services_->running = link;

    // The built-in plugins are added before the builder's. plugin_named() returns the first match,
    // so they keep their names if a builder plugin uses the same one.
    plugins_.push_back(std::make_shared<EventPlugin>(listeners_, link));
    plugins_.push_back(std::make_shared<AppInfoPlugin>(context_.package, context_.config.identifier));
    plugins_.push_back(make_window_plugin(*this));
    plugins_.push_back(make_webview_plugin(*this));

    // Page data (local storage above all) lives under the data directory and
    // survives restarts; without one it lives only as long as the process.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_.local_data_dir()) {
        const auto base = *dir / "webview";
        // The path temporaries live until the end of this call, which is long enough because the
        // properties copy their strings.
        data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                               (base / "cache").c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The scheme must be known before start() loads the first page. The callback gets the host as
    // a raw pointer, so the host has to outlive any request.
    webkit_web_context_register_uri_scheme(web_context_, std::string(app_scheme).c_str(), on_scheme_request, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // Registered as secure, the scheme's pages are not treated like plain http content; registered
    // for CORS, the scheme can be the target of cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    loop_ = g_main_loop_new(nullptr, FALSE);
    main_loop_started();
    // start() has to run inside the loop: it may call g_main_loop_quit(), and a quit before
    // g_main_loop_run() would be lost, because running sets the flag again.
    post([self = shared_from_this()] { self->start(); });
    g_main_loop_run(loop_);
    main_loop_ended();
    // Detached before the windows are destroyed, so that no new call from another thread reaches a
    // host that is shutting down.
    link_->detach();

    // windows() returns a copy, so window_destroyed() can erase entries from the map during this
    // walk.
    for (const auto& window : windows()) {
        window->destroy();
    }
    // Let the destroyed windows finish; bounded, since the web views may keep
    // scheduling work of their own.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE) != FALSE; ++i) {
    }
    // A start-up failure takes precedence over any exit code.
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return exit_code_;
}

// First work inside the loop: initialize the builder's plugins, open the configured windows, then
// call the set-up hook. A failure is stored in failure_ and quits the loop, and run() returns it
// after the teardown.
void Host::start() {
    for (const auto& plugin : builder_plugins_) {
        const auto& settings = context_.config.plugins;
        // Settings that are not a JSON object are treated as having no entries; a plugin without
        // an entry gets a default-constructed value.
        const auto entry = settings.is_object() ? settings.find(plugin->name()) : settings.end();
        auto ready = plugin->initialize(app_, settings.is_object() && entry != settings.end() ? *entry : base::Json());
        if (!ready) {
            failure_ = "the plugin `" + plugin->name() + "` failed to start: " + ready.error();
            g_main_loop_quit(loop_);
            return;
        }
        // Added only after initialize() succeeded, so plugin_named() does not find a plugin that
        // is not ready.
        plugins_.push_back(plugin);
    }

    // The scripts are collected once, with the IPC script ahead of those from plugins. A plugin
    // registered later, for instance by the set-up hook, adds none to these windows.
    std::vector<std::string> scripts{std::string(ipc_page_script())};
    for (const auto& plugin : plugins_) {
        auto more = plugin->page_scripts();
        scripts.insert(scripts.end(), more.begin(), more.end());
    }
    for (const auto& config : context_.config.windows) {
        auto window = std::make_shared<WebWindow>(*this, config, web_context_, context_.default_window_icon, scripts,
                                                  options_.automation);
        {
            std::lock_guard lock(windows_mutex_);
            // The window is entered before it loads, so that a lookup by label succeeds for
            // whatever its page triggers. The lock is needed because HostLink::get() may read the
            // map from another thread.
            windows_.insert_or_assign(config.label, window);
        }
        window->load(page_url(config));
        if (config.visible) {
            window->show();
        }
    }

    // The hook runs last and therefore finds the configured windows in place. An exception is
    // turned into an ordinary error and takes the same way out.
    if (setup_) {
        std::expected<void, std::string> ready;
        try {
            ready = setup_(app_);
        } catch (...) {
            ready = std::unexpected(std::string("the set-up hook failed unexpectedly"));
        }
        if (!ready) {
            failure_ = "the set-up hook failed: " + ready.error();
            g_main_loop_quit(loop_);
        }
    }
}

std::string Host::page_url(const WindowConfig& config) const {
    if (context_.development && context_.config.build.dev_url) {
        const auto& dev = *context_.config.build.dev_url;
        std::string base = dev.scheme + "://" + dev.host + (dev.port >= 0 ? ":" + std::to_string(dev.port) : "");
        // The development server serves its start page at the root.
        return base + "/" + (config.url == "index.html" ? std::string() : config.url);
    }
    return std::string(app_origin) + "/" + config.url;
}

std::expected<void, std::string> Host::register_plugin(std::shared_ptr<Plugin> plugin) {
    if (!plugin) {
        return std::unexpected(std::string("no plugin given"));
    }
    // The plugin list has no lock of its own, so the check, the initialization and the insertion
    // run together on the main thread. The last argument is the result when the main loop cannot
    // take the call.
    return call_on_main<std::expected<void, std::string>>(
        [this, plugin]() -> std::expected<void, std::string> {
            // Unlike the builder's plugins in start(), these are refused when the name is taken,
            // built-in names included.
            if (plugin_named(plugin->name())) {
                return std::unexpected("the plugin `" + plugin->name() + "` is already registered");
            }
            const auto& settings = context_.config.plugins;
            const auto entry = settings.is_object() ? settings.find(plugin->name()) : settings.end();
            if (auto ready =
                    plugin->initialize(app_, settings.is_object() && entry != settings.end() ? *entry : base::Json());
                !ready) {
                return std::unexpected(ready.error());
            }
            plugins_.push_back(plugin);
            return {};
        },
        std::unexpected(std::string("the application is not running")));
}

void Host::exit(int code) {
    // Posted so that exit_code_ and the loop are touched on the main thread only; the captured
    // shared pointer keeps the host alive until then.
    post([self = shared_from_this(), code] {
        self->exit_code_ = code;
        if (self->loop_ != nullptr) {
            g_main_loop_quit(self->loop_);
        }
    });
}

std::shared_ptr<Window> Host::get(std::string_view label) { return web_window(label); }

// The shared pointer is copied under the lock, so the window object stays valid for the caller
// even if it leaves the map right afterwards.
std::shared_ptr<WebWindow> Host::web_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Automation drives the first configured window; the result is null when none is configured or
// that window is gone.
WebKitWebView* Host::automated_view() const {
    if (context_.config.windows.empty()) {
        return nullptr;
    }
    auto window = web_window(context_.config.windows.front().label);
    return window ? window->view() : nullptr;
}

std::vector<std::shared_ptr<WebWindow>> Host::windows() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<WebWindow>> all;
    for (const auto& [label, window] : windows_) {
        all.push_back(window);
    }
    return all;
}

std::shared_ptr<Plugin> Host::plugin_named(std::string_view name) const {
    auto it = std::ranges::find_if(plugins_, [&](const auto& p) { return p->name() == name; });
    return it == plugins_.end() ? nullptr : *it;
}

// Routes one message from a page. It must parse, come from an own page and, for a plugin command,
// pass the authority check before any plugin or handler sees it. Each refusal is sent through the
// responder, so the page's call does not stay pending.
void Host::dispatch(const WebWindow& window, std::string_view message, bool own_page,
                    const CommandResponder& responder) {
    auto request = parse_ipc_request(message);
    if (!request) {
        responder.reject(request.error());
        return;
    }
    if (!own_page) {
        responder.reject("Command " + request->cmd + " is refused: only the application's own pages may call commands");
        return;
    }
    try {
        // Plugin commands end in this block: they never fall through to the application's handler,
        // even if no plugin takes them.
        if (auto name = split_plugin_command(request->cmd)) {
            if (auto allowed = context_.authority.check(name->plugin, name->command, window.label(), own_page);
                !allowed) {
                responder.reject(allowed.error());
                return;
            }
            // The plugin receives its scope with the call and can use it to narrow what the
            // arguments may refer to.
            PluginCall call{name->command, std::move(request->args), window.label(),
                            context_.authority.scope(name->plugin)};
            auto plugin = plugin_named(name->plugin);
            if (!plugin || !plugin->handle(app_, call, responder)) {
                responder.reject("Command " + request->cmd + " is not available here");
            }
            return;
        }
        CommandCall call{request->cmd, std::move(request->args), request->raw, window.label()};
        // False from the handler means that it does not know the command and has not answered.
        if (!handler_ || !handler_(app_, std::move(call), responder)) {
            responder.reject(command_not_found(request->cmd));
        }
    } catch (...) {
        responder.reject("Command " + request->cmd + " failed unexpectedly");
    }
}

void Host::open_externally(const std::string& url) {
    // Nothing happens unless an OpenerPlugin is registered under this name. The scope is the one
    // that its commands get, so links and commands follow the same limits.
    auto opener = std::dynamic_pointer_cast<OpenerPlugin>(plugin_named("opener"));
    if (opener) {
        (void)opener->open_in_scope(url, context_.authority.scope("opener"));
    }
}

void Host::page_committed(const WebWindow& window) {
    // The new document starts without subscriptions: the stored handler ids belong to callbacks of
    // the page before it.
    listeners_->forget_webview(window.label());
    page_gone(window);
}

void Host::page_gone(const WebWindow& window) {
    // The loop walks a copy because a plugin may register another one from its callback, and
    // growing plugins_ would invalidate the iterators.
    for (const auto& plugin : std::vector(plugins_)) {
        plugin->on_page_gone(app_, window.label());
    }
}

void Host::page_loaded(const WebWindow& window, const std::string& url) {
    for (const auto& plugin : std::vector(plugins_)) {
        plugin->on_page_load(app_, window.label(), url);
    }
}

// Removes a window's traces in order: its subscriptions, the plugins' state for its page, then its
// map entry. Losing the last window ends the application.
void Host::window_destroyed(const WebWindow& window) {
    listeners_->forget_webview(window.label());
    page_gone(window);
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        windows_.erase(window.label());
        last = windows_.empty();
    }
    // During the teardown in run() the loop has already ended, so there is nothing left to quit.
    if (last && loop_ != nullptr && main_loop_running()) {
        g_main_loop_quit(loop_);
    }
}

// Queues an event from any thread; delivery happens later in drain_events() on the main thread.
void Host::emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json) {
    // The payload becomes script text in the page: anything but JSON is dropped.
    if (!base::Json::accept(payload_json)) {
        return;
    }
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back({std::move(webview), std::string(event), std::move(payload_json)});
        // One posted drain takes everything queued before it runs: three quick emits post once and
        // are delivered as a batch of three. The flag is guarded by the same mutex as the queue,
        // so no event is left without a drain.
        if (drain_posted_) {
            return;
        }
        drain_posted_ = true;
    }
    post([self = shared_from_this()] { self->drain_events(); });
}

// Delivers the queued events, grouped by page so that a burst costs few script calls. Each page
// gets its events in the order in which they were queued.
void Host::drain_events() {
    std::deque<QueuedEvent> batch;
    {
        std::lock_guard lock(events_mutex_);
        // Swapping keeps the lock short. The flag is cleared in the same step, so an event emitted
        // from now on posts a new drain.
        batch.swap(events_);
        drain_posted_ = false;
    }
    struct PageBatch {
        std::vector<EventDelivery> deliveries;
        std::size_t size = 0;
    };
    // The deliveries hold views into the strings of `batch`, which must therefore stay alive and
    // unchanged until the last flush.
    std::map<std::string, PageBatch> pages;
    auto flush = [this](const std::string& label, PageBatch& page) {
        if (page.deliveries.empty()) {
            return;
        }
        // A page whose window has gone loses its deliveries; the batch is cleared in either case.
        if (auto window = web_window(label)) {
            window->evaluate(event_delivery_script(page.deliveries));
        }
        page.deliveries.clear();
        page.size = 0;
    };
    for (const auto& queued : batch) {
        std::map<std::string, EventDelivery> targets;
        // Listeners are looked up now, not at the emit, so a subscription made in between still
        // receives the event.
        for (const auto& listener : listeners_->of(queued.event)) {
            if (queued.webview && *queued.webview != listener.webview) {
                continue;
            }
            // Several listeners in one page share a delivery, so the payload is written into the
            // script once.
            auto& delivery = targets[listener.webview];
            delivery.event = queued.event;
            delivery.payload_json = queued.payload;
            delivery.targets.emplace_back(listener.handler, listener.id);
        }
        for (auto& [label, delivery] : targets) {
            auto& page = pages[label];
            // Each event counts its payload plus 32. With payloads of 1000 bytes that is 1032
            // each, and the 509th event brings the sum to 525288, past the budget of 524288, and
            // triggers the flush.
            page.size += queued.payload.size() + 32;
            page.deliveries.push_back(std::move(delivery));
            if (page.size >= delivery_script_budget) {
                flush(label, page);
            }
        }
    }
    // Sends what stayed below the budget; pages flushed just before are empty and are skipped.
    for (auto& [label, page] : pages) {
        flush(label, page);
    }
}

// Answers a request for the app scheme. The asset server decides status, type and headers for own
// addresses; others get an empty 404.
void Host::serve(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetRequest asset{method != nullptr ? method : "GET", webkit_uri_scheme_request_get_path(request)};
    AssetResponse response;
    if (uri == nullptr || !origins_.is_own_page(uri)) {
        response.status = 404;
        response.reason = "Not Found";
        response.mime = "text/plain";
    } else {
        response = server_->respond(asset);
    }
    // g_bytes_new copies the body, so the stream does not depend on `response`, which ends with
    // this function.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), response.reason.c_str());
    webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type again as a header: pages read it from fetch() responses.
    soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The answer takes over the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

namespace {

// The host owns toolkit objects, which may only be freed on the main thread.
// Other threads hold it only for the length of one call through the detached
// link, and posted work until it runs here: wait for both, running that work.
void release_on_main_thread(std::shared_ptr<gtk::Host> host) {
    using namespace std::chrono_literals;
    // The wait is limited so that an owner that never lets go cannot keep the program from ending.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (host.use_count() > 1 && std::chrono::steady_clock::now() < until) {
        // The call does not block; when no work was ready, a short sleep avoids spinning while
        // another thread finishes.
        if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
            std::this_thread::sleep_for(1ms);
        }
    }
    if (host.use_count() > 1) {
        // Still held elsewhere: keep it alive for good rather than let
        // another thread free toolkit objects.
        (void)new std::shared_ptr<gtk::Host>(std::move(host));
    }
}

}  // namespace

std::expected<int, std::string> run(const Builder& builder, Context context, RunOptions options) {
    // The host has to be owned by a shared pointer before run(), which relies on weak_from_this()
    // and shared_from_this().
    auto host = std::make_shared<gtk::Host>(builder, std::move(context), options);
    auto result = host->run();
    // The result is already a separate value, so the host can be released before it is returned.
    release_on_main_thread(std::move(host));
    return result;
}

}  // namespace gs::framework::gtk
