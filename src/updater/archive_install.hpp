#pragma once
// Installing an update archive beside the installed copy.
//
// The install root holds one folder per installed version and a symbolic
// link "current" to the one in use. An update is unpacked into a new folder
// of the root, then "current" is replaced by one rename, so that a crash at
// any point leaves the old or the new version in use, whole. Nothing from the
// archive is run.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace gs::updater {

struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{4} << 30;  // file contents in all
    std::uint64_t max_entries = 100000;
    // Decompressed bytes held between the header check and the unpacking
    // (rounded up to pieces of 256 KiB); 0: the unpacking decompresses again.
    std::size_t max_kept_bytes = std::size_t{8} << 20;
};

// Unpacks a tar archive (any compression) into `target`, which must exist and
// be empty. Refuses absolute paths, "..", links that leave `target`, device
// files, fifos and sockets, and archives past the limits. The text says why.
// Nothing of an archive past the limits stays in `target`; on any other
// refusal `target` may hold part of the archive.
[[nodiscard]] std::expected<void, std::string> unpack_archive(std::string_view bytes,
                                                              const std::filesystem::path& target,
                                                              const UnpackLimits& limits = {});

// The executable every version folder must hold.
inline constexpr std::string_view program_path = "bin/grooveseek";

// Unpacks into a new version folder of `root`, checks that it holds the
// program, and switches "current" to it. Older version folders of earlier
// updates are removed, the one in use until now is kept.
[[nodiscard]] std::expected<void, std::string> install_archive(const std::filesystem::path& root,
                                                               std::string_view archive,
                                                               const UnpackLimits& limits = {});

// The same for an archive in the open file `fd`, read from its start by
// offset (the file's own offset is left as it is).
[[nodiscard]] std::expected<void, std::string> install_archive_file(const std::filesystem::path& root, int fd,
                                                                    const UnpackLimits& limits = {});

// The root of the running copy: the folder whose "current" link leads to the
// folder of the running executable's bin/.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_install_root();

}  // namespace gs::updater
