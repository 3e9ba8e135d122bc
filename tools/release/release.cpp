// grooveseek-release: the release key and the signed update manifest.
//
//   grooveseek-release keygen SECRET_KEY_FILE [--passphrase-file FILE | --passphrase-fd N | --unencrypted]
//   grooveseek-release pubkey SECRET_KEY_FILE [--passphrase-file FILE | --passphrase-fd N]
//   grooveseek-release sign SECRET_KEY_FILE ARCHIVE VERSION [options]
//
// The secret key file is minisign's, encrypted with a passphrase through
// scrypt unless keygen is told --unencrypted; it is written for its owner
// only. `keygen` and `pubkey` print the public key as the updater settings
// (and UPDATER_PUBKEY) take it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/semantic_version.hpp"
#include "base/url.hpp"
#include "passphrase.hpp"
#include "secret_key.hpp"
#include "updater/minisign.hpp"
#include "updater/update_component.hpp"

namespace fs = std::filesystem;
using gs::release::PassphraseSource;
using gs::updater::MinisignKeyPair;

namespace {

// Follows the message for a bad option, with exit status 1, or stands alone from main, with status
// 2.
constexpr std::string_view usage_text =
    "usage: grooveseek-release keygen SECRET_KEY_FILE [--passphrase-file FILE | --passphrase-fd N | --unencrypted]\n"
    "       grooveseek-release pubkey SECRET_KEY_FILE [--passphrase-file FILE | --passphrase-fd N]\n"
    "       grooveseek-release sign SECRET_KEY_FILE ARCHIVE VERSION [--passphrase-file FILE | --passphrase-fd N]\n"
    "                               [--url URL] [--notes TEXT] [--pub-date DATE] [--minimum-version VERSION]\n"
    "                               [--required] [--manifest FILE]\n"
    "The passphrase is the first line of FILE or of what file descriptor N gives; without either option\n"
    "it is asked on the terminal. --unencrypted writes the secret key in the clear (for test keys).\n"
    "sign writes ARCHIVE.minisig and the manifest (latest.json beside the archive unless --manifest);\n"
    "the url defaults to the archive's file name, relative to the manifest's address.\n";

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(path.string() + " cannot be read");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only a real read error counts. An empty file sets no bad bit on the input and comes back as
    // an empty string.
    if (in.bad()) {
        return std::unexpected(path.string() + " cannot be read");
    }
    return bytes.str();
}

// Written beside its place, then renamed over it: a reader never sees half a file.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    // The suffix goes after the whole name, so latest.json is staged as latest.json.part in the
    // same directory, and the rename stays within one file system.
    const fs::path staged = path.string() + ".part";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, since buffered bytes may fail only when they are flushed. A
        // failed open shows up here too.
        out.close();
        if (!out) {
            return std::unexpected(staged.string() + " cannot be written");
        }
    }
    std::error_code ec;
    fs::rename(staged, path, ec);
    if (ec) {
        fs::remove(staged, ec);
        return std::unexpected(path.string() + " cannot be written");
    }
    return {};
}

// Returns the exit status, so that a command can report and leave in one statement.
int fail(const std::string& text) {
    std::fprintf(stderr, "grooveseek-release: %s\n", text.c_str());
    return 1;
}

void warn(const std::string& text) { std::fprintf(stderr, "grooveseek-release: warning: %s\n", text.c_str()); }

// --passphrase-fd N and --passphrase-file FILE; false when `name` is neither.
std::expected<bool, std::string> take_passphrase_option(const std::string& name, const std::string& value,
                                                        PassphraseSource& source) {
    if (name == "--passphrase-file") {
        source.file = value;
        return true;
    }
    if (name != "--passphrase-fd") {
        return false;
    }
    int fd = -1;
    // from_chars stops at the first character that does not fit, so the end is compared as well:
    // `3x` parses as 3 but is refused. `-1` parses whole and is caught by the sign check, and a
    // number too large for an int by the error code.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (ec != std::errc() || end != value.data() + value.size() || fd < 0) {
        return std::unexpected("--passphrase-fd takes a file descriptor number, not `" + value + "`");
    }
    source.fd = fd;
    return true;
}

