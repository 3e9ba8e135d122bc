// The reference for the start-up benchmarks: a bare WebKitGTK window of our
// own, with none of the application, serving a static export from disk under
// the application's scheme at the application's window size, with the start
// probe (probe.hpp) in every page. Its marks go to standard output, one JSON
// text a line; it runs until it is ended. A script file given after the
// export runs at document start too, before the probe; with --automation a
// WebDriver session drives the window (WebKitWebDriver starts it so).
//
//   bare_webkit_window EXPORT_DIR [SCRIPT_FILE] [--automation]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "start/probe.hpp"

namespace {

// Set once by main before the main loop starts and read by file_for, as the request callback is
// registered without user data. Empty means that no folder was given.
std::filesystem::path export_dir;

const char* mime_of(const std::filesystem::path& file) {
    const auto extension = file.extension().string();
    if (extension == ".html")
        return "text/html";
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".css")
        return "text/css";
    if (extension == ".json")
        return "application/json";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".png")
        return "image/png";
    if (extension == ".ico")
        return "image/x-icon";
    if (extension == ".woff2")
        return "font/woff2";
    if (extension == ".txt")
        return "text/plain";
    return "application/octet-stream";
}

// The export's file for a path: itself, or the page of that name (x.html, x/index.html).
std::filesystem::path file_for(std::string path) {
    // A folder address gets its index page: /docs/ becomes /docs/index.html.
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    // The leading slash has to go: joining an absolute path would replace export_dir instead of
    // extending it.
    const auto direct = export_dir / path.substr(1);
    // For /login this tries login, login.html and login/index.html, in that order. Only regular
    // files count, so a folder named login does not hide login.html.
    for (const auto& candidate : {direct, std::filesystem::path(direct.string() + ".html"), direct / "index.html"}) {
        if (std::filesystem::is_regular_file(candidate)) {
            return candidate;
        }
    }
    // An empty path tells on_request that nothing matched.
    return {};
}

void on_request(WebKitURISchemeRequest* request, gpointer /*data*/) {
    const auto file = file_for(webkit_uri_scheme_request_get_path(request));
    std::ifstream in(file, std::ios::binary);
    // Covers both a path with no file and a file that cannot be opened; either way the request is
    // finished with an error, so the page is not left waiting.
    if (file.empty() || !in) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes borrow this string's storage without copying it, so it lives on the heap and is
    // deleted by the free function when the last reference to the bytes goes.
    auto* body = new std::string(std::istreambuf_iterator<char>(in), {});
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference, so the text outlives this one.
    g_bytes_unref(bytes);
    // The length -1 means not stated; WebKit reads until the stream ends.
    webkit_uri_scheme_request_finish(request, stream, -1, mime_of(file));
    g_object_unref(stream);
}

// The value belongs to the result and is not released here, but the text made from it is ours to
// free.
void on_mark(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer /*data*/) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    // Standard output into a pipe is buffered in blocks; without the flush a mark would sit here
    // while the benchmark waits for it.
    std::fflush(stdout);
    g_free(text);
}

// Null until main has built the view, which happens before the main loop can deliver a session's
// request for it.
WebKitWebView* automated_view = nullptr;

// Gives the session the window's existing view instead of opening another, so WebDriver drives the
// page that is being measured.
WebKitWebView* on_automation_view(WebKitAutomationSession* /*session*/, gpointer /*data*/) { return automated_view; }

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer /*data*/) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

// Scripts run in the order they are added, in the top frame only, so frames inside the page send
// no marks of their own. The content manager keeps its own reference to the script.
void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes GTK's own options out of argv, so the loop below sees only ours.
    gtk_init(&argc, &argv);
    bool automation = false;
    std::string extra_script;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Accepted at any position; the other arguments are taken in order, the export first and
        // then the script.
        if (argument == "--automation") {
            automation = true;
        } else if (export_dir.empty()) {
            export_dir = argument;
        } else if (extra_script.empty()) {
            std::ifstream in(argument, std::ios::binary);
            extra_script.assign(std::istreambuf_iterator<char>(in), {});
            // An empty script file is refused just like an unreadable one.
            if (!in || extra_script.empty()) {
                std::fprintf(stderr, "cannot read the script %s\n", argv[i]);
                return 2;
            }
        } else {
            // A third plain argument clears the folder, which leads to the usage message below.
            export_dir.clear();
            break;
        }
    }
    if (export_dir.empty()) {
        std::fprintf(stderr, "usage: %s EXPORT_DIR [SCRIPT_FILE] [--automation]\n", argv[0]);
        return 2;
    }
    // Website data stays in memory, so no start finds a cache left by an earlier one.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, "grooveseek", on_request, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "grooveseek");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "grooveseek");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Added first, so that whatever it sets up is in place when the probe runs.
    if (!extra_script.empty()) {
        add_script(content, extra_script);
    }
    add_script(content, gs::bench::start_probe("(text) => window.webkit.messageHandlers.bench.postMessage(text)"));
    // Connected before the handler is registered, so no message can arrive unheard. The name after
    // the colons has to match the registered one and the one the probe posts to.
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_mark), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // These properties can be set only at construction, hence the generic constructor with a null
    // at the end of the list.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation, nullptr));
    automated_view = view;
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    // Loading comes last, once the scheme, the scripts and the message handler are in place. Only
    // the path is used to find the file, so the host name has no effect on it.
    webkit_web_view_load_uri(view, "grooveseek://localhost/index.html");
    gtk_main();
    return 0;
}
