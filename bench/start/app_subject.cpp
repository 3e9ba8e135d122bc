// The application as the start-up benchmarks start it: the program's own
// start-up (run's builder and context), with the start probe (probe.hpp) in
// every page and its marks on standard output, one JSON text a line. Update
// checks answer "no update", so that the start asks no server; it runs until
// it is ended. The benchmark gives it private data folders.
//
//   start_app_subject
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "bridge/command_bridge.hpp"
#include "framework/gtk/application.hpp"
#include "lib/run.hpp"
#include "pages/embedded_pages.hpp"
#include "shell/app_context.hpp"
#include "start/probe.hpp"

namespace {

using gs::base::Json;

class StartProbe final : public gs::framework::Plugin {
public:
    [[nodiscard]] std::string name() const override { return "bench_start_probe"; }
    [[nodiscard]] std::vector<std::string> page_scripts() const override {
        return {gs::bench::start_probe("(text) => window.__GROOVESEEK__.invoke(\"bench_mark\", { text })")};
    }
};

Json no_update() {
    return Json{{"configured", true},        {"available", false},     {"required", false},
                {"currentVersion", "0.0.0"}, {"version", nullptr},     {"minimumVersion", nullptr},
                {"notes", nullptr},          {"pubDate", nullptr},     {"downloadUrl", nullptr},
                {"target", nullptr},         {"manifestUrl", nullptr}, {"diagnostic", nullptr},
                {"message", nullptr},        {"installedVersion", nullptr}};
}

}  // namespace

int main() {
    auto builder = gs::application_builder();
    builder.plugin(std::make_shared<StartProbe>());
    builder.invoke_handler([](const gs::framework::AppHandle& app, gs::framework::CommandCall call,
                              gs::framework::CommandResponder responder) {
        if (call.name == "check_app_update") {
            responder.resolve(no_update());
            return true;
        }
        if (call.name != "bench_mark") {
            return gs::bridge::command_bridge(app, std::move(call), std::move(responder));
        }
        std::printf("%s\n", call.payload.value("text", "").c_str());
        std::fflush(stdout);
        responder.resolve(Json(nullptr));
        return true;
    });
    auto context = gs::build_context_on_thread(gs::context_thread_stack, [] {
        return gs::shell::build_context(gs::pages::embedded_assets, gs::pages::script_hashes);
    });
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }
    auto ran = gs::framework::gtk::run(builder, std::move(*context));
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        return 1;
    }
    return *ran;
}
