// The executable's command line, run where no display can be opened: the
// answers come without a window, and a refused argument never tries one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace gs {
namespace {

// Starts the program through env, which drops both display variables and sets HOME before running
// it. The order matters: env takes options first, then NAME=value pairs, and treats the first
// other word as the program, so the extra environment goes before the executable and the arguments
// after it.
testing::ProgramRun run_without_display(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment = {}) {
    // Static, so the runs of this process share one home directory, which lasts until the process
    // exits.
    static const testing::TempDir home;
    std::vector<std::string> command = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.path().string()};
    command.insert(command.end(), environment.begin(), environment.end());
    command.emplace_back(GS_EXECUTABLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::run_program(command);
}

TEST(Program, AnswersVersionAndHelpWithoutADisplay) {
    auto version = run_without_display({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Grooveseek 0.1.16\n");

    auto help = run_without_display({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: grooveseek [OPTION]\n")) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
}

TEST(Program, RefusesAnUnknownArgumentWithTheUsage) {
#if GS_AUTOMATION_BUILD
    // A test build takes --automation; the shipped one refuses it (the
    // command line's own tests, and the package's check of its program).
    const auto unknown = {"--verbose", "file.txt"};
#else
    const auto unknown = {"--automation", "--verbose", "file.txt"};
#endif
    // Each argument gets a run of its own, so one refusal cannot hide another. The std::string
    // loop variable converts the literals, which the concatenation below needs.
    for (const std::string argument : unknown) {
        auto refused = run_without_display({argument});
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_TRUE(refused.output.starts_with("grooveseek: unknown argument '" + argument + "'\nUsage: "))
            << refused.output;
        EXPECT_EQ(refused.output.find("display"), std::string::npos) << "no window was tried: " << refused.output;
    }
}

// Counterpart of the refusals: with nothing to refuse, the program goes on to the display, fails
// there and exits with 101 instead of 2.
TEST(Program, WithoutArgumentsTriesTheWindow) {
    auto started = run_without_display({});
    EXPECT_EQ(started.status, 101) << started.output;
    EXPECT_NE(started.output.find("cannot open the display"), std::string::npos) << started.output;
}

#if GS_AUTOMATION_BUILD
TEST(Program, AutomationBuildRefusesATestServiceOffTheLoopback) {
    auto help = run_without_display({"--help"});
    EXPECT_NE(help.output.find("  --automation"), std::string::npos) << help.output;

    // The variable is set for the child alone. Comparing the whole output also shows that the run
    // stopped at this check, with no display error after it.
    auto refused = run_without_display({"--automation"}, {"GROOVESEEK_TEST_DISCOGS_API=https://api.discogs.com"});
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_EQ(refused.output,
              "grooveseek: GROOVESEEK_TEST_DISCOGS_API is \"https://api.discogs.com\": a test service must be "
              "http://127.0.0.1:<port>\n");
}
#endif

}  // namespace
}  // namespace gs
