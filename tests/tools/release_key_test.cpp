// The release secret key file: sealed with a passphrase, in the clear when
// asked, the earlier format, and the damaged files that must be refused.
#include "secret_key.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater/minisign.hpp"
#include "updater/minisign_public_key.hpp"

namespace gs::release {
namespace {

using gs::updater::MinisignKeyPair;

// EXPECT rather than ASSERT, so one run reports each part that differs. Neither file format has a
// field of its own for the public key, so comparing it also checks what opening gives back beyond
// the stored fields.
void expect_same_keys(const MinisignKeyPair& got, const MinisignKeyPair& want) {
    EXPECT_EQ(got.public_key.key_id, want.public_key.key_id);
    EXPECT_EQ(got.public_key.key, want.public_key.key);
    EXPECT_EQ(got.secret_key, want.secret_key);
}

// Takes the second line of a key file and decodes it. Text without a line end is taken whole,
// since npos + 1 is 0; a line that does not decode gives an empty string, which the size checks in
// the tests then catch.
std::string key_line_bytes(const std::string& text) {
    const auto line = text.substr(text.find('\n') + 1);
    return gs::updater::decode_base64(line.substr(0, line.find('\n'))).value_or("");
}

// The inverse of key_line_bytes, for blobs the tests have altered: it wraps raw bytes in a comment
// line and a base64 line.
std::string file_of(const std::string& blob) {
    return "untrusted comment: test\n" + gs::updater::encode_base64(blob) + "\n";
}

// Least significant byte first, as the limits are stored in the key: 2^30 gives 00 00 00 40 00 00
// 00 00.
std::string le64(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return out;
}

// The size is passed along because key bytes may hold zeros. It counts elements, so the array's
// elements must be one byte wide.
std::string bytes_of(const auto& array) {
    return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

TEST(ReleaseSecretKey, AnEncryptedKeyOpensOnlyWithItsPassphrase) {
    const auto keys = gs::updater::generate_minisign_key_pair();
    const auto text = encode_encrypted_secret_key(keys, "correct horse", interactive_scrypt_limits());
    ASSERT_TRUE(text) << text.error();
    const auto blob = key_line_bytes(*text);
    // 6 bytes of tags, 32 of salt, 8 of opslimit at 38, 8 of memlimit at 46, 8 of key id at 54, 64
    // of secret key at 62 and 32 of checksum at 126 make 158. The offsets in the tests below rest
    // on this layout.
    ASSERT_EQ(blob.size(), 158u);
    // Three tags of two bytes: signature algorithm, key derivation and checksum.
    EXPECT_EQ(blob.substr(0, 6), "EdScB2");
    // Neither the secret key nor its key id can be read from the file.
    EXPECT_EQ(blob.find(bytes_of(keys.secret_key).substr(0, 16)), std::string::npos);
    EXPECT_EQ(blob.find(bytes_of(keys.public_key.key).substr(0, 16)), std::string::npos);
    EXPECT_EQ(blob.find(bytes_of(keys.public_key.key_id)), std::string::npos);

    const auto file = parse_secret_key(*text);
    ASSERT_TRUE(file) << file.error();
    // The form and the limits are readable before any passphrase is given; open_secret_key needs
    // them to derive the key.
    EXPECT_EQ(file->form, SecretKeyForm::encrypted);
    EXPECT_EQ(file->limits.opslimit, interactive_scrypt_limits().opslimit);
    EXPECT_EQ(file->limits.memlimit, interactive_scrypt_limits().memlimit);
    const auto opened = open_secret_key(*file, "correct horse");
    ASSERT_TRUE(opened) << opened.error();
    expect_same_keys(*opened, keys);
    // Near misses in case and trailing space must fail, and an empty passphrase is a wrong one
    // like the others, not a request to skip decryption.
    for (const char* wrong : {"Correct horse", "correct horse ", ""}) {
        const auto refused = open_secret_key(*file, wrong);
        ASSERT_FALSE(refused) << wrong;
        EXPECT_EQ(refused.error(), "the passphrase is wrong (or the key file is damaged)");
    }

    // A fresh salt each time: the same key and passphrase never give the same file.
    const auto again = encode_encrypted_secret_key(keys, "correct horse", interactive_scrypt_limits());
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *text);
    const auto reopened = open_secret_key(parse_secret_key(*again).value(), "correct horse");
    ASSERT_TRUE(reopened);
    expect_same_keys(*reopened, keys);
}

TEST(ReleaseSecretKey, ClearAndEarlierKeysOpenWithoutAPassphrase) {
    const auto keys = gs::updater::generate_minisign_key_pair();
    const auto clear = encode_clear_secret_key(keys);
    auto blob = key_line_bytes(clear);
    ASSERT_EQ(blob.size(), 158u);
    // The length is given because the literal holds zero bytes; without it the string would end
    // after "Ed". The zeros stand where an encrypted key has "Sc".
    EXPECT_EQ(blob.substr(0, 6), std::string("Ed\0\0B2", 6));

    // Only 2 + 8 + 64 = 74 bytes: no key derivation tag, salt, limits or checksum.
    const auto earlier = "Ed" + bytes_of(keys.public_key.key_id) + bytes_of(keys.secret_key);
    // minisign leaves the checksum of its keys in the clear zero.
    auto zero_checksum = blob;
    zero_checksum.replace(158 - 32, 32, std::string(32, '\0'));
    struct Case {
        const char* name;
        std::string text;
        SecretKeyForm form;
    };
    // The CRLF case ends both lines with a carriage return, which must be dropped before the
    // base64 is decoded.
    const Case cases[] = {
        {"clear", clear, SecretKeyForm::clear},
        {"clear, zero checksum", file_of(zero_checksum), SecretKeyForm::clear},
        {"earlier format", file_of(earlier), SecretKeyForm::earlier},
        {"earlier format, CRLF", "untrusted comment: x\r\n" + gs::updater::encode_base64(earlier) + "\r\n",
         SecretKeyForm::earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = parse_secret_key(c.text);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->form, c.form);
        // A passphrase given for a key that is not encrypted must make no difference.
        const auto opened = open_secret_key(*file, "ignored");
        ASSERT_TRUE(opened) << opened.error();
        expect_same_keys(*opened, keys);
    }
}

TEST(ReleaseSecretKey, DamagedFilesAreRefused) {
    const auto keys = gs::updater::generate_minisign_key_pair();
    const auto clear = key_line_bytes(encode_clear_secret_key(keys));
    const auto encrypted = key_line_bytes(encode_encrypted_secret_key(keys, "pw", interactive_scrypt_limits()).value());
    // Overwrites as many bytes as `with` holds, so the length stays 158 and the refusal comes from
    // the changed field, not from the size check. The blob is taken by value, which leaves the
    // original whole for the next case.
    auto changed = [](std::string bytes, std::size_t at, std::string_view with) {
        return file_of(bytes.replace(at, with.size(), with));
    };
    // Flipping the lowest bit gives a different byte whatever was there. A fixed value could
    // happen to equal a byte of the random key and change nothing.
    auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        return file_of(bytes);
    };
    struct Case {
        const char* name;
        std::string text;
        std::string says;  // by parse_secret_key, or "" when it is open_secret_key that refuses
        std::string open_says = "";
    };
    // Offset 54 + 8 + 5 = 67 falls inside the 64 bytes of secret key, past the key id. The two
    // cases with excessive limits must be refused while parsing, before scrypt could be asked for
    // 16 GiB; the second is just one above the bound, 33554433 against 33554432.
    const std::vector<Case> cases = {
        {"empty", "", "it has no comment line"},
        {"no comment line", gs::updater::encode_base64(clear) + "\n", "it has no comment line"},
        {"comment only", "untrusted comment: x", "it has no comment line"},
        {"not base64", "untrusted comment: x\nnot base64!\n", "its key line is not valid base64"},
        {"short", file_of(clear.substr(0, 157)), "its key line does not hold an Ed25519 secret key"},
        {"long", file_of(clear + "x"), "its key line does not hold an Ed25519 secret key"},
        {"other algorithm", changed(clear, 0, "EC"), "its key line does not hold an Ed25519 secret key"},
        {"unknown key derivation", changed(encrypted, 2, "Ar"), "its key is protected by an unknown key derivation"},
        {"unknown checksum", changed(encrypted, 4, "B3"), "its key has an unknown checksum"},
        {"clear, secret key changed", flipped(clear, 54 + 8 + 5), "",
         "the key file is damaged: its checksum does not match"},
        {"encrypted, secret key changed", flipped(encrypted, 54 + 8 + 5), "",
         "the passphrase is wrong (or the key file is damaged)"},
        {"encrypted, salt changed", flipped(encrypted, 6), "", "the passphrase is wrong (or the key file is damaged)"},
        {"encrypted, checksum changed", flipped(encrypted, 157), "",
         "the passphrase is wrong (or the key file is damaged)"},
        {"memlimit of 16 GiB", changed(encrypted, 46, le64(std::uint64_t{16} << 30)),
         "its key asks scrypt for more than minisign's sensitive limits (memlimit 17179869184 bytes, opslimit " +
             std::to_string(interactive_scrypt_limits().opslimit) + "; at most 1073741824 bytes and 33554432)"},
        {"opslimit past 2^25", changed(encrypted, 38, le64((std::uint64_t{1} << 25) + 1)),
         "its key asks scrypt for more than minisign's sensitive limits (memlimit " +
             std::to_string(interactive_scrypt_limits().memlimit) +
             " bytes, opslimit 33554433; at most 1073741824 bytes and 33554432)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = parse_secret_key(c.text);
        // A refusal by parse_secret_key leaves nothing to open, so the case ends here.
        if (!c.says.empty()) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), c.says);
            continue;
        }
        // Damage that only the checksum can show must get through parsing and be caught on
        // opening, with the right passphrase.
        ASSERT_TRUE(file) << file.error();
        const auto opened = open_secret_key(*file, "pw");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.open_says);
    }
}

// minisign's own sensitive limits are the most a key may ask for; a clear key's
// limits are never used.
TEST(ReleaseSecretKey, LimitsUpToMinisignsSensitiveOnesAreRead) {
    const auto keys = gs::updater::generate_minisign_key_pair();
    auto encrypted = key_line_bytes(encode_encrypted_secret_key(keys, "pw", interactive_scrypt_limits()).value());
    // Exactly the bounds, 33554432 and 1073741824, so this pins that they are inclusive. The file
    // is only parsed: the key inside was sealed at the interactive limits, not at these.
    encrypted.replace(38, 8, le64(std::uint64_t{1} << 25)).replace(46, 8, le64(std::uint64_t{1} << 30));
    const auto file = parse_secret_key(file_of(encrypted));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->limits.opslimit, sensitive_scrypt_limits().opslimit);
    EXPECT_EQ(file->limits.memlimit, sensitive_scrypt_limits().memlimit);

    auto clear = key_line_bytes(encode_clear_secret_key(keys));
    // All ones, 2^64 - 1, far past the bound that an encrypted key is held to.
    clear.replace(46, 8, le64(~std::uint64_t{0}));
    EXPECT_TRUE(parse_secret_key(file_of(clear)));
}

}  // namespace
}  // namespace gs::release
