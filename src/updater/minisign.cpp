/*
 * Reads, checks and writes minisign signatures with libsodium. parse_minisign_signature turns the
 * four lines of a signature file into a MinisignSignature, and the verify functions take that with
 * a public key and the data as a string, an open descriptor or a path. They run check_global
 * before they look at the data, then check_message on the data itself or on its BLAKE2b digest, as
 * `prehashed` says. The signing half builds the same layouts in the other direction, so a change
 * to an offset, a prefix or the hashed bytes has to be made on both sides.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ranges>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace gs::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The pointer leads into the caller's storage and carries no length, so the size has to be passed
// beside it.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The next line without its end; false when there is none.
bool next_line(std::string_view& text, std::string_view& line) {
    if (text.empty()) {
        return false;
    }
    const auto end = text.find('\n');
    line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be handed out again
    // and again. A text that ends in a newline yields no extra empty line, because the rest is
    // then empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Files with CRLF line ends read the same; a '\r' left in place would spoil the base64 and the
    // signed comment.
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return true;
}

// The bytes are walked from last to first: the id 01 02 03 04 05 06 07 08 gives
// "0807060504030201".
std::string hex_key_id(const std::array<std::uint8_t, 8>& id) {
    // Shown as minisign shows it: the little-endian number in upper-case hex.
    std::string out;
    // Two digits and the NUL that snprintf adds.
    char digits[3];
    for (const auto byte : std::views::reverse(id)) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
        out += digits;
    }
    return out;
}

// The ids are compared first so that a file signed with another key is reported as such. The
// Ed25519 check would refuse it too, but with a text that points to the comment.
std::expected<void, std::string> check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (signature.key_id != key.key_id) {
        return std::unexpected("the update is signed with key " + hex_key_id(signature.key_id) + ", not with key " +
                               hex_key_id(key.key_id));
    }
    // The global signature covers the 64 raw signature bytes followed directly by the comment,
    // without its prefix or line end: a comment of 20 characters makes a message of 84 bytes. The
    // length is given to the constructor because the raw bytes may contain zeros.
    std::string message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(message), message.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(std::string("the trusted comment of the update's signature has been altered"));
    }
    return {};
}

// The caller passes the form that was signed: the whole content for "Ed", the 64-byte digest for
// "ED". The wrong form simply fails to match.
std::expected<void, std::string> check_message(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               const unsigned char* message, std::size_t length) {
    if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0) {
        return std::unexpected(std::string("the signature of the update does not match the downloaded file"));
    }
    return {};
}

}  // namespace

// Each next_line call consumes one line of `rest`, so the checks must stay in file order. Text
// after the fourth line is not looked at.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    // Only a negative result is a failure; sodium_init returns 1 when the library is already
    // running, so repeated calls are fine.
    if (sodium_init() < 0) {
        return std::unexpected(std::string("the crypto library cannot start"));
    }
    std::string_view rest = text;
    std::string_view line;
    if (!next_line(rest, line) || !line.starts_with(untrusted_prefix)) {
        return std::unexpected(std::string("the signature has no comment line"));
    }
    if (!next_line(rest, line)) {
        return std::unexpected(std::string("the signature has no signature line"));
    }
    auto blob = decode_base64(line);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The exact size is what keeps
    // the fixed offsets of the copies below within the blob.
    if (!blob || blob->size() != 74 || !(blob->starts_with("Ed") || blob->starts_with("ED"))) {
        return std::unexpected(std::string("the signature line does not hold an Ed25519 signature"));
    }
    MinisignSignature signature;
    signature.prehashed = blob->starts_with("ED");
    std::copy_n(blob->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(blob->begin() + 10, 64, signature.signature.begin());
    if (!next_line(rest, line) || !line.starts_with(trusted_prefix)) {
        return std::unexpected(std::string("the signature has no trusted comment"));
    }
    // Kept byte for byte, spaces included, since check_global hashes it again; trimming it here
    // would make a good signature fail.
    signature.trusted_comment = std::string(line.substr(trusted_prefix.size()));
    if (!next_line(rest, line)) {
        return std::unexpected(std::string("the signature has no global signature"));
    }
    auto global = decode_base64(line);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("the global signature is not an Ed25519 signature"));
    }
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

// For data already in memory. The result is the same as for an open file with the same content.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view bytes) {
    if (auto global = check_global(key, signature); !global) {
        return global;
    }
    if (!signature.prehashed) {
        return check_message(key, signature, bytes_of(bytes), bytes.size());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // A null key of length 0 selects plain, unkeyed BLAKE2b. The digest length is part of the
    // hash's parameters, so a shorter digest would not be a prefix of this one and would not
    // verify.
    crypto_generichash(digest.data(), digest.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
    return check_message(key, signature, digest.data(), digest.size());
}

namespace {

// The signature over the file open at `fd`, read from its start in pieces.
std::expected<void, std::string> verify_open_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  int fd, const std::string& cannot_read) {
    // A wrong key or an altered comment is reported before any of the file is read.
    if (auto global = check_global(key, signature); !global) {
        return global;
    }
    const auto failed = [&] { return std::unexpected(cannot_read); };
    // 1 MiB per read, on the heap to spare the stack. A prehashed file needs no more than this,
    // whatever its size.
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole;  // legacy signatures cover the file itself
    // pread takes its position from `offset`, so a descriptor that was already read to its end is
    // still covered from the first byte, and its own offset does not move.
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        // An interrupted read has delivered nothing, so it is repeated at the same offset.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return failed();
        }
        if (got == 0) {
            break;
        }
        // Advances by what was really read, as a read may return less than the buffer holds. Only
        // a result of 0 ends the loop.
        offset += got;
        if (signature.prehashed) {
            crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        } else {
            whole.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
        }
    }
    if (!signature.prehashed) {
        return check_message(key, signature, bytes_of(whole), whole.size());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The length must equal the one given to crypto_generichash_init, and the state cannot take
    // more data afterwards.
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check_message(key, signature, digest.data(), digest.size());
}

}  // namespace

std::expected<void, std::string> verify_minisign_fd(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                    int fd) {
    return verify_open_file(key, signature, fd, "the downloaded update cannot be read");
}

std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file) {
    const std::string cannot_read = "the downloaded update cannot be read: " + file.string();
    // Done before the open so that a signature by another key is named even when the file is
    // missing. verify_open_file repeats the check, which costs little.
    if (auto global = check_global(key, signature); !global) {
        return global;  // as before: the key and the comment first
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(cannot_read);
    }
    // The result is held in a variable so that the descriptor is closed on success and on failure
    // alike.
    auto verified = verify_open_file(key, signature, fd, cannot_read);
    ::close(fd);
    return verified;
}

// There is no error to return here, so a crypto library that cannot start ends the process instead
// of yielding a pair of zeros.
MinisignKeyPair generate_minisign_key_pair() {
    if (sodium_init() < 0) {
        std::abort();
    }
    MinisignKeyPair keys;
    crypto_sign_keypair(keys.public_key.key.data(), keys.secret_key.data());
    // The id is random and not derived from the key. It is only a label by which check_global
    // tells keys apart.
    randombytes_buf(keys.public_key.key_id.data(), keys.public_key.key_id.size());
    return keys;
}

std::string encode_base64(std::string_view bytes) {
    if (sodium_init() < 0) {
        std::abort();
    }
    // The macro counts the terminating NUL that sodium_bin2base64 writes: 74 bytes need 100
    // characters, so the string starts with 101 and is cut to 100 below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Base64 is applied twice, first to the 42-byte key blob and then to the whole two-line file;
// parse_minisign_public_key undoes both layers.
std::string encode_minisign_public_key(const MinisignPublicKey& key) {
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
    blob.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
    const std::string file =
        "untrusted comment: minisign public key: " + hex_key_id(key.key_id) + "\n" + encode_base64(blob) + "\n";
    return encode_base64(file);
}

// `trusted_comment` must be a single line without a '\r' at its end. The parser would return a
// shortened comment otherwise, and the global signature would no longer match.
std::string sign_minisign(const MinisignKeyPair& keys, std::string_view bytes, std::string_view trusted_comment) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), keys.secret_key.data());
    std::string blob = "ED";
    blob.append(reinterpret_cast<const char*>(keys.public_key.key_id.data()), keys.public_key.key_id.size());
    blob.append(reinterpret_cast<const char*>(signature.data()), signature.size());

    // Only the bare signature goes in, without "ED" and the key id, just as check_global rebuilds
    // it.
    std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_message += trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, bytes_of(global_message), global_message.size(),
                         keys.secret_key.data());
    return "untrusted comment: signature from grooveseek secret key\n" + encode_base64(blob) + "\n" +
           std::string(trusted_prefix) + std::string(trusted_comment) + "\n" +
           encode_base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

}  // namespace gs::updater
