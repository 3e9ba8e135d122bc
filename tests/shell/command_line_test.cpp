/*
 * Checks how arguments turn into a CommandLine, which is either an answer with its text and exit
 * status or a start that may carry build arguments. An unknown argument wins over help, and help
 * wins over the version. Expected texts come from usage_text(), called with the same build
 * arguments as the reading itself.
 */
#include "shell/command_line.hpp"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace gs::shell {
namespace {

// Lets a test pass a braced list. The list holds no program name, so an empty one stands for a
// plain start.
CommandLine read(std::vector<std::string_view> arguments, std::span<const BuildArgument> build = {}) {
    return read_command_line(arguments, build);
}

TEST(CommandLine, NoArgumentsStartTheApplication) {
    auto line = read({});
    EXPECT_FALSE(line.answer);
    EXPECT_EQ(line.status, 0);
    EXPECT_TRUE(line.output.empty());
    EXPECT_TRUE(line.build_arguments.empty());
}

TEST(CommandLine, VersionAndHelpAnswerWithoutStarting) {
    auto version = read({"--version"});
    EXPECT_TRUE(version.answer);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Grooveseek 0.1.16\n");

    auto help = read({"--help"});
    EXPECT_TRUE(help.answer);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, usage_text());
    EXPECT_TRUE(help.output.starts_with("Usage: grooveseek [OPTION]\n")) << help.output;
    EXPECT_NE(help.output.find("  --help        show this help and exit\n"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("  --version     show the version and exit\n"), std::string::npos) << help.output;

    // Help wins over the version, in either order; repeating one changes nothing.
    EXPECT_EQ(read({"--version", "--help"}).output, usage_text());
    EXPECT_EQ(read({"--help", "--version"}).output, usage_text());
    EXPECT_EQ(read({"--version", "--version"}).output, "Grooveseek 0.1.16\n");
}

TEST(CommandLine, AnythingElseIsRefusedWithTheUsage) {
    struct Case {
        std::vector<std::string_view> arguments;
        // The argument the message must name, which need not be the first one given.
        std::string_view named;
    };
    // Matching is exact: no short forms, no other letter case and no attached value. An empty
    // argument is refused too and appears as two quotes with nothing between them.
    const std::vector<Case> cases = {
        {{"--verbose"}, "--verbose"},         {{"-h"}, "-h"},
        {{"--Version"}, "--Version"},         {{"--version=1"}, "--version=1"},
        {{"--help", "extra"}, "extra"},  // an answer does not hide a wrong argument
        {{"some-file.txt"}, "some-file.txt"}, {{""}, ""},
        {{"--automation"}, "--automation"},  // only a build that knows it accepts it
    };
    for (const auto& c : cases) {
        auto line = read(c.arguments);
        SCOPED_TRACE(std::string(c.named));
        EXPECT_TRUE(line.answer);
        EXPECT_EQ(line.status, refused_status);
        EXPECT_EQ(line.output, "grooveseek: unknown argument '" + std::string(c.named) + "'\n" + usage_text());
    }
}

TEST(CommandLine, ABuildArgumentIsAcceptedAndShownInTheUsage) {
    // A named array, because the span handed to read() and usage_text() only refers to it.
    const std::array<BuildArgument, 1> build{{{"--automation", "let a test driver control the window"}}};

    auto line = read({"--automation"}, build);
    // An accepted build argument is no answer: the application starts and receives it in
    // build_arguments.
    EXPECT_FALSE(line.answer);
    EXPECT_EQ(line.build_arguments, std::vector<std::string>{"--automation"});

    auto help = read({"--help"}, build);
    EXPECT_EQ(help.output, usage_text(build));
    // Descriptions share one column: --automation takes 12 characters and two spaces, --help 6 and
    // eight, so both fill 14.
    EXPECT_NE(help.output.find("  --automation  let a test driver control the window\n"), std::string::npos)
        << help.output;
    EXPECT_TRUE(help.build_arguments.empty()) << "an answer starts nothing";

    // The known argument comes first here, so this shows that a later refusal also drops what was
    // already accepted.
    auto refused = read({"--automation", "--other"}, build);
    EXPECT_EQ(refused.status, refused_status);
    EXPECT_TRUE(refused.build_arguments.empty());
    EXPECT_TRUE(refused.output.ends_with(usage_text(build)));
}

}  // namespace
}  // namespace gs::shell
