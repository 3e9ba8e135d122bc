#pragma once
// Tar archives (gzip) built in memory for the updater's tests and benchmark.
#include <string>
#include <vector>

namespace gs::fakes {

struct ArchiveItem {
    enum class Kind { file, directory, symlink, hardlink, char_device, fifo };
    Kind kind = Kind::file;
    std::string path;
    std::string content;  // file bytes, or the link's target
    unsigned mode = 0644;
    // Declared size of a file entry when it differs from the content (0: the content's).
    long long declared_size = 0;
};

[[nodiscard]] ArchiveItem file_item(std::string path, std::string content, unsigned mode = 0644);

// A gzip-compressed tar (pax) archive of the items, in order.
[[nodiscard]] std::string tar_gz(const std::vector<ArchiveItem>& items);

// A version folder: "{top}/bin/grooveseek" and a few files beside it ("bin/grooveseek"... for an empty top).
[[nodiscard]] std::vector<ArchiveItem> program_items(const std::string& top, const std::string& version,
                                                     int extra_files = 3, std::size_t file_size = 64);

}  // namespace gs::fakes
