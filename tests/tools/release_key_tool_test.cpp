// The release key through the tool: its passphrase from a file descriptor, a
// file or the terminal, the refusals that write nothing, the earlier format,
// and keys shared both ways with minisign (Debian's `minisign` program).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secret_key.hpp"
#include "support/file_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_public_key.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using gs::testing::ProgramRun;
using gs::testing::read_file;
using gs::testing::run_program;
using gs::testing::write_file;

// Runs the program with a terminal as its standard input and types each line
// once its prompt has shown in the output (standard output and error). `echoed`
// is what the terminal showed back of the typing.
struct TerminalRun {
    // Its status is set only when the program exits by itself; after a signal, or when nothing was
    // started, it keeps its default.
    ProgramRun run;
    // Read from the master side of the terminal, so it stays apart from what the program writes.
    std::string echoed;
};

// Opens a pseudo-terminal, starts the program with the slave side as standard input and a pipe for
// its output, answers the prompts in order, then reads to the end of the output and collects the
// exit status. args[0] must be a path, because posix_spawn does not search PATH. Failures are
// reported as test failures, and the result then holds whatever was gathered so far.
TerminalRun run_on_terminal(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& prompts_and_lines) {
    TerminalRun result;
    // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal, and
    // O_CLOEXEC keeps the master side out of the child. The slave side can be opened only after
    // grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out[2];
    if (slave < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        ::close(master);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive into the
    // program while the descriptors they came from are closed. Output goes to a pipe and not to
    // the terminal, which is what lets the tests tell echoed typing from printed text.
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The pointers refer to the strings in `args`, which outlive the call; the list must end with
    // a null pointer.
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error is the return value, not errno.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent then closes its own copies of the pipe's write end and of the slave side. If it
    // kept out[1] open, the last read below would not see the end of the output and would wait
    // until the deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(slave);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        ::close(out[0]);
        ::close(master);
        return result;
    }
    // One limit for the whole conversation, not for each prompt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Takes what the terminal has echoed so far and returns at once when there is nothing: the
    // zero timeout keeps poll from waiting.
    auto drain_master = [&] {
        char buffer[256];
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            result.echoed.append(buffer, static_cast<std::size_t>(got));
        }
    };
    // Reads the output until `wanted` is in it after `from`, or it ends.
    auto read_until = [&](const std::string& wanted, std::size_t from) {
        char buffer[4096];
        while (wanted.empty() || result.run.output.find(wanted, from) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{out[0], POLLIN, 0};
            // The time left is checked first, because a negative timeout would make poll wait for
            // ever.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // The end of the output is a success only for the caller that asked to read up to
                // it.
                return wanted.empty();
            }
            result.run.output.append(buffer, static_cast<std::size_t>(got));
            drain_master();
        }
        return true;
    };
    // The search for a prompt starts after the previous one, so text already answered cannot be
    // matched again.
    std::size_t from = 0;
    for (const auto& [prompt, line] : prompts_and_lines) {
        if (!read_until(prompt, from)) {
            ADD_FAILURE() << "no prompt `" << prompt << "` in: " << result.run.output;
            // Leaves only the loop, so that the output and the exit status are still collected and
            // the child is waited for.
            break;
        }
        // read_until has just found the prompt, so this find cannot fail.
        from = result.run.output.find(prompt, from) + prompt.size();
        // The line end completes the line for the terminal. Typing waits for the prompt, since a
        // new terminal echoes until the program turns that off.
        const auto typed = line + "\n";
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    // The program may go on printing after the last answer. Whatever the terminal still holds is
    // drained before the master side is closed, as the echo checks need all of it.
    read_until("", 0);
    drain_master();
    ::close(out[0]);
    ::close(master);
    int wait_status = 0;
    if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
        result.run.status = WEXITSTATUS(wait_status);
    }
    return result;
}

