// grooveseek-release: the release key and the signed update manifest.
//
//   grooveseek-release keygen SECRET_KEY_FILE
//   grooveseek-release pubkey SECRET_KEY_FILE
//   grooveseek-release sign SECRET_KEY_FILE ARCHIVE VERSION [options]
//
// The secret key file holds "untrusted comment: ..." and the base64 of "Ed",
// the 8-byte key id and libsodium's 64-byte Ed25519 secret key; it is written
// for its owner only. `keygen` and `pubkey` print the public key as the
// updater settings (and UPDATER_PUBKEY) take it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "updater/minisign.hpp"
#include "updater/update_component.hpp"

namespace fs = std::filesystem;
using gs::updater::MinisignKeyPair;

namespace {

constexpr std::string_view usage_text =
    "usage: grooveseek-release keygen SECRET_KEY_FILE\n"
    "       grooveseek-release pubkey SECRET_KEY_FILE\n"
    "       grooveseek-release sign SECRET_KEY_FILE ARCHIVE VERSION [--url URL] [--notes TEXT]\n"
    "                               [--pub-date DATE] [--minimum-version VERSION] [--required]\n"
    "                               [--manifest FILE]\n"
    "sign writes ARCHIVE.minisig and the manifest (latest.json beside the archive unless --manifest);\n"
    "the url defaults to the archive's file name, relative to the manifest's address.\n";

constexpr std::string_view secret_comment = "untrusted comment: grooveseek release secret key\n";

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(path.string() + " cannot be read");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(path.string() + " cannot be read");
    }
    return bytes.str();
}

// Written beside its place, then renamed over it: a reader never sees half a file.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    const fs::path staged = path.string() + ".part";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

std::string encode_secret_key(const MinisignKeyPair& keys) {
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(keys.public_key.key_id.data()), keys.public_key.key_id.size());
    blob.append(reinterpret_cast<const char*>(keys.secret_key.data()), keys.secret_key.size());
    return std::string(secret_comment) + gs::updater::encode_base64(blob) + "\n";
}

std::expected<MinisignKeyPair, std::string> read_secret_key(const fs::path& path) {
    auto text = read_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    const auto first_end = text->find('\n');
    std::string_view line = first_end == std::string::npos ? std::string_view() : std::string_view(*text).substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    auto blob = gs::updater::decode_base64(line);
    if (!text->starts_with("untrusted comment:") || !blob || blob->size() != 2 + 8 + 64 || !blob->starts_with("Ed")) {
        return std::unexpected(path.string() + " is not a grooveseek release secret key");
    }
    MinisignKeyPair keys;
    std::copy_n(blob->begin() + 2, 8, keys.public_key.key_id.begin());
    std::copy_n(blob->begin() + 10, 64, keys.secret_key.begin());
    // libsodium's secret key ends with the public key.
    std::copy_n(keys.secret_key.begin() + 32, 32, keys.public_key.key.begin());
    return keys;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "grooveseek-release: %s\n", text.c_str());
    return 1;
}

int keygen(const fs::path& path) {
    const auto keys = gs::updater::generate_minisign_key_pair();
    const auto text = encode_secret_key(keys);
    // Never replaces a key: a lost key locks every installed copy out of updates.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(path.string() + " cannot be created (an existing key is never replaced)");
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        return fail(path.string() + " cannot be written");
    }
    std::printf("%s\n", gs::updater::encode_minisign_public_key(keys.public_key).c_str());
    return 0;
}

int pubkey(const fs::path& path) {
    auto keys = read_secret_key(path);
    if (!keys) {
        return fail(keys.error());
    }
    std::printf("%s\n", gs::updater::encode_minisign_public_key(keys->public_key).c_str());
    return 0;
}

std::string utc_now() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

struct SignOptions {
    std::string url;
    std::optional<std::string> notes;
    std::string pub_date;
    std::optional<std::string> minimum_version;
    bool required = false;
    fs::path manifest;
};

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
        const auto& value = rest[++i];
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
    if (options.url.empty()) {
        options.url = file_name;
    }
    // Relative to the manifest's address, or absolute.
    if (!gs::base::resolve_url("https://updates.invalid/updates/latest.json", options.url)) {
        return fail("the url `" + options.url + "` is not a valid address");
    }
    if (options.manifest.empty()) {
        options.manifest = archive.parent_path() / "latest.json";
    }
    if (options.pub_date.empty()) {
        options.pub_date = utc_now();
    }

    auto keys = read_secret_key(key_path);
    if (!keys) {
        return fail(keys.error());
    }
    auto bytes = read_file(archive);
    if (!bytes) {
        return fail(bytes.error());
    }
    const auto trusted_comment =
        "timestamp:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) +
        "\tfile:" + file_name;
    const auto signature = gs::updater::sign_minisign(*keys, *bytes, trusted_comment);
    // A key file that does not belong together signs nothing that verifies: check before publishing.
    auto parsed = gs::updater::parse_minisign_signature(signature);
    if (!parsed || !gs::updater::verify_minisign(keys->public_key, *parsed, *bytes)) {
        return fail(key_path.string() + " holds a damaged key: its signature does not verify");
    }

    gs::base::OrderedJson manifest = gs::base::OrderedJson::object();
    manifest["version"] = version;
    if (options.notes) {
        manifest["notes"] = *options.notes;
    }
    manifest["pub_date"] = options.pub_date;
    if (options.required) {
        manifest["required"] = true;
    }
    if (options.minimum_version) {
        manifest["minimum_version"] = *options.minimum_version;
    }
    manifest["platforms"][std::string(gs::updater::platform_key)] = {
        {"url", options.url}, {"signature", gs::updater::encode_base64(signature)}};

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

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") {
        return keygen(args[1]);
    }
    if (args.size() == 2 && args[0] == "pubkey") {
        return pubkey(args[1]);
    }
    if (args.size() >= 4 && args[0] == "sign") {
        return sign(args[1], args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    }
    std::fputs(usage_text.data(), stderr);
    return 2;
}
