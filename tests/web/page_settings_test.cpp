// The page build's settings step: what the export embeds, whether it changed,
// and the refusal of an account service or a catalog server the content
// policy would block.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace gs {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::write_file;

// The default policy host equals the service address in product_env_local, so a run with default
// settings is accepted. The refusal test for the account service also spells this address out in
// its expected message.
constexpr const char* product_host = "https://auth.grooveseek.app";
constexpr const char* product_env_local =
    "# Build settings of the pages.\n"
    "NEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app\n"
    "NEXT_PUBLIC_SUPABASE_ANON_KEY=placeholder-key\n"
    "NEXT_PUBLIC_SITE_URL=https://grooveseek.app\n";

// Inputs of one run, with defaults that describe an accepted build; a case names only what
// differs. Designated initializers must follow the declaration order, so moving a field breaks the
// tables below.
struct Settings {
    // Replaces the whole file rather than adding to it: a case that sets only the service address
    // here has no site address or key in its record.
    std::string env_local = product_env_local;
    std::vector<std::string> environment;  // NAME=value for the build's environment
    std::string policy_host = product_host;
    // Left empty, this and forced_key override nothing, and the values of the environment or the
    // file stand. A forced address must still agree with policy_host, which is why the case that
    // forces one sets both.
    std::string forced_url;
    std::string forced_key;
    std::string catalog_server;  // GROOVESEEK_CATALOG_SERVER
};

class PageSettings : public ::testing::Test {
protected:
    // Rewrites .env.local on each call, so cases that share the fixture's directory don't inherit
    // each other's file. The result carries the exit status and the output for the caller to
    // judge; a refusal is not an error here.
    testing::ProgramRun run(const Settings& settings) {
        write_file(dir_.path() / ".env.local", settings.env_local);
        // Nothing of this process's own environment reaches the step.
        std::vector<std::string> command = {"env", "-i"};
        // The assignments must come before the CMake program: env takes NAME=value arguments only
        // up to the first one that isn't an assignment, and runs that as the command.
        command.insert(command.end(), settings.environment.begin(), settings.environment.end());
        // CMake defines -D values for a script only if they stand before -P. Empty settings are
        // passed as well, so the script sees them as empty definitions.
        command.insert(command.end(), {GS_CMAKE, "-DFRONTEND=" + dir_.path().string(), "-DOUTPUT=" + output_.string(),
                                       "-DPOLICY_HOST=" + settings.policy_host, "-DFORCED_URL=" + settings.forced_url,
                                       "-DFORCED_KEY=" + settings.forced_key,
                                       "-DCATALOG_SERVER=" + settings.catalog_server, "-P", GS_PAGE_SETTINGS_SCRIPT});
        return run_program(command);
    }

    // Must be declared before output_, whose initializer calls dir_.path(); members are built in
    // declaration order.
    testing::TempDir dir_;
    fs::path output_ = dir_.path() / "page_settings.env";
};