// The options of keygen and pubkey; --unencrypted only where `unencrypted` is given.
std::expected<PassphraseSource, std::string> key_options(const std::vector<std::string>& rest, bool* unencrypted) {
    PassphraseSource source;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Tried first because it is the one option without a value. With a null pointer, as pubkey
        // passes, it falls through and is refused like an unknown word.
        if (unencrypted != nullptr && rest[i] == "--unencrypted") {
            *unencrypted = true;
            continue;
        }
        // The last word has no value after it and is not looked at further, hence a message that
        // covers both cases.
        if (i + 1 >= rest.size()) {
            return std::unexpected("unknown option or missing value: " + rest[i] + "\n" + std::string(usage_text));
        }
        auto taken = take_passphrase_option(rest[i], rest[i + 1], source);
        if (!taken) {
            return std::unexpected(taken.error());
        }
        if (!*taken) {
            return std::unexpected("unknown option: " + rest[i] + "\n" + std::string(usage_text));
        }
        // Steps over the value; the loop's own increment steps over the name.
        ++i;
    }
    return source;
}

// Loads a key pair for pubkey and sign: reads the file, parses it, asks for the passphrase if the
// form needs one, and opens the key. For an unencrypted file no passphrase is read, even if an
// option names one, and the opening step gets an empty string.
std::expected<MinisignKeyPair, std::string> read_secret_key(const fs::path& path, const PassphraseSource& source) {
    auto text = read_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto file = gs::release::parse_secret_key(*text);
    // Wiped before the result is looked at, so that the text is gone on the error path too. The
    // parsed key is used after this and must not point into the text.
    gs::release::forget(*text);
    if (!file) {
        return std::unexpected(path.string() + " is not a grooveseek release secret key (" + file.error() + ")");
    }
    if (file->form == gs::release::SecretKeyForm::earlier) {
        warn(path.string() + " holds the secret key unencrypted, in the tool's earlier format: anyone who can " +
             "read the file can sign updates");
    }
    std::string passphrase;
    if (file->form == gs::release::SecretKeyForm::encrypted) {
        auto asked = gs::release::read_passphrase(source, "Passphrase of " + path.string() + ": ", false);
        if (!asked) {
            return std::unexpected(asked.error());
        }
        passphrase = std::move(*asked);
    }
    auto keys = gs::release::open_secret_key(*file, passphrase);
    // Again wiped ahead of the check, so that a wrong passphrase does not stay in memory either.
    gs::release::forget(passphrase);
    if (!keys) {
        return std::unexpected(path.string() + ": " + keys.error());
    }
    return keys;
}

