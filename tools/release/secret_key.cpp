/*
 * Converts a minisign key pair to and from the text of a secret key file. Reading takes two steps:
 * parse_secret_key checks the layout and copies the fields into a SecretKeyFile without needing a
 * passphrase, then open_secret_key undoes the scrypt XOR where there is one, verifies the checksum
 * and splits the bytes into a key pair. Writing runs the other way: seal lays out key id, secret
 * key and checksum, apply_scrypt covers them for an encrypted key, and file_text adds the header
 * and the base64. The 104-byte Sealed block is what both directions share.
 */
#include "secret_key.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>

#include <sodium.h>

#include "updater/minisign_public_key.hpp"

namespace gs::release {

namespace {

using gs::updater::MinisignKeyPair;

constexpr std::string_view comment_prefix = "untrusted comment:";
constexpr std::string_view encrypted_comment = "untrusted comment: grooveseek release secret key\n";
constexpr std::string_view clear_comment = "untrusted comment: grooveseek release secret key, unencrypted\n";

// Fields in file order: "Ed", key derivation, checksum name, salt, opslimit, memlimit. That is 54
// bytes, so a whole file decodes to 158 and an earlier one to 74; the two lengths alone tell the
// formats apart.
constexpr std::size_t header_size = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t file_size = header_size + 104;
constexpr std::size_t earlier_size = 2 + 8 + 64;
// Offset inside Sealed, not inside the file: 72 bytes of key id and secret key, then 32 of
// checksum, fill the 104.
constexpr std::size_t checksum_at = 8 + 64;
// The explicit length is needed: built from the literal alone, the view would stop at the first
// zero byte and be empty.
constexpr std::string_view no_kdf("\0\0", 2);

using Sealed = std::array<std::uint8_t, 104>;

// sodium_init may be called repeatedly and returns 1 when already done, so only a negative result
// is a failure.
void start_sodium() {
    if (sodium_init() < 0) {
        std::abort();
    }
}

void put_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Needs at least 8 bytes. It starts from the last, most significant byte, so 01 02 followed by six
// zeros gives 0x0201, or 513. The unsigned char cast keeps bytes from 0x80 up from being
// sign-extended over the higher bits.
std::uint64_t get_le64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return value;
}

// Reads exactly 72 bytes from the pointer. "Ed" is hashed separately because it is stored in the
// file header and not in the sealed block.
std::array<std::uint8_t, 32> checksum_of(const std::uint8_t* key_id_and_secret) {
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, key_id_and_secret, checksum_at);
    crypto_generichash_final(&state, sum.data(), sum.size());
    return sum;
}

Sealed seal(const MinisignKeyPair& keys) {
    Sealed sealed{};
    std::copy(keys.public_key.key_id.begin(), keys.public_key.key_id.end(), sealed.begin());
    std::copy(keys.secret_key.begin(), keys.secret_key.end(), sealed.begin() + 8);
    // The key id and secret key must already be in place, since the checksum is computed over
    // them.
    const auto sum = checksum_of(sealed.data());
    std::copy(sum.begin(), sum.end(), sealed.begin() + checksum_at);
    return sealed;
}

// Does not look at the checksum; the caller decides beforehand whether the bytes can be used.
MinisignKeyPair unseal(const Sealed& sealed) {
    MinisignKeyPair keys;
    std::copy_n(sealed.begin(), 8, keys.public_key.key_id.begin());
    std::copy_n(sealed.begin() + 8, 64, keys.secret_key.begin());
    // libsodium's secret key ends with the public key.
    std::copy_n(keys.secret_key.begin() + 32, 32, keys.public_key.key.begin());
    return keys;
}

// scrypt's bytes of the passphrase XORed into `sealed`: seals and opens alike.
std::expected<void, std::string> apply_scrypt(Sealed& sealed, std::string_view passphrase,
                                              const std::array<std::uint8_t, 32>& salt, ScryptLimits limits) {
    // The stream is as long as the block, so the checksum is covered too. On failure `sealed` is
    // left as it was.
    Sealed stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), passphrase.data(), passphrase.size(),
                                           salt.data(), limits.opslimit,
                                           static_cast<std::size_t>(limits.memlimit)) != 0) {
        return std::unexpected(std::string("scrypt cannot run with the key's limits (memlimit " +
                                           std::to_string(limits.memlimit) + " bytes): is there enough memory?"));
    }
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        sealed[i] ^= stream[i];
    }
    // Whoever has the stream and the file can XOR them back into the secret key, so it is wiped.
    sodium_memzero(stream.data(), stream.size());
    return {};
}

std::string file_text(std::string_view comment, std::string_view kdf, const std::array<std::uint8_t, 32>& salt,
                      ScryptLimits limits, const Sealed& sealed) {
    std::string blob = "Ed";
    blob += kdf;
    blob += "B2";
    blob.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    put_le64(blob, limits.opslimit);
    put_le64(blob, limits.memlimit);
    blob.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    auto text = std::string(comment) + gs::updater::encode_base64(blob) + "\n";
    // For a clear key the blob holds the secret key itself. The returned text still carries it in
    // base64.
    sodium_memzero(blob.data(), blob.size());
    return text;
}

}  // namespace

ScryptLimits sensitive_scrypt_limits() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

ScryptLimits interactive_scrypt_limits() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};
}

