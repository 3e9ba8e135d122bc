// The updater's steps as a process of their own, for the whole-process
// benchmark beside the bare tools:
//   install ARCHIVE SIGNATURE_FILE PUBLIC_KEY_BASE64 ROOT
//       checks the signature of the archive file and installs it into ROOT,
//       reading the file as the install reads its download;
//   download URL
//       downloads the archive into a file without a name in TMPDIR (or
//       /tmp), as the install does into its install folder.
// Exit status 0 when the step succeeded; the failure text on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    // Read from the file, as the install reads its download.
    const int fd = open(archive_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(std::string("cannot open ") + archive_file);
    }
    if (auto verified = gs::updater::verify_minisign_fd(*key, *signature, fd); !verified) {
        return fail(verified.error());
    }
    if (auto installed = gs::updater::install_archive_file(root, fd); !installed) {
        return fail(installed.error());
    }
    close(fd);
    return 0;
}

int download(const char* url, const char* folder) {
    auto file = gs::updater::open_download_file(folder);
    if (!file) {
        return fail(file.error());
    }
    auto downloaded = gs::updater::download_update(url, *file);
    close(*file);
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
        const char* folder = std::getenv("TMPDIR");
        return download(argv[2], folder != nullptr && *folder != '\0' ? folder : "/tmp");
    }
    return fail("usage: updater_bench_child install ARCHIVE SIGNATURE PUBLIC_KEY ROOT | download URL");
}
