#pragma once
// The release secret key file, in minisign's format: "untrusted comment: ...",
// then the base64 of
//   "Ed" (Ed25519), the key derivation ("Sc": scrypt; two zero bytes for a key
//   kept in the clear), "B2" (BLAKE2b checksum), the 32-byte salt, scrypt's
//   opslimit and memlimit (64-bit little-endian), and 104 sealed bytes: the
//   8-byte key id, libsodium's 64-byte Ed25519 secret key and the BLAKE2b-256
//   checksum of "Ed" + key id + secret key, XORed with scrypt's 104 bytes of
//   the passphrase and salt when encrypted.
// Files of the tool's earlier format ("Ed", key id and secret key in the
// clear) are still read.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace gs::release {

struct ScryptLimits {
    std::uint64_t opslimit = 0;
    std::uint64_t memlimit = 0;
};

// scrypt's limits for sensitive data, as minisign's own keys have them.
[[nodiscard]] ScryptLimits sensitive_scrypt_limits();
// The cheapest limits libsodium calls interactive.
[[nodiscard]] ScryptLimits interactive_scrypt_limits();

enum class SecretKeyForm {
    encrypted,
    clear,    // minisign's format, not encrypted (asked for explicitly)
    earlier,  // the earlier format, always in the clear
};

struct SecretKeyFile {
    SecretKeyForm form = SecretKeyForm::encrypted;
    std::array<std::uint8_t, 32> salt{};
    ScryptLimits limits;
    std::array<std::uint8_t, 104> sealed{};  // key id, secret key, checksum
};

// Reads the file's text; the failure says what is wrong with it.
[[nodiscard]] std::expected<SecretKeyFile, std::string> parse_secret_key(std::string_view text);

// The key pair; the passphrase counts only for an encrypted key. A wrong one
// is told by the checksum.
[[nodiscard]] std::expected<gs::updater::MinisignKeyPair, std::string> open_secret_key(const SecretKeyFile& file,
                                                                                       std::string_view passphrase);

// The file's text, encrypted with the passphrase; fails only when scrypt
// cannot run with these limits.
[[nodiscard]] std::expected<std::string, std::string> encode_encrypted_secret_key(
    const gs::updater::MinisignKeyPair& keys, std::string_view passphrase, ScryptLimits limits);
[[nodiscard]] std::string encode_clear_secret_key(const gs::updater::MinisignKeyPair& keys);

}  // namespace gs::release
