#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/run.hpp"
#include "shell/command_line.hpp"

namespace {

// The arguments this build accepts beyond --version and --help. The shipped
// build accepts none; a build setting may add one here.
constexpr std::array<gs::shell::BuildArgument, 0> build_arguments{};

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
    gs::run();
    return 0;
}