// The public key as minisign's -P takes it: the key line of the key file.
std::string minisign_key_line(const std::string& pubkey) {
    // `pubkey` is base64 around the whole two-line key file, whose second line is itself base64.
    // Only the outer layer is removed here.
    const auto file = gs::updater::decode_base64(pubkey).value_or("");
    const auto line = file.substr(file.find('\n') + 1);
    return line.substr(0, line.find('\n'));
}

// The signature beside `archive` is accepted by the updater and by minisign for this public key.
void expect_verifies(const std::string& pubkey, const fs::path& archive) {
    // The ASSERTs leave only this helper, not the calling test, so a caller goes on after a
    // failure here.
    const auto key = gs::updater::parse_minisign_public_key(pubkey);
    ASSERT_TRUE(key) << key.error();
    const auto signature = gs::updater::parse_minisign_signature(read_file(archive.string() + ".minisig"));
    ASSERT_TRUE(signature) << signature.error();
    const auto verified = gs::updater::verify_minisign_file(*key, *signature, archive);
    EXPECT_TRUE(verified) << verified.error();
    // No signature file is named: minisign looks for the archive's name with .minisig added, the
    // same file that was read above.
    const auto by_minisign =
        run_program({"minisign", "-V", "-P", minisign_key_line(pubkey), "-m", archive.string()}, "");
    EXPECT_EQ(by_minisign.status, 0) << by_minisign.output;
    // This text also covers the trusted comment, which has a signature of its own.
    EXPECT_NE(by_minisign.output.find("Signature and comment signature verified"), std::string::npos);
}

// Gives each test a fresh temporary directory with an archive, a key sealed under a known
// passphrase, and files holding the right and a wrong passphrase. googletest builds a new object
// for each test, so a test may overwrite these files freely.
class ReleaseKeyTool : public testing::Test {
protected:
    void SetUp() override {
        write_file(archive_, "archive bytes");
        // The second line is there to show that only the first is taken as the passphrase.
        write_file(passphrase_file_, "tres tristes tigres\nnot this line\n");
        // One letter short of the right passphrase.
        write_file(wrong_file_, "tres tristes tigre\n");
        // Cheap to open: made here at the interactive limits (keygen uses stronger ones).
        const auto sealed = gs::release::encode_encrypted_secret_key(keys_, "tres tristes tigres",
                                                                     gs::release::interactive_scrypt_limits());
        ASSERT_TRUE(sealed);
        write_file(key_, *sealed);
        pubkey_ = gs::updater::encode_minisign_public_key(keys_.public_key);
    }

    // Runs once, before the first test of the suite, to name the missing program plainly instead
    // of leaving it to the later checks.
    static void SetUpTestSuite() {
        const auto found = run_program({"minisign", "-v"}, "");
        ASSERT_EQ(found.status, 0) << "minisign is not installed (scripts/setup.sh installs it)";
    }

    // Options go after the positional arguments. By default standard input is empty and is not a
    // terminal, so a passphrase must come from the options or the terminal helper.
    ProgramRun sign(std::vector<std::string> options, const std::optional<std::string>& input = "") {
        std::vector<std::string> args{GS_RELEASE_TOOL, "sign", key_.string(), archive_.string(), "0.2.0"};
        args.insert(args.end(), options.begin(), options.end());
        return run_program(args, input);
    }

