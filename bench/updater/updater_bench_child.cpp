// The updater's steps as a process of their own, for the whole-process
// benchmark beside the bare tools:
//   install ARCHIVE SIGNATURE_FILE PUBLIC_KEY_BASE64 ROOT
//       maps the archive from disk whole (the download leaves it in memory
//       whole), checks its signature and installs it into ROOT;
//   download URL
//       downloads the archive into memory as the install does.
// Exit status 0 when the step succeeded; the failure text on standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/archive_install.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_public_key.hpp"
#include "updater/update_install.hpp"

namespace {

std::string read_whole(const std::filesystem::path& file) {
    std::string bytes;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return bytes;
    }
    std::error_code ec;
    bytes.resize(std::filesystem::file_size(file, ec));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    return bytes;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int install(const char* archive_file, const char* signature_file, const char* public_key, const char* root) {
    const auto key = gs::updater::parse_minisign_public_key(public_key);
    if (!key) {
        return fail(key.error());
    }
    const auto signature = gs::updater::parse_minisign_signature(read_whole(signature_file));
    if (!signature) {
        return fail(signature.error());
    }
    // Mapped, not copied: the install reads what is on disk.
    const int fd = open(archive_file, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        return fail(std::string("cannot open ") + archive_file);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        return fail(std::string("cannot map ") + archive_file);
    }
    const std::string_view bytes(static_cast<const char*>(mapped), size);
    if (auto verified = gs::updater::verify_minisign(*key, *signature, bytes); !verified) {
        return fail(verified.error());
    }
    if (auto installed = gs::updater::install_archive(root, bytes); !installed) {
        return fail(installed.error());
    }
    return 0;
}

int download(const char* url) {
    auto downloaded = gs::updater::download_update(url);
    if (!downloaded) {
        return fail(downloaded.error());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "install" && argc == 6) {
        return install(argv[2], argv[3], argv[4], argv[5]);
    }
    if (mode == "download" && argc == 3) {
        return download(argv[2]);
    }
    return fail("usage: updater_bench_child install ARCHIVE SIGNATURE PUBLIC_KEY ROOT | download URL");
}