// Makes a key pair, writes the secret half to a new file and prints the public half. The public
// key is printed only after the file has been written and synced, so a printed key has its secret
// on disk.
int keygen(const fs::path& path, const std::vector<std::string>& rest) {
    bool unencrypted = false;
    auto source = key_options(rest, &unencrypted);
    if (!source) {
        return fail(source.error());
    }
    if (unencrypted && (source->fd || source->file)) {
        return fail("--unencrypted takes no passphrase");
    }
    // Never replaces a key: a lost key locks every installed copy out of updates. Checked before
    // the passphrase is asked; the exclusive creation below holds against a race.
    const std::string exists_text = path.string() + " cannot be created (an existing key is never replaced)";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at this path counts as existing
    // too, in line with the exclusive creation.
    if (fs::exists(fs::symlink_status(path, ec))) {
        return fail(exists_text);
    }
    const auto keys = gs::updater::generate_minisign_key_pair();
    std::string text;
    if (unencrypted) {
        text = gs::release::encode_clear_secret_key(keys);
    } else {
        // Asks twice on the terminal: a typing error would otherwise encrypt the key with a
        // passphrase nobody knows.
        auto passphrase = gs::release::read_passphrase(*source, "Passphrase for the new key: ", true);
        if (!passphrase) {
            return fail(passphrase.error() + "; no key was made");
        }
        // read_passphrase hands empty input through as a success, so an empty file or a bare Enter
        // has to be refused here.
        if (passphrase->empty()) {
            return fail("the passphrase is empty; no key was made (--unencrypted makes a key without one)");
        }
        auto encrypted =
            gs::release::encode_encrypted_secret_key(keys, *passphrase, gs::release::sensitive_scrypt_limits());
        gs::release::forget(*passphrase);
        if (!encrypted) {
            return fail(encrypted.error() + "; no key was made");
        }
        text = std::move(*encrypted);
    }
    // O_EXCL makes the call fail if anything has taken the name since the check above. The mode is
    // given at creation, so there is no moment at which group or others may read the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        gs::release::forget(text);
        return fail(exists_text);
    }
    // A short count is treated as a failure, not continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
    gs::release::forget(text);
    // The file can be removed because the exclusive creation proves that this run made it. Left in
    // place, the partial key would block the next attempt as an existing one.
    if (!written || !closed) {
        ::unlink(path.c_str());
        return fail(path.string() + " cannot be written");
    }
    std::printf("%s\n", gs::updater::encode_minisign_public_key(keys.public_key).c_str());
    return 0;
}

// Takes the public key from the opened secret key, so an encrypted file needs its passphrase even
// for this.
int pubkey(const fs::path& path, const std::vector<std::string>& rest) {
    auto source = key_options(rest, nullptr);
    if (!source) {
        return fail(source.error());
    }
    auto keys = read_secret_key(path, *source);
    if (!keys) {
        return fail(keys.error());
    }
    std::printf("%s\n", gs::updater::encode_minisign_public_key(keys->public_key).c_str());
    return 0;
}

// Gives UTC in the form 2024-05-01T12:00:00Z, 20 characters, which fits the buffer with its NUL.
std::string utc_now() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// An empty url, pub_date or manifest means not given, and sign fills in a default. notes and
// minimum_version are optional instead: unset leaves the field out of the manifest, while an empty
// note is still written.
struct SignOptions {
    std::string url;
    std::optional<std::string> notes;
    std::string pub_date;
    std::optional<std::string> minimum_version;
    bool required = false;
    fs::path manifest;
    PassphraseSource passphrase;
};

