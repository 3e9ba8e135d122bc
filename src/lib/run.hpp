#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "framework/app_builder.hpp"
#include "framework/context.hpp"
#include "shell/test_services.hpp"

namespace gs {

struct StartOptions {
    // Started by a WebDriver: the main window takes its automation session.
    bool automation = false;
    // A test build's loopback services in place of the built-in ones (none: all built in).
    shell::TestServices services;
};

// Assembles the application and gives the main thread to its event loop.
// Every failure to start ends the process with status 101 and a message on
// standard error.
void run(const StartOptions& options = {});

// The builder as `run` fills it: the URL opener, the search registry, the
// start-up hook and the command handler, in that order; with test services,
// their Discogs API base and their page script too.
[[nodiscard]] framework::Builder application_builder(const shell::TestServices& services = {});

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Builds the context on a thread of its own with that stack size and waits
// for it. The error is the line `run` writes before it exits with 101.
[[nodiscard]] std::expected<framework::Context, std::string> build_context_on_thread(
    std::size_t stack_size, std::function<std::expected<framework::Context, std::string>()> build);

}  // namespace gs
