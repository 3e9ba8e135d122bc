#pragma once
// Minisign public keys as the updater settings carry them: the two-line key
// file ("untrusted comment: ...", then the base64 key) in standard base64.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace gs::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};  // Ed25519
};

// Reads the base64 of a key file. The failure text says what is wrong.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view encoded);

// Standard base64 (with padding) to bytes; "not valid base64" for other text.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace gs::updater
