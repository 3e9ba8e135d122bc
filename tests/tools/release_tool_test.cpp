// The release tool as a release is made with it: key, signature, manifest.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "support/run_program.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_public_key.hpp"

namespace {

namespace fs = std::filesystem;
using gs::testing::read_file;
using gs::testing::run_program;
using gs::testing::write_file;

// Each test starts from a key pair made by the real program and an archive with known bytes. The
// checks in the constructor are EXPECT because googletest's ASSERT macros return early and cannot
// be used in a constructor, so a failed keygen shows up there first and then again in the test
// body.
class ReleaseTool : public testing::Test {
protected:
    ReleaseTool() {
        const auto made = run_program({GS_RELEASE_TOOL, "keygen", key_.string(), "--unencrypted"});
        EXPECT_EQ(made.status, 0) << made.output;
        // keygen prints the public key as its first line. With no newline in the output, find
        // gives npos and substr keeps the whole text.
        pubkey_ = made.output.substr(0, made.output.find('\n'));
        write_file(archive_, "archive bytes");
    }

    // Must stay the first member: the initialisers of key_ and archive_ call dir_.path(), and
    // members are built in declaration order.
    gs::testing::TempDir dir_;
    fs::path key_ = dir_.path() / "release.key";
    // The file name is part of what is tested: it comes back in the signature's trusted comment
    // and as the default `url`.
    fs::path archive_ = dir_.path() / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    std::string pubkey_;
};

TEST_F(ReleaseTool, KeyIsPrivateAndItsPublicKeyIsWhatTheUpdaterReads) {
    struct stat info {};
    ASSERT_EQ(::stat(key_.c_str(), &info), 0);
    // The mask drops the file type bits, leaving 0600: read and write for the owner, nothing for
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(gs::updater::parse_minisign_public_key(pubkey_));
    // Works the public key out again from the stored key file, so the text must match what keygen
    // printed, newline included.
    const auto again = run_program({GS_RELEASE_TOOL, "pubkey", key_.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, pubkey_ + "\n");
}

TEST_F(ReleaseTool, SignsTheArchiveAndWritesItsManifest) {
    const auto manifest_path = dir_.path() / "out/manifest.json";
    fs::create_directories(manifest_path.parent_path());
    const auto run = run_program({GS_RELEASE_TOOL, "sign", key_.string(), archive_.string(), "0.2.0", "--notes",
                                  "Arreglos", "--pub-date", "2026-12-16", "--minimum-version", "0.1.0",
                                  "--required", "--url", "https://downloads.invalid/a.tar.gz", "--manifest",
                                  manifest_path.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto manifest = gs::base::parse(read_file(manifest_path));
    ASSERT_TRUE(manifest);
    const auto signature_file = read_file(archive_.string() + ".minisig");
    // Comparing whole objects also catches a key too many. `signature` holds the entire .minisig
    // text in base64, comment lines included, not just its signature line.
    EXPECT_EQ(*manifest, (gs::base::Json{{"version", "0.2.0"},
                                         {"notes", "Arreglos"},
                                         {"pub_date", "2026-12-16"},
                                         {"required", true},
                                         {"minimum_version", "0.1.0"},
                                         {"platforms",
                                          {{"linux-x86_64",
                                            {{"url", "https://downloads.invalid/a.tar.gz"},
                                             {"signature", gs::updater::encode_base64(signature_file)}}}}}}));
    // The signature is one the updater accepts for these bytes and no others.
    const auto key = gs::updater::parse_minisign_public_key(pubkey_);
    const auto signature = gs::updater::parse_minisign_signature(signature_file);
    ASSERT_TRUE(key && signature);
    EXPECT_TRUE(gs::updater::verify_minisign(*key, *signature, "archive bytes"));
    // Same length with one letter changed, so a check of size alone would not pass.
    EXPECT_FALSE(gs::updater::verify_minisign(*key, *signature, "archive bytez"));
    EXPECT_NE(signature->trusted_comment.find("file:grooveseek-0.2.0-linux-x86_64.tar.gz"), std::string::npos);
}

TEST_F(ReleaseTool, ByDefaultTheManifestLiesBesideTheArchiveAndNamesIt) {
    const auto run = run_program({GS_RELEASE_TOOL, "sign", key_.string(), archive_.string(), "0.2.0"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto manifest = gs::base::parse(read_file(dir_.path() / "latest.json"));
    ASSERT_TRUE(manifest);
    // Without --url the address is the bare file name, a relative one, so manifest and archive can
    // be moved together.
    EXPECT_EQ((*manifest)["platforms"]["linux-x86_64"]["url"], archive_.filename().string());
    // Options not given leave their keys out instead of writing null or false; pub_date is the
    // exception and is filled in.
    EXPECT_FALSE(manifest->contains("required"));
    EXPECT_FALSE(manifest->contains("notes"));
    EXPECT_TRUE((*manifest)["pub_date"].is_string());
}

TEST_F(ReleaseTool, RefusesWhatWouldMakeABrokenRelease) {
    // A readable file, so its case has to fail on the contents, while missing.key fails on the
    // reading.
    write_file(dir_.path() / "not.key", "untrusted comment: x\nbm90IGEga2V5\n");
    // `args` follow the program name; `says` is a fragment looked for in the output, so the rest
    // of the message may change freely.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string key = key_.string();
    const std::string archive = archive_.string();
    const std::vector<Case> cases = {
        {{"keygen", key}, "an existing key is never replaced"},
        {{"sign", key, archive, "0.2"}, "is not a semantic version"},
        {{"sign", key, archive, "0.2.0", "--minimum-version", "one"}, "is not a semantic version"},
        {{"sign", key, archive, "0.2.0", "--url", "http://[bad"}, "is not a valid address"},
        {{"sign", key, archive, "0.2.0", "--colour", "red"}, "unknown option"},
        {{"sign", key, archive, "0.2.0", "--notes"}, "missing value"},
        {{"sign", key, (dir_.path() / "missing.tar.gz").string(), "0.2.0"}, "cannot be read"},
        {{"sign", (dir_.path() / "not.key").string(), archive, "0.2.0"}, "is not a grooveseek release secret key"},
        {{"sign", (dir_.path() / "missing.key").string(), archive, "0.2.0"}, "cannot be read"},
    };
    // Read before the loop because the first case runs keygen on this very path.
    const auto key_text = read_file(key_);
    for (const auto& c : cases) {
        std::vector<std::string> args{GS_RELEASE_TOOL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_program(args);
        EXPECT_NE(run.status, 0) << c.says;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // Nothing was written by a refused call, and the key stayed as it was.
    EXPECT_EQ(read_file(key_), key_text);
    // Looked at once after all the cases, so a file left by any of them fails here.
    EXPECT_FALSE(fs::exists(dir_.path() / "latest.json"));
    EXPECT_FALSE(fs::exists(archive + ".minisig"));
}

}  // namespace
