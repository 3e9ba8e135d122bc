#pragma once
// The program's command line: --version and --help answer without a window;
// a build may accept a few arguments of its own; anything else is refused
// with the usage.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gs::shell {

// An argument a build accepts beyond --version and --help.
struct BuildArgument {
    std::string_view name;     // "--something"
    std::string_view summary;  // one line for the usage
};

// What the process does with its command line.
struct CommandLine {
    // Answer with `output` on standard output (or, when refused, on standard
    // error) and end with `status`; otherwise start the application.
    bool answer = false;
    int status = 0;
    std::string output;
    // The build's own arguments that were given, in the order given.
    std::vector<std::string> build_arguments;
};

inline constexpr int refused_status = 2;

[[nodiscard]] std::string usage_text(std::span<const BuildArgument> build_arguments = {});

// `arguments` excludes the program name.
[[nodiscard]] CommandLine read_command_line(std::span<const std::string_view> arguments,
                                            std::span<const BuildArgument> build_arguments = {});

}  // namespace gs::shell