    // Looks for the manifest and the signature beside the archive. Call it before anything in the
    // test has signed successfully.
    void expect_nothing_written() {
        EXPECT_FALSE(fs::exists(dir_.path() / "latest.json"));
        EXPECT_FALSE(fs::exists(archive_.string() + ".minisig"));
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    gs::testing::TempDir dir_;
    fs::path key_ = dir_.path() / "release.key";
    fs::path archive_ = dir_.path() / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    fs::path passphrase_file_ = dir_.path() / "passphrase";
    fs::path wrong_file_ = dir_.path() / "wrong";
    gs::updater::MinisignKeyPair keys_ = gs::updater::generate_minisign_key_pair();
    // Filled in by SetUp, as base64 of the whole public key file; `pubkey` prints the same text.
    std::string pubkey_;
};

TEST_F(ReleaseKeyTool, TheEncryptedKeySignsWithItsPassphraseFromAFileOrAFileDescriptor) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
    };
    // The line end, LF or CRLF, is not part of the passphrase and may be absent. In the CRLF case
    // the text after it must not be joined to the passphrase, or the key would not open.
    const std::vector<Case> cases = {
        {"file", {"--passphrase-file", passphrase_file_.string()}, ""},
        {"standard input", {"--passphrase-fd", "0"}, "tres tristes tigres\n"},
        {"fd, CRLF, no more read than the line", {"--passphrase-fd", "0"}, "tres tristes tigres\r\nmore"},
        {"fd without a line end", {"--passphrase-fd", "0"}, "tres tristes tigres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A signature left by the previous case would verify too and hide a run that wrote none.
        fs::remove(archive_.string() + ".minisig");
        const auto run = sign(c.options, c.input);
        ASSERT_EQ(run.status, 0) << run.output;
        expect_verifies(pubkey_, archive_);
    }
    // The key is encrypted, so even its public half needs the passphrase. The exact comparison
    // also shows that nothing else is printed, since standard error would be part of the output.
    const auto shown =
        run_program({GS_RELEASE_TOOL, "pubkey", key_.string(), "--passphrase-file", passphrase_file_.string()}, "");
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown.output, pubkey_ + "\n");
}

TEST_F(ReleaseKeyTool, OnATerminalThePassphraseIsAskedWithoutEcho) {
    const auto run = run_on_terminal({GS_RELEASE_TOOL, "sign", key_.string(), archive_.string(), "0.2.0"},
                                     {{"Passphrase of " + key_.string() + ": ", "tres tristes tigres"}});
    ASSERT_EQ(run.run.status, 0) << run.run.output;
    // The last word is enough to find the passphrase, in the echo as well as in the program's own
    // output.
    EXPECT_EQ(run.echoed.find("tigres"), std::string::npos) << run.echoed;
    EXPECT_EQ(run.run.output.find("tigres"), std::string::npos) << run.run.output;
    expect_verifies(pubkey_, archive_);

    // keygen asks twice, and makes nothing when the two differ.
    const auto made = dir_.path() / "new.key";
    // The answers differ only in their second word.
    const auto differ =
        run_on_terminal({GS_RELEASE_TOOL, "keygen", made.string()},
                        {{"Passphrase for the new key: ", "uno dos"}, {"The same passphrase again: ", "uno tres"}});
    EXPECT_NE(differ.run.status, 0);
    EXPECT_NE(differ.run.output.find("the two passphrases differ; no key was made"), std::string::npos)
        << differ.run.output;
    // Both answers begin with this word, so one search covers the two prompts.
    EXPECT_EQ(differ.echoed.find("uno"), std::string::npos) << differ.echoed;
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(ReleaseKeyTool, RefusesWithoutTheRightPassphraseAndWritesNothing) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string says;
    };
    const std::string missing = (dir_.path() / "missing").string();
    // Empty input on descriptor 0 counts as an empty passphrase, which is simply wrong for this
    // key. Without an option, a passphrase waiting on standard input is not used, because that is
    // not a terminal. "0x" shows that a number followed by other characters is refused and not
    // read as 0.
    const std::vector<Case> cases = {
        {{"--passphrase-file", wrong_file_.string()}, "", "the passphrase is wrong (or the key file is damaged)"},
        {{"--passphrase-fd", "0"}, "", "the passphrase is wrong (or the key file is damaged)"},
        {{}, "tres tristes tigres\n", "no terminal to ask the passphrase on"},
        {{"--passphrase-file", missing}, "", "the passphrase file " + missing + " cannot be read"},
        {{"--passphrase-fd", "57"}, "", "--passphrase-fd 57 is not an open file descriptor"},
        {{"--passphrase-fd", "0x"}, "", "--passphrase-fd takes a file descriptor number"},
        {{"--passphrase-fd", "-1"}, "", "--passphrase-fd takes a file descriptor number"},
        {{"--passphrase-fd", "0", "--passphrase-file", passphrase_file_.string()}, "tres tristes tigres\n", "not both"},
    };
    // Kept to show after the loop that no refusal touched the key file.
    const auto key_text = read_file(key_);
    for (const auto& c : cases) {
        const auto run = sign(c.options, c.input);
        EXPECT_NE(run.status, 0) << c.says;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // These words begin both the right and the wrong passphrase, so neither may be repeated in
        // an error message.
        EXPECT_EQ(run.output.find("tres tristes"), std::string::npos) << run.output;
    }
    const auto shown =
        run_program({GS_RELEASE_TOOL, "pubkey", key_.string(), "--passphrase-file", wrong_file_.string()}, "");
    EXPECT_NE(shown.status, 0);
    EXPECT_NE(shown.output.find("the passphrase is wrong"), std::string::npos) << shown.output;
    EXPECT_EQ(read_file(key_), key_text);
    // One check after the loop is enough: nothing here removes files, so output from an earlier
    // case would still be there.
    expect_nothing_written();
}

