// Verifying and installing a 100 MB update archive beside the two bare steps
// on the same archive: the minisign check done with libsodium alone and
// `bsdtar -x` (target: within 1.2x of the two together), and the refusal of
// an archive past the entry limit.
//
// Every run unpacks into a fresh folder of TMPDIR (or /tmp), removed outside
// the timing. The installer syncs the file system before its switch, which
// bsdtar does not do; Bare_VerifyBsdtarAndSync shows what that costs.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fakes/test_archive.hpp"
#include "support/file_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "updater/archive_install.hpp"
#include "updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;

// bin/grooveseek and files of random nibbles: about half of their size
// compresses away, as with a program's files.
struct Release {
    gs::testing::TempDir dir;
    fs::path archive = dir.path() / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    gs::updater::MinisignKeyPair keys = gs::updater::generate_minisign_key_pair();
    std::string signature_file;
    std::uint64_t unpacked_bytes = 0;

    Release() {
        std::mt19937_64 random(17);
        std::vector<gs::fakes::ArchiveItem> items;
        items.push_back({gs::fakes::ArchiveItem::Kind::directory, "bin/", "", 0755, 0});
        items.push_back(gs::fakes::file_item("bin/grooveseek", "#!/bin/sh\necho 0.2.0\n", 0755));
        items.push_back({gs::fakes::ArchiveItem::Kind::directory, "share/", "", 0755, 0});
        constexpr std::size_t file_size = std::size_t{1} << 20;
        for (int i = 0; i < 176; ++i) {
            std::string content(file_size, '\0');
            for (std::size_t at = 0; at < file_size; at += 16) {
                std::uint64_t word = random();
                for (std::size_t k = 0; k < 16; ++k, word >>= 4) {
                    content[at + k] = static_cast<char>('a' + (word & 0xF));
                }
            }
            unpacked_bytes += content.size();
            items.push_back(gs::fakes::file_item("share/data-" + std::to_string(i), std::move(content)));
        }
        const auto bytes = gs::fakes::tar_gz(items);
        gs::testing::write_file(archive, bytes);
        signature_file = gs::updater::sign_minisign(keys, bytes, "timestamp:0\tfile:" + archive.filename().string());
    }
};

// The archive's bytes as the download leaves them: in memory, read in one go.
std::string read_whole(const fs::path& file) {
    std::string bytes(fs::file_size(file), '\0');
    std::FILE* in = std::fopen(file.c_str(), "rb");
    const std::size_t got = in == nullptr ? 0 : std::fread(bytes.data(), 1, bytes.size(), in);
    if (in != nullptr) {
        std::fclose(in);
    }
    bytes.resize(got);
    return bytes;
}

Release& release() {
    static Release made;
    return made;
}

void label(benchmark::State& state) {
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(release().archive)) / 1e6;
    state.counters["unpacked_MB"] = static_cast<double>(release().unpacked_bytes) / 1e6;
}

// The updater's own path from the downloaded bytes: read the signature, check
// it, unpack beside the installed copy and switch "current". With `read`, the
// bytes are first read from the file (the download keeps them in memory).
void updater_path(benchmark::State& state, bool read) {
    auto& made = release();
    const auto signature = gs::updater::parse_minisign_signature(made.signature_file);
    if (!signature) {
        state.SkipWithError(signature.error().c_str());
        return;
    }
    std::string downloaded = read ? std::string() : read_whole(made.archive);
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<gs::testing::TempDir>();
        state.ResumeTiming();
        const std::string bytes = read ? read_whole(made.archive) : std::string();
        const std::string_view archive = read ? std::string_view(bytes) : std::string_view(downloaded);
        auto verified = gs::updater::verify_minisign(made.keys.public_key, *signature, archive);
        auto installed = verified ? gs::updater::install_archive(root->path(), archive) : verified;
        state.PauseTiming();
        if (!installed) {
            state.SkipWithError(installed.error().c_str());
        }
        root.reset();
        state.ResumeTiming();
    }
    label(state);
}

void Updater_VerifyAndInstall(benchmark::State& state) { updater_path(state, false); }
void Updater_ReadVerifyAndInstall(benchmark::State& state) { updater_path(state, true); }

