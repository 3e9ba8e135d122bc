/*
 * Turns the program's arguments into a decision: print something and end, or start the
 * application. Arguments are compared as whole strings, first with the two built-in switches, then
 * with those the build adds. The same list of build arguments feeds the usage text, so whatever is
 * accepted is also documented there.
 */
#include "shell/command_line.hpp"

#include <algorithm>

#include "shell/app_config.hpp"

namespace gs::shell {
namespace {

constexpr std::string_view version_switch = "--version";
constexpr std::string_view help_switch = "--help";

void add_option(std::string& text, std::string_view name, std::string_view summary) {
    text += "  ";
    text += name;
    // Pads the name to 14 columns so the summaries line up: "--help" (6) gets 8 spaces,
    // "--version" (9) gets 5. A name of 14 characters or more still gets one space.
    text.append(name.size() < 14 ? 14 - name.size() : 1, ' ');
    text += summary;
    text += '\n';
}

}  // namespace

std::string usage_text(std::span<const BuildArgument> build_arguments) {
    std::string text = "Usage: grooveseek [OPTION]\n";
    text += "Search Discogs, seller inventories, Bandcamp and the record catalog from one window.\n";
    text += "Without an option it opens the window.\n\n";
    add_option(text, help_switch, "show this help and exit");
    add_option(text, version_switch, "show the version and exit");
    for (const auto& argument : build_arguments) {
        add_option(text, argument.name, argument.summary);
    }
    return text;
}

CommandLine read_command_line(std::span<const std::string_view> arguments,
                              std::span<const BuildArgument> build_arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    // The switches are only noted here and answered after the loop, so an unknown argument behind
    // --help is still refused.
    for (auto argument : arguments) {
        if (argument == help_switch) {
            help = true;
        } else if (argument == version_switch) {
            version = true;
        } else if (std::ranges::any_of(build_arguments,
                                       [&](const BuildArgument& known) { return known.name == argument; })) {
            line.build_arguments.emplace_back(argument);
        } else {
            // Refused before anything else: a mistyped option never opens a window.
            line.answer = true;
            line.status = refused_status;
            line.output =
                "grooveseek: unknown argument '" + std::string(argument) + "'\n" + usage_text(build_arguments);
            line.build_arguments.clear();
            return line;
        }
    }
    // Help wins when both switches are given, whatever their order.
    if (help) {
        line.answer = true;
        line.output = usage_text(build_arguments);
    } else if (version) {
        line.answer = true;
        line.output = std::string(product_name) + " " + std::string(app_version) + "\n";
    }
    // A process that only answers starts nothing, so it hands on no build arguments.
    if (line.answer) {
        line.build_arguments.clear();
    }
    return line;
}

}  // namespace gs::shell
