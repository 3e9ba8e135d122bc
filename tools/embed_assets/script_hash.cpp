/*
 * Takes the SHA-256 of the script's bytes with libsodium and writes it as a quoted base64 source
 * for a content security policy.
 */
#include "script_hash.hpp"

#include <sodium.h>

namespace gs::embed {

std::string script_hash_source(std::string_view script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // Holds the 44 characters of 32 encoded bytes and the closing NUL by which the string below
    // finds its end.
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

}  // namespace gs::embed