// The record is compared as a whole: one NAME=value line per setting, sorted by name, without
// names that lack the NEXT_PUBLIC_ prefix, such as OTHER. A dedicated setting wins over the
// environment, and the environment over the file: the catalog address on port 9 gives way to the
// one on port 8080.
TEST_F(PageSettings, RecordsEveryValueTheBuildSees) {
    struct Case {
        const char* name;
        Settings settings;
        std::string recorded;
    };
    const std::vector<Case> cases = {
        {"the .env file alone",
         {},
         "NEXT_PUBLIC_SITE_URL=https://grooveseek.app\nNEXT_PUBLIC_SUPABASE_ANON_KEY=placeholder-key\n"
         "NEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app\n"},
        {"the environment over the file, and values of its own",
         {.environment = {"NEXT_PUBLIC_SITE_URL=https://example.test", "NEXT_PUBLIC_EXTRA=9", "OTHER=ignored"}},
         "NEXT_PUBLIC_EXTRA=9\nNEXT_PUBLIC_SITE_URL=https://example.test\n"
         "NEXT_PUBLIC_SUPABASE_ANON_KEY=placeholder-key\nNEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app\n"},
        {"one setting for the catalog server, over the environment",
         {.environment = {"NEXT_PUBLIC_CATALOG_SERVER_URL=http://127.0.0.1:9"},
          .catalog_server = "http://127.0.0.1:8080"},
         "NEXT_PUBLIC_CATALOG_SERVER_URL=http://127.0.0.1:8080\nNEXT_PUBLIC_SITE_URL=https://grooveseek.app\n"
         "NEXT_PUBLIC_SUPABASE_ANON_KEY=placeholder-key\nNEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app\n"},
        {"one setting for the service's address and key, over both",
         {.environment = {"NEXT_PUBLIC_SUPABASE_URL=https://other.test"},
          .policy_host = "http://127.0.0.1:54321",
          .forced_url = "http://127.0.0.1:54321",
          .forced_key = "test-anon-key"},
         "NEXT_PUBLIC_SITE_URL=https://grooveseek.app\nNEXT_PUBLIC_SUPABASE_ANON_KEY=test-anon-key\n"
         "NEXT_PUBLIC_SUPABASE_URL=http://127.0.0.1:54321\n"},
        {"quotes, export and blanks as .env files write them",
         {.env_local = "export NEXT_PUBLIC_SUPABASE_URL = \"https://auth.grooveseek.app\"\n"
                       "NEXT_PUBLIC_SUPABASE_ANON_KEY='a key'\n#NEXT_PUBLIC_SITE_URL=commented\n\n"},
         "NEXT_PUBLIC_SUPABASE_ANON_KEY=a key\nNEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app\n"},
        // The policy allows the hosted service's projects, and compares origins.
        {"a hosted project",
         {.environment = {"NEXT_PUBLIC_SUPABASE_URL=https://abcd.supabase.co"}},
         "NEXT_PUBLIC_SITE_URL=https://grooveseek.app\nNEXT_PUBLIC_SUPABASE_ANON_KEY=placeholder-key\n"
         "NEXT_PUBLIC_SUPABASE_URL=https://abcd.supabase.co\n"},
        {"the same origin written otherwise",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=HTTPS://Auth.Grooveseek.App:443/\n"},
         "NEXT_PUBLIC_SUPABASE_URL=HTTPS://Auth.Grooveseek.App:443/\n"},
        {"no address: the pages say what is missing",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=\n"},
         "NEXT_PUBLIC_SUPABASE_URL=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output path, so a record left by the previous case could pass for
        // this one's. Removing a file that doesn't exist yet is no error, which covers the first
        // case.
        fs::remove(output_);
        const auto ran = run(c.settings);
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(read_file(output_), c.recorded);
    }
}

// The address has to match in scheme, host and port: 8443 differs from the default 443, and http
// from https. For hosted projects the host must end in supabase.co, so supabase.co.evil.test is
// refused although it contains that name.
TEST_F(PageSettings, RefusesAnAccountServiceThePolicyBlocks) {
    struct Case {
        const char* name;
        Settings settings;
        // Text expected right after "sign in at". The first two cases include the source of the
        // value, the environment or the file; the others stop earlier and match as a prefix.
        std::string named;
    };
    const std::vector<Case> cases = {
        {"from the environment",
         {.environment = {"NEXT_PUBLIC_SUPABASE_URL=http://127.0.0.1:54321"}},
         "http://127.0.0.1:54321 (NEXT_PUBLIC_SUPABASE_URL, from the build environment)"},
        {"from the .env file",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=https://auth.example.test\n"},
         "https://auth.example.test (NEXT_PUBLIC_SUPABASE_URL, from web/frontend/.env.local)"},
        {"another port",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=https://auth.grooveseek.app:8443\n"},
         "https://auth.grooveseek.app:8443 (NEXT_PUBLIC_SUPABASE_URL"},
        {"plain http for an https host",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=http://abcd.supabase.co\n"},
         "http://abcd.supabase.co (NEXT_PUBLIC_SUPABASE_URL"},
        {"a look-alike of the hosted service",
         {.env_local = "NEXT_PUBLIC_SUPABASE_URL=https://supabase.co.evil.test\n"},
         "https://supabase.co.evil.test (NEXT_PUBLIC_SUPABASE_URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(output_);
        const auto ran = run(c.settings);
        EXPECT_NE(ran.status, 0);
        // CMake wraps the message; compare it unwrapped.
        std::string text;
        for (char ch : ran.output) {
            if (ch == '\n' || ch == ' ') {
                // A run of line breaks and spaces becomes one space, and leading ones are dropped:
                // "at\n  http" turns into "at http". The expected texts use single spaces, so they
                // match wherever the message was wrapped.
                if (!text.empty() && text.back() != ' ') {
                    text += ' ';
                }
            } else {
                text += ch;
            }
        }
        EXPECT_NE(text.find("The pages would sign in at " + c.named), std::string::npos) << text;
        // Holds only while the cases keep the default policy_host, since the address is written
        // out here.
        EXPECT_NE(text.find("lets them reach only https://auth.grooveseek.app (GROOVESEEK_ACCOUNT_HOST)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Set GROOVESEEK_ACCOUNT_SERVICE"), std::string::npos) << text;
        // Meaningful only because the old record was removed before the run.
        EXPECT_FALSE(fs::exists(output_)) << "a refused build records nothing";
    }
}

// Both cases leave catalog_server empty, which means that no catalog address is allowed, not even
// a local one. The second case's file has no service address, so the catalog address is the only
// one that can be refused.
TEST_F(PageSettings, RefusesACatalogServerThePolicyBlocks) {
    struct Case {
        const char* name;
        Settings settings;
        std::string named;
        // Text expected after "lets them reach"; the second case gives only its beginning.
        std::string allowed;
    };
    const std::vector<Case> cases = {
        {"an address of the environment in a build without a catalog server",
         {.environment = {"NEXT_PUBLIC_CATALOG_SERVER_URL=http://127.0.0.1:9"}},
         "http://127.0.0.1:9 (NEXT_PUBLIC_CATALOG_SERVER_URL, from the build environment)",
         "no catalog server (GROOVESEEK_CATALOG_SERVER is not set)"},
        {"an address of the .env file",
         {.env_local = "NEXT_PUBLIC_CATALOG_SERVER_URL=http://127.0.0.1:8080\n"},
         "http://127.0.0.1:8080 (NEXT_PUBLIC_CATALOG_SERVER_URL, from web/frontend/.env.local)",
         "no catalog server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(output_);
        const auto ran = run(c.settings);
        EXPECT_NE(ran.status, 0);
        std::string text;
        for (char ch : ran.output) {
            if (ch == '\n' || ch == ' ') {
                if (!text.empty() && text.back() != ' ') {
                    text += ' ';
                }
            } else {
                text += ch;
            }
        }
        EXPECT_NE(text.find("The pages would reach the catalog server at " + c.named), std::string::npos) << text;
        EXPECT_NE(text.find("lets them reach " + c.allowed), std::string::npos) << text;
        EXPECT_NE(text.find("Set GROOVESEEK_CATALOG_SERVER"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(output_)) << "a refused build records nothing";
    }
}

TEST_F(PageSettings, RewritesTheRecordOnlyWhenAValueChanges) {
    // Creates the record that the rest of the test works on; without it, reading or setting the
    // file time would throw.
    ASSERT_EQ(run({}).status, 0);
    // An hour back is far enough that a rewrite shows as a later time even on a file system with
    // coarse timestamps.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(output_, old_time);

    // This run writes .env.local anew with the same text, so the record must stay untouched
    // because its values are equal, not because the input file is older.
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(fs::last_write_time(output_), old_time) << "unchanged values must not rebuild the pages";

    // Changes one value through the environment alone, with the .env file as before; that is
    // enough to have the record written again.
    ASSERT_EQ(run({.environment = {"NEXT_PUBLIC_SITE_URL=https://example.test"}}).status, 0);
    EXPECT_GT(fs::last_write_time(output_), old_time);
    EXPECT_NE(read_file(output_).find("NEXT_PUBLIC_SITE_URL=https://example.test\n"), std::string::npos);
}

}  // namespace
}  // namespace gs
