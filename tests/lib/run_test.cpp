/*
 * Exercises the start-up pieces: building the context on a separate thread, the finished
 * application context, and the builder with its command handler. A context build hands back either
 * the context or an error text, whether the thread cannot start, the callback returns an error or
 * it throws. The builder test then calls the handler directly, with services assembled by hand
 * around the builder's own state.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "pages/embedded_pages.hpp"
#include "search/search_registry.hpp"
#include "secrets/secret_service.hpp"
#include "shell/app_context.hpp"

namespace gs {
namespace {

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    // Both locals are written on the new thread and read after the call, which therefore has to
    // wait for that thread before it returns.
    std::size_t stack = 0;
    std::string name;
    auto context =
        build_context_on_thread(context_thread_stack, [&]() -> std::expected<framework::Context, std::string> {
            pthread_attr_t attributes;
            // Reads the attributes the running thread really has, not those asked for; the filled
            // object has to be destroyed afterwards.
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            framework::Context built;
            built.config.identifier = "built";
            return built;
        });
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->config.identifier, "built");
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "gs-context");
}

TEST(ContextThread, AThreadThatCannotStartIsReported) {
    // Half the range of size_t, 2^63 - 1 bytes on a 64-bit system, is more than can be mapped, so
    // creating the thread fails before the callback runs.
    auto context = build_context_on_thread(static_cast<std::size_t>(-1) / 2, [] {
        return std::expected<framework::Context, std::string>(framework::Context{});
    });
    ASSERT_FALSE(context.has_value());
    EXPECT_TRUE(context.error().starts_with("unable to create thread with 8MiB stack: ")) << context.error();
    EXPECT_NE(context.error().find("(os error "), std::string::npos);
}

TEST(ContextThread, AFailedContextIsReported) {
    auto failed = build_context_on_thread(context_thread_stack, [] {
        return std::expected<framework::Context, std::string>(std::unexpected(std::string("bad window pattern")));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "the generated application context failed during its creation: bad window pattern");

    // An exception that left the thread's function would end the process, so it has to come back
    // as an error value. Only the prefix is compared, since the text of bad_alloc varies by
    // library.
    auto thrown = build_context_on_thread(
        context_thread_stack, []() -> std::expected<framework::Context, std::string> { throw std::bad_alloc(); });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_TRUE(thrown.error().starts_with("the generated application context failed during its creation: "));
}

TEST(ApplicationContext, CarriesTheConfigurationPagesIconAndAuthority) {
    auto context = shell::build_context(pages::embedded_assets, pages::script_hashes);
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->config.identifier, "com.grooveseek.desktop");
    EXPECT_EQ(context->package.version.to_string(), "0.1.16");
    EXPECT_TRUE(context->assets->get("/index.html").has_value());
    EXPECT_FALSE(context->assets->get("/no-such-page.html").has_value());
    EXPECT_EQ(context->default_window_icon.width, 256u);
    EXPECT_EQ(context->default_window_icon.height, 256u);
    // Four bytes a pixel: 256 * 256 * 4 = 262,144.
    EXPECT_EQ(context->default_window_icon.rgba.size(), 262'144u);
    EXPECT_EQ(context->authority.grants.size(), 90u);
    EXPECT_FALSE(context->development);
}

TEST(ApplicationBuilder, RecordsOpenerRegistryHookAndHandler) {
    auto builder = application_builder();
    // The app handle gets the Secret Service from here, never by itself.
    EXPECT_EQ(builder.state()->get<secrets::SecretStore>(), secrets::secret_service());
    ASSERT_EQ(builder.plugins().size(), 2u);
    EXPECT_EQ(builder.plugins()[0]->name(), "opener");
    // A page that goes away takes its runs along.
    EXPECT_EQ(builder.plugins()[1]->name(), "page-runs");
    auto registry = builder.state()->get<search::SearchRegistry>();
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(registry->cancel_flags.lock().value()->empty());
    EXPECT_TRUE(builder.setup_hook());
    ASSERT_TRUE(builder.handler());

    // The handler is the command bridge, over the builder's managed state.
    auto services = std::make_shared<framework::AppServices>();
    // The handler finds the registry through the app's state, so these services must share the
    // builder's.
    services->state = builder.state();
    const framework::AppHandle app(services);
    // Stays empty until the responder is called, which tells no answer from a failed one.
    std::optional<std::pair<bool, std::string>> answer;
    framework::CommandResponder responder([&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    // True means the command was recognised. No search-1 is registered, yet cancelling it succeeds
    // with a JSON null.
    EXPECT_TRUE(builder.handler()(app, {"cancel_discogs_search", {{"searchId", "search-1"}}}, responder));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::make_pair(true, std::string("null")));
    EXPECT_FALSE(builder.handler()(app, {"no_such_command"}, responder));
}

}  // namespace
}  // namespace gs