// What the minisign tool does to check a prehashed signature: key id, global
// signature over signature and trusted comment, BLAKE2b-512 of the file read
// in pieces, Ed25519 over the digest.
bool bare_verify(const fs::path& file, const std::string& signature_text, const gs::updater::MinisignPublicKey& key) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < signature_text.size();) {
        const auto end = signature_text.find('\n', at);
        lines.push_back(signature_text.substr(at, end - at));
        at = end == std::string::npos ? signature_text.size() : end + 1;
    }
    if (lines.size() < 4) {
        return false;
    }
    std::array<unsigned char, 74> blob{};
    std::array<unsigned char, 64> global{};
    std::size_t blob_size = 0;
    std::size_t global_size = 0;
    if (sodium_base642bin(blob.data(), blob.size(), lines[1].data(), lines[1].size(), nullptr, &blob_size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sodium_base642bin(global.data(), global.size(), lines[3].data(), lines[3].size(), nullptr, &global_size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        blob_size != 74 || global_size != 64 || blob[0] != 'E' || blob[1] != 'D' ||
        !std::equal(key.key_id.begin(), key.key_id.end(), blob.begin() + 2)) {
        return false;
    }
    const std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
    std::string global_message(reinterpret_cast<const char*>(blob.data() + 10), 64);
    global_message += trusted;
    if (crypto_sign_verify_detached(global.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return false;
    }
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        crypto_generichash_update(&hash, buffer.data(), got);
    }
    std::fclose(in);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash, digest.data(), digest.size());
    return crypto_sign_verify_detached(blob.data() + 10, digest.data(), digest.size(), key.key.data()) == 0;
}

bool bsdtar(const fs::path& archive, const fs::path& target, bool then_sync) {
    if (gs::testing::run_program({"bsdtar", "-xf", archive.string(), "-C", target.string()}).status != 0) {
        return false;
    }
    return !then_sync || gs::testing::run_program({"sync", "-f", target.string()}).status == 0;
}

void Bare_Verify(benchmark::State& state) {
    auto& made = release();
    for (auto _ : state) {
        if (!bare_verify(made.archive, made.signature_file, made.keys.public_key)) {
            state.SkipWithError("the bare check refused the signature");
        }
    }
    label(state);
}

void bare_unpack(benchmark::State& state, bool verify, bool then_sync) {
    auto& made = release();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<gs::testing::TempDir>();
        state.ResumeTiming();
        if (verify && !bare_verify(made.archive, made.signature_file, made.keys.public_key)) {
            state.SkipWithError("the bare check refused the signature");
        }
        if (!bsdtar(made.archive, target->path(), then_sync)) {
            state.SkipWithError("bsdtar failed (is libarchive-tools installed?)");
        }
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    label(state);
}

void Bare_Bsdtar(benchmark::State& state) { bare_unpack(state, false, false); }
void Bare_VerifyAndBsdtar(benchmark::State& state) { bare_unpack(state, true, false); }
void Bare_VerifyBsdtarAndSync(benchmark::State& state) { bare_unpack(state, true, true); }

// Unpacking alone, for the share of the installer's time that is not the check.
void Updater_InstallOnly(benchmark::State& state) {
    auto& made = release();
    const auto bytes = read_whole(made.archive);
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<gs::testing::TempDir>();
        state.ResumeTiming();
        if (auto installed = gs::updater::install_archive(root->path(), bytes); !installed) {
            state.SkipWithError(installed.error().c_str());
        }
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    label(state);
}

// An archive of one-byte files past the entry limit (120,000 of 100,000):
// the time until it is refused, nothing of it left in the install root.
void Updater_RefuseTooManyEntries(benchmark::State& state) {
    static const std::string bytes = [] {
        std::vector<gs::fakes::ArchiveItem> items = gs::fakes::program_items("", "0.2.0");
        for (int i = 0; i < 120000; ++i) {
            items.push_back(gs::fakes::file_item("share/f" + std::to_string(i), "x"));
        }
        return gs::fakes::tar_gz(items);
    }();
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<gs::testing::TempDir>();
        state.ResumeTiming();
        if (auto installed = gs::updater::install_archive(root->path(), bytes); installed) {
            state.SkipWithError("the archive past the entry limit was installed");
        }
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

constexpr int runs = 5;
BENCHMARK(Updater_VerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Updater_ReadVerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Bare_VerifyAndBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Bare_VerifyBsdtarAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Updater_InstallOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Bare_Bsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Bare_Verify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
BENCHMARK(Updater_RefuseTooManyEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
