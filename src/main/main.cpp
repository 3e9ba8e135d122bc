#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/run.hpp"
#include "shell/command_line.hpp"

namespace {

// The arguments this build accepts beyond --version and --help. The shipped
// build accepts none; a test build made with GROOVESEEK_AUTOMATION takes the
// one WebKitWebDriver starts it with, and then reads the test's loopback
// services from its environment (shell/test_services.hpp).
#ifdef GROOVESEEK_AUTOMATION
constexpr std::string_view automation_argument = "--automation";
constexpr std::array build_arguments{
    gs::shell::BuildArgument{automation_argument, "let a WebDriver session drive the main window (test builds)"}};
#else
constexpr std::array<gs::shell::BuildArgument, 0> build_arguments{};
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const auto line = gs::shell::read_command_line(arguments, build_arguments);
    if (line.answer) {
        std::FILE* out = line.status == 0 ? stdout : stderr;
        std::fputs(line.output.c_str(), out);
        return std::fflush(out) == 0 ? line.status : 1;
    }
    gs::StartOptions options;
#ifdef GROOVESEEK_AUTOMATION
    options.automation = std::ranges::find(line.build_arguments, automation_argument) != line.build_arguments.end();
    // Under a WebDriver the test names its loopback services.
    if (options.automation) {
        auto services = gs::shell::read_test_services([](const char* name) { return std::getenv(name); });
        if (!services) {
            std::fprintf(stderr, "grooveseek: %s\n", services.error().c_str());
            return gs::shell::refused_status;
        }
        options.services = std::move(*services);
    }
#endif
    gs::run(options);
    return 0;
}
