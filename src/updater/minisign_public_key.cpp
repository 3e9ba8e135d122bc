/*
 * Decodes the updater's public key from its text form. parse_minisign_public_key runs
 * decode_base64 twice, once for the whole key file and once for the key line inside it, and passes
 * on a failure with a note of which layer it came from.
 */
#include "updater/minisign_public_key.hpp"

#include <algorithm>

#include <sodium.h>

namespace gs::updater {

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (sodium_init() < 0) {
        return std::unexpected(std::string("the crypto library cannot start"));
    }
    // Four characters give three bytes, and the extra 3 leave room for an incomplete last group.
    // For a key line of 56 characters that is 45 bytes, of which `length` then reports 42.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // Given an `end` pointer, the decoder stops at the first foreign character and still reports
    // success, so the comparison with the end of the text is what refuses trailing characters.
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(std::string("not valid base64"));
    }
    bytes.resize(length);
    return bytes;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view encoded) {
    auto file = decode_base64(encoded);
    if (!file) {
        return std::unexpected("the key file is " + file.error());
    }
    std::string_view text = *file;
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos || !text.substr(0, newline).starts_with("untrusted comment:")) {
        return std::unexpected(std::string("the key file has no comment line"));
    }
    // When the newline is the last character this is an empty line, which the size check below
    // refuses.
    std::string_view line = text.substr(newline + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    auto blob = decode_base64(line);
    if (!blob) {
        return std::unexpected("the key line is " + blob.error());
    }
    // "Ed", an 8-byte key id, the 32-byte Ed25519 key.
    if (blob->size() != 42 || !blob->starts_with("Ed")) {
        return std::unexpected(std::string("the key line does not hold an Ed25519 key"));
    }
    MinisignPublicKey key;
    std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
    std::copy_n(blob->begin() + 10, 32, key.key.begin());
    return key;
}

}  // namespace gs::updater