std::expected<SecretKeyFile, std::string> parse_secret_key(std::string_view text) {
    const auto first_end = text.find('\n');
    if (!text.starts_with(comment_prefix) || first_end == std::string_view::npos) {
        return std::unexpected(std::string("it has no comment line"));
    }
    // Only the second line is read: a missing final newline is accepted and later lines are
    // ignored. A trailing '\r' is dropped so that CRLF files decode.
    std::string_view line = text.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    auto blob = gs::updater::decode_base64(line);
    if (!blob) {
        return std::unexpected("its key line is " + blob.error());
    }
    std::string_view bytes = *blob;
    SecretKeyFile file;
    // The fixed offsets used below rely on this length check.
    if (!bytes.starts_with("Ed") || (bytes.size() != file_size && bytes.size() != earlier_size)) {
        return std::unexpected(std::string("its key line does not hold an Ed25519 secret key"));
    }
    if (bytes.size() == earlier_size) {
        file.form = SecretKeyForm::earlier;
        // Fills 72 of the 104 bytes; the checksum part stays zero, and open_secret_key returns for
        // this form before comparing it.
        std::copy(bytes.begin() + 2, bytes.end(), file.sealed.begin());
        sodium_memzero(blob->data(), blob->size());
        return file;
    }
    const auto kdf = bytes.substr(2, 2);
    if (kdf != "Sc" && kdf != no_kdf) {
        return std::unexpected(std::string("its key is protected by an unknown key derivation"));
    }
    if (bytes.substr(4, 2) != "B2") {
        return std::unexpected(std::string("its key has an unknown checksum"));
    }
    file.form = kdf == "Sc" ? SecretKeyForm::encrypted : SecretKeyForm::clear;
    std::copy_n(bytes.begin() + 6, 32, file.salt.begin());
    file.limits = {get_le64(bytes.substr(38, 8)), get_le64(bytes.substr(46, 8))};
    // minisign never asks for more than its sensitive limits; a file that does
    // would take scrypt's memory and time unbounded.
    const auto most = sensitive_scrypt_limits();
    // A clear key's limits are not checked because scrypt is never run for it.
    if (file.form == SecretKeyForm::encrypted &&
        (file.limits.memlimit > most.memlimit || file.limits.opslimit > most.opslimit)) {
        sodium_memzero(blob->data(), blob->size());
        return std::unexpected("its key asks scrypt for more than minisign's sensitive limits (memlimit " +
                               std::to_string(file.limits.memlimit) + " bytes, opslimit " +
                               std::to_string(file.limits.opslimit) + "; at most " + std::to_string(most.memlimit) +
                               " bytes and " + std::to_string(most.opslimit) + ")");
    }
    std::copy(bytes.begin() + header_size, bytes.end(), file.sealed.begin());
    // `bytes` is a view into the blob, so wiping has to wait until every field is copied out.
    sodium_memzero(blob->data(), blob->size());
    return file;
}

std::expected<MinisignKeyPair, std::string> open_secret_key(const SecretKeyFile& file, std::string_view passphrase) {
    start_sodium();
    Sealed sealed = file.sealed;
    if (file.form == SecretKeyForm::earlier) {
        return unseal(sealed);
    }
    if (file.form == SecretKeyForm::encrypted) {
        if (auto opened = apply_scrypt(sealed, passphrase, file.salt, file.limits); !opened) {
            return std::unexpected(opened.error());
        }
    }
    // With a wrong passphrase the XOR yields other bytes for both the key and the stored checksum,
    // so the two disagree. A damaged encrypted file looks just the same, hence the message naming
    // both.
    const auto sum = checksum_of(sealed.data());
    const auto stored = std::span(sealed).subspan(checksum_at);
    // minisign leaves the checksum of a key in the clear zero.
    const bool unset = file.form == SecretKeyForm::clear &&
                       std::all_of(stored.begin(), stored.end(), [](std::uint8_t b) { return b == 0; });
    const bool matches = sodium_memcmp(sum.data(), stored.data(), sum.size()) == 0;
    if (!matches && !unset) {
        sodium_memzero(sealed.data(), sealed.size());
        return std::unexpected(std::string(file.form == SecretKeyForm::encrypted
                                               ? "the passphrase is wrong (or the key file is damaged)"
                                               : "the key file is damaged: its checksum does not match"));
    }
    auto keys = unseal(sealed);
    sodium_memzero(sealed.data(), sealed.size());
    return keys;
}

std::expected<std::string, std::string> encode_encrypted_secret_key(const MinisignKeyPair& keys,
                                                                    std::string_view passphrase, ScryptLimits limits) {
    start_sodium();
    std::array<std::uint8_t, 32> salt{};
    // A fresh salt makes the same key and passphrase give a different file each time. It is stored
    // in the header with the limits, as opening needs both to rebuild the stream.
    randombytes_buf(salt.data(), salt.size());
    Sealed sealed = seal(keys);
    // Keep the limits within sensitive_scrypt_limits(), because parse_secret_key refuses an
    // encrypted file that asks for more.
    if (auto sealed_ok = apply_scrypt(sealed, passphrase, salt, limits); !sealed_ok) {
        sodium_memzero(sealed.data(), sealed.size());
        return std::unexpected(sealed_ok.error());
    }
    return file_text(encrypted_comment, "Sc", salt, limits, sealed);
}

std::string encode_clear_secret_key(const MinisignKeyPair& keys) {
    start_sodium();
    auto sealed = seal(keys);
    // Salt and limits are written as zeros to keep the layout at 158 bytes. The checksum from seal
    // is real, so open_secret_key compares it when the file is read back.
    auto text = file_text(clear_comment, no_kdf, {}, {}, sealed);
    sodium_memzero(sealed.data(), sealed.size());
    return text;
}

}  // namespace gs::release
