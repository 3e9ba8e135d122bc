/*
 * Starts the desktop application and turns its outcome into the process exit status. The builder,
 * with its plugins, managed state and command handler, is prepared first; the context is then
 * built on a separate thread whose stack size the caller picks, adjusted for test services, and
 * moved into the GTK run loop together with the builder. A failure at either stage is printed to
 * stderr and ends the process with status 101.
 */
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "base/os_error.hpp"
#include "bridge/command_bridge.hpp"
#include "bridge/page_runs.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "framework/gtk/application.hpp"
#include "framework/gtk/desktop.hpp"
#include "pages/embedded_pages.hpp"
#include "search/search_registry.hpp"
#include "secrets/secret_service.hpp"
#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/setup_application.hpp"

namespace gs {
namespace {

constexpr int start_failure_status = 101;

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Quick exit: nothing of the half-started application should run its
    // clean-up while the process ends.
    std::_Exit(start_failure_status);
}

// Shared between the creating thread and the new one without a lock: the creator reads `result`
// only after the join.
struct ContextJob {
    std::function<std::expected<framework::Context, std::string>()> build;
    std::optional<std::expected<framework::Context, std::string>> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Named from inside: naming it from the creator would race with its start.
    pthread_setname_np(pthread_self(), "gs-context");
    // An exception leaving a thread's start function would terminate the process, so each one
    // becomes an error text in `result`.
    try {
        job->result = job->build();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

}  // namespace

std::expected<framework::Context, std::string> build_context_on_thread(
    std::size_t stack_size, std::function<std::expected<framework::Context, std::string>()> build) {
    // Lives on this stack frame while the thread holds a pointer to it, so no path may return
    // between a successful create and the join.
    ContextJob job{std::move(build), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Pthread calls return their error code instead of setting errno. A size below the system
    // minimum gives EINVAL here, which skips the creation and is reported below.
    int status = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(&thread, &attributes, build_context_thread, &job);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        return std::unexpected("unable to create thread with 8MiB stack: " + base::os_error_text(status));
    }
    pthread_join(thread, nullptr);
    // Two layers are checked: the optional is empty if nothing was stored, and the expected inside
    // it holds the builder's own error.
    if (!job.result || !*job.result) {
        return std::unexpected("the generated application context failed during its creation: " +
                               (job.result ? job.result->error() : std::string("no context")));
    }
    return std::move(**job.result);
}

framework::Builder application_builder(const shell::TestServices& services) {
    framework::Builder builder;
    builder.plugin(framework::gtk::default_opener_plugin());
    credentials::keep_secret_store(*builder.state(), secrets::secret_service());
    builder.manage(std::make_shared<search::SearchRegistry>());
    builder.plugin(std::make_shared<bridge::PageRunsPlugin>());
    // The run-time test services first, then the build's own setting (GROOVESEEK_DISCOGS_API_BASE).
    const std::string_view built_discogs_api = GROOVESEEK_DISCOGS_API_BASE;
    // A run-time address wins over the built-in one; with both empty, no `DiscogsApiBase` is
    // managed here.
    if (!services.discogs_api.empty()) {
        builder.manage(std::make_shared<discogs::DiscogsApiBase>(discogs::DiscogsApiBase{services.discogs_api}));
    } else if (!built_discogs_api.empty()) {
        builder.manage(std::make_shared<discogs::DiscogsApiBase>(discogs::DiscogsApiBase{std::string(built_discogs_api)}));
    }
    if (!services.empty()) {
        builder.plugin(shell::test_services_plugin(services));
    }
    builder.setup(shell::setup_application);
    builder.invoke_handler(bridge::command_bridge);
    return builder;
}

// Does not return: it ends in `fail_start` or `std::exit`, so the destructors of its locals do not
// run.
void run(const StartOptions& options) {
    auto builder = application_builder(options.services);
    auto context = build_context_on_thread(
        context_thread_stack, [] { return shell::build_context(pages::embedded_assets, pages::script_hashes); });
    if (!context) {
        fail_start(context.error());
    }
    const auto& services = options.services;
    // Must happen before the context is moved away below. With only `catalog_server` set, the
    // policy is built from `own_account_host()` and that server; with neither set, the context
    // keeps its policy.
    if (!services.account_service.empty() || !services.catalog_server.empty()) {
        context->config.security.csp = shell::main_window_csp(
            services.account_service.empty() ? shell::hosts::own_account_host() : services.account_service,
            services.catalog_server);
    }
    auto ran = framework::gtk::run(builder, std::move(*context), {.automation = options.automation});
    if (!ran) {
        fail_start("running the application failed: " + ran.error());
    }
    std::fflush(stdout);
    std::exit(*ran);
}

}  // namespace gs
