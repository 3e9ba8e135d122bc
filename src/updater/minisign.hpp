#pragma once
// Minisign signatures: the signature file read and checked against a public
// key, and the signing side used by the release tool and the tests.
//
// A signature file has four lines: "untrusted comment: ...", the base64 of
// the algorithm ("Ed": the file itself, "ED": its BLAKE2b-512 digest), the
// 8-byte key id and the 64-byte Ed25519 signature, "trusted comment: ...",
// and the base64 of the global signature over the signature and the trusted
// comment.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/minisign_public_key.hpp"

namespace gs::updater {

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the signature file's text; the failure says what is wrong.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks the key id, the global signature over the trusted comment, then the
// signature over `file` (read in pieces when prehashed).
[[nodiscard]] std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key,
                                                                    const MinisignSignature& signature,
                                                                    const std::filesystem::path& file);
// The same over an open file, read from its start (its offset left as it is).
[[nodiscard]] std::expected<void, std::string> verify_minisign_fd(const MinisignPublicKey& key,
                                                                  const MinisignSignature& signature, int fd);
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                               const MinisignSignature& signature,
                                                               std::string_view bytes);

struct MinisignKeyPair {
    MinisignPublicKey public_key;
    std::array<std::uint8_t, 64> secret_key{};  // libsodium's Ed25519 secret key
};

[[nodiscard]] MinisignKeyPair generate_minisign_key_pair();
// The base64 of the public key file, as the updater settings carry it.
[[nodiscard]] std::string encode_minisign_public_key(const MinisignPublicKey& key);
// The signature file of `bytes` (prehashed), with the trusted comment given.
[[nodiscard]] std::string sign_minisign(const MinisignKeyPair& keys, std::string_view bytes,
                                        std::string_view trusted_comment);
// Standard base64 with padding.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace gs::updater