TEST_F(ReleaseKeyTool, KeygenRefusalsMakeNoKey) {
    // A lone line end makes the first line, and so the passphrase, empty.
    write_file(dir_.path() / "empty", "\n");
    const auto made = dir_.path() / "new.key";
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string says;
    };
    // An empty passphrase is refused here with a message of its own, while `sign` treats it as a
    // wrong one. A passphrase source together with --unencrypted is a contradiction and stops the
    // run; it is not ignored.
    const std::vector<Case> cases = {
        {{"--passphrase-file", (dir_.path() / "empty").string()}, "", "the passphrase is empty; no key was made"},
        {{"--passphrase-fd", "0"}, "", "the passphrase is empty; no key was made"},
        {{}, "uno dos\n", "no terminal to ask the passphrase on"},
        {{"--unencrypted", "--passphrase-fd", "0"}, "uno dos\n", "--unencrypted takes no passphrase"},
        {{"--passphrase-file"}, "", "missing value"},
        {{"--colour", "red"}, "", "unknown option"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{GS_RELEASE_TOOL, "keygen", made.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_program(args, c.input);
        EXPECT_NE(run.status, 0) << c.says;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // Checked inside the loop, so that a key made by one case is reported against that case.
        EXPECT_FALSE(fs::exists(made)) << c.says;
    }
}

TEST_F(ReleaseKeyTool, AKeyOfTheEarlierFormatStillSignsWithAWarning) {
    // The tag, 8 bytes of key id and 64 of secret key: 74 bytes, with no checksum.
    const std::string earlier = "Ed" + std::string(reinterpret_cast<const char*>(keys_.public_key.key_id.data()), 8) +
                                std::string(reinterpret_cast<const char*>(keys_.secret_key.data()), 64);
    // Replaces the sealed key from SetUp but holds the same pair, so pubkey_ still applies.
    write_file(key_, "untrusted comment: grooveseek release secret key\n" + gs::updater::encode_base64(earlier) + "\n");
    const auto run = sign({});
    ASSERT_EQ(run.status, 0) << run.output;
    // The warning goes with a successful run: the earlier format is still accepted.
    EXPECT_NE(run.output.find("warning: " + key_.string() +
                              " holds the secret key unencrypted, in the tool's earlier format"),
              std::string::npos)
        << run.output;
    expect_verifies(pubkey_, archive_);
}

// Both directions with minisign's own encrypted keys (scrypt at its sensitive
// limits: these take seconds), and with keys in the clear.
TEST_F(ReleaseKeyTool, KeygenMakesAnEncryptedKeyThatMinisignSignsWith) {
    const auto made = dir_.path() / "made.key";
    // One line is enough here; only the terminal asks for the passphrase twice.
    const auto keygen = run_program({GS_RELEASE_TOOL, "keygen", made.string(), "--passphrase-fd", "0"}, "uno dos\n");
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    // The first line of the output is the public key; anything after it is left aside.
    const auto pubkey = keygen.output.substr(0, keygen.output.find('\n'));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // as the file holds a secret key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto file = gs::release::parse_secret_key(read_file(made));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->form, gs::release::SecretKeyForm::encrypted);
    // The parser refuses limits above the sensitive ones, so together with that these two lines
    // hold only when the limits are equal to them.
    EXPECT_GE(file->limits.opslimit, gs::release::sensitive_scrypt_limits().opslimit);
    EXPECT_GE(file->limits.memlimit, gs::release::sensitive_scrypt_limits().memlimit);

    // minisign takes the passphrase from standard input here and writes its signature beside the
    // archive, where expect_verifies looks.
    const auto signed_run = run_program({"minisign", "-S", "-s", made.string(), "-m", archive_.string()}, "uno dos\n");
    ASSERT_EQ(signed_run.status, 0) << signed_run.output;
    expect_verifies(pubkey, archive_);
}

TEST_F(ReleaseKeyTool, AKeyMadeByMinisignSignsWithTheTool) {
    const auto public_file = dir_.path() / "minisign.pub";
    const auto secret_file = dir_.path() / "minisign.key";
    // Two lines, because minisign asks for a new passphrase twice.
    const auto made =
        run_program({"minisign", "-G", "-p", public_file.string(), "-s", secret_file.string()}, "uno dos\nuno dos\n");
    ASSERT_EQ(made.status, 0) << made.output;
    // Overwrites the fixture's passphrase with the one this key was made with.
    write_file(passphrase_file_, "uno dos\n");
    const auto run = run_program({GS_RELEASE_TOOL, "sign", secret_file.string(), archive_.string(), "0.2.0",
                                  "--passphrase-file", passphrase_file_.string()},
                                 "");
    ASSERT_EQ(run.status, 0) << run.output;
    // minisign writes the public key as a two-line file; the updater's form is that whole file in
    // base64, the reverse of what minisign_key_line undoes.
    expect_verifies(gs::updater::encode_base64(read_file(public_file)), archive_);
}

TEST_F(ReleaseKeyTool, KeysInTheClearAreSharedWithMinisignBothWays) {
    // minisign's key in the clear, signed with by the tool.
    const auto public_file = dir_.path() / "minisign.pub";
    const auto secret_file = dir_.path() / "minisign.key";
    // -W makes the key without a passphrase, so no input is needed.
    const auto made = run_program({"minisign", "-G", "-W", "-p", public_file.string(), "-s", secret_file.string()}, "");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto run = run_program({GS_RELEASE_TOOL, "sign", secret_file.string(), archive_.string(), "0.2.0"}, "");
    ASSERT_EQ(run.status, 0) << run.output;
    // Unlike the tool's earlier format, a minisign key in the clear signs without a warning.
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    expect_verifies(gs::updater::encode_base64(read_file(public_file)), archive_);

    // The tool's key in the clear, signed with by minisign.
    fs::remove(archive_.string() + ".minisig");
    // The signature from the first half has just been removed, so the final check can pass only on
    // one made by minisign with this key.
    const auto clear_key = dir_.path() / "clear.key";
    const auto keygen = run_program({GS_RELEASE_TOOL, "keygen", clear_key.string(), "--unencrypted"}, "");
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    // -W again, so that minisign does not ask for a passphrase.
    const auto signed_run =
        run_program({"minisign", "-S", "-W", "-s", clear_key.string(), "-m", archive_.string()}, "");
    ASSERT_EQ(signed_run.status, 0) << signed_run.output;
    expect_verifies(keygen.output.substr(0, keygen.output.find('\n')), archive_);
}

}  // namespace