// Checks the options, signs the archive and writes the signature and manifest. Everything is
// prepared in memory and both files are written at the very end, so a failure before that leaves
// earlier output untouched.
int sign(const fs::path& key_path, const fs::path& archive, const std::string& version,
         const std::vector<std::string>& rest) {
    SignOptions options;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto& name = rest[i];
        if (name == "--required") {
            options.required = true;
            continue;
        }
        if (i + 1 >= rest.size()) {
            return fail("unknown option or missing value: " + name + "\n" + std::string(usage_text));
        }
        // Whatever follows the name is its value, even if it looks like an option: `--notes
        // --required` sets the notes to "--required". A repeated option keeps its last value.
        const auto& value = rest[++i];
        auto passphrase_option = take_passphrase_option(name, value, options.passphrase);
        if (!passphrase_option) {
            return fail(passphrase_option.error());
        }
        // True means that the shared parser has stored the value; false leaves the name to the
        // chain below.
        if (*passphrase_option) {
            continue;
        }
        if (name == "--url") {
            options.url = value;
        } else if (name == "--notes") {
            options.notes = value;
        } else if (name == "--pub-date") {
            options.pub_date = value;
        } else if (name == "--minimum-version") {
            options.minimum_version = value;
        } else if (name == "--manifest") {
            options.manifest = value;
        } else {
            return fail("unknown option: " + name + "\n" + std::string(usage_text));
        }
    }
    // The updater installs only semantic versions newer than the running one.
    if (!gs::base::SemanticVersion::parse(version)) {
        return fail("the version `" + version + "` is not a semantic version (such as 0.2.0)");
    }
    if (options.minimum_version && !gs::base::SemanticVersion::parse(*options.minimum_version)) {
        return fail("the minimum version `" + *options.minimum_version + "` is not a semantic version");
    }
    const auto file_name = archive.filename().string();
    // For dist/app.tar.gz the url becomes app.tar.gz and the manifest dist/latest.json, so the
    // relative url resolves as long as the two are published side by side.
    if (options.url.empty()) {
        options.url = file_name;
    }
    // Relative to the manifest's address, or absolute.
    if (!gs::base::resolve_url("https://updates.invalid/updates/latest.json", options.url)) {
        return fail("the url `" + options.url + "` is not a valid address");
    }
    // An archive named without a directory has an empty parent path, which puts the manifest in
    // the current directory.
    if (options.manifest.empty()) {
        options.manifest = archive.parent_path() / "latest.json";
    }
    if (options.pub_date.empty()) {
        options.pub_date = utc_now();
    }

    // The archive first: its passphrase is not asked for a release that cannot be made.
    auto bytes = read_file(archive);
    if (!bytes) {
        return fail(bytes.error());
    }
    auto keys = read_secret_key(key_path, options.passphrase);
    if (!keys) {
        return fail(keys.error());
    }
    // Two fields separated by a tab, such as timestamp:1700000000 and file:app.tar.gz. The time is
    // that of signing and does not follow --pub-date; the file name comes without its directory.
    const auto trusted_comment =
        "timestamp:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) +
        "\tfile:" + file_name;
    const auto signature = gs::updater::sign_minisign(*keys, *bytes, trusted_comment);
    // A key file that does not belong together signs nothing that verifies: check before publishing.
    auto parsed = gs::updater::parse_minisign_signature(signature);
    // Uses the public key from the same key file and the bytes already in memory, so what is
    // checked is exactly what was signed, before anything is written.
    if (!parsed || !gs::updater::verify_minisign(keys->public_key, *parsed, *bytes)) {
        return fail(key_path.string() + " holds a damaged key: its signature does not verify");
    }

    // Keeps its keys in the order they are set below. It starts empty on each run, so an existing
    // manifest is replaced, not merged.
    gs::base::OrderedJson manifest = gs::base::OrderedJson::object();
    manifest["version"] = version;
    if (options.notes) {
        manifest["notes"] = *options.notes;
    }
    manifest["pub_date"] = options.pub_date;
    // Written only when true; without --required the manifest has no such field.
    if (options.required) {
        manifest["required"] = true;
    }
    if (options.minimum_version) {
        manifest["minimum_version"] = *options.minimum_version;
    }
    // Holds a single entry, for the platform key this tool was built with. The whole signature
    // text is encoded, which turns its several lines into one JSON string.
    manifest["platforms"][std::string(gs::updater::platform_key)] = {
        {"url", options.url}, {"signature", gs::updater::encode_base64(signature)}};

    // The signature goes first and the manifest last: if this write fails, the previous manifest
    // still stands and does not announce a release whose signature file is absent.
    if (auto written = write_file(archive.string() + ".minisig", signature); !written) {
        return fail(written.error());
    }
    if (auto written = write_file(options.manifest, manifest.dump(2) + "\n"); !written) {
        return fail(written.error());
    }
    std::printf("%s\n%s.minisig\n", options.manifest.c_str(), archive.c_str());
    return 0;
}

}  // namespace

// Picks the command by the first word and the number of words. The positional arguments must come
// before the options, since they are taken by place. An unknown command or too few words, such as
// `sign KEY ARCHIVE`, ends in the usage text and status 2; errors inside a command give 1.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "keygen") {
        return keygen(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (args.size() >= 2 && args[0] == "pubkey") {
        return pubkey(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (args.size() >= 4 && args[0] == "sign") {
        return sign(args[1], args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    }
    // fputs needs a terminated string; data() serves because usage_text views a whole literal, NUL
    // behind it.
    std::fputs(usage_text.data(), stderr);
    return 2;
}
