#pragma once
// Running an application built with the framework's builder in a GTK/WebKit
// window.
#include <expected>
#include <string>

#include "framework/app_builder.hpp"
#include "framework/context.hpp"

namespace gs::framework::gtk {

struct RunOptions {
    // Started by a WebDriver (test builds only): the web context takes its
    // automation session, which drives the main window.
    bool automation = false;
};

// Creates the event loop and the windows of the configuration, calls the
// start-up hook, and runs until the application quits; answers the exit
// code. An error when the application cannot start (no display, a failed
// start-up hook).
[[nodiscard]] std::expected<int, std::string> run(const Builder& builder, Context context, RunOptions options = {});

}  // namespace gs::framework::gtk
