/*
 * Builds gzip-compressed tar archives in memory with libarchive, from a plain list of items that
 * may include links, devices and wrong sizes. program_items makes such a list for a small program
 * folder, and tar_gz turns a list into bytes.
 */
#include "fakes/test_archive.hpp"

#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace gs::fakes {

ArchiveItem file_item(std::string path, std::string content, unsigned mode) {
    return {ArchiveItem::Kind::file, std::move(path), std::move(content), mode, 0};
}

std::string tar_gz(const std::vector<ArchiveItem>& items) {
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    std::string out;
    // The callback appends each compressed block to `out`, which therefore has to stay in place
    // until the writer is closed.
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        // A constant time keeps the entries' timestamps independent of when the test runs.
        archive_entry_set_mtime(entry, 1765886400, 0);
        switch (item.kind) {
            case ArchiveItem::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A non-zero declared_size goes into the header in place of the real length: 5
                // bytes of content with a declared size of 1000 are announced as 1000.
                archive_entry_set_size(
                    entry, item.declared_size != 0 ? item.declared_size : static_cast<la_int64_t>(item.content.size()));
                break;
            case ArchiveItem::Kind::directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ArchiveItem::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            case ArchiveItem::Kind::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.content.c_str());
                // A hard link entry carries no data of its own; `content` holds its target, not
                // file bytes.
                archive_entry_set_size(entry, 0);
                break;
            case ArchiveItem::Kind::char_device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case ArchiveItem::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        // Anything but ARCHIVE_OK throws, so a libarchive warning counts as a failure too.
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(writer));
        }
        // For links `content` is the target and is already in the header, so only regular files
        // write data.
        if (item.kind == ArchiveItem::Kind::file && !item.content.empty()) {
            archive_write_data(writer, item.content.data(), item.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes the remaining compressed data through the callback, so `out` is complete
    // only after it.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

std::vector<ArchiveItem> program_items(const std::string& top, const std::string& version, int extra_files,
                                       std::size_t file_size) {
    std::vector<ArchiveItem> items;
    // With an empty top the paths begin at "bin/" and no top directory entry is added.
    const std::string prefix = top.empty() ? std::string() : top + "/";
    if (!top.empty()) {
        items.push_back({ArchiveItem::Kind::directory, prefix, "", 0755, 0});
    }
    items.push_back({ArchiveItem::Kind::directory, prefix + "bin/", "", 0755, 0});
    items.push_back(file_item(prefix + "bin/grooveseek", "#!/bin/sh\necho " + version + "\n", 0755));
    items.push_back({ArchiveItem::Kind::directory, prefix + "share/", "", 0755, 0});
    for (int i = 0; i < extra_files; ++i) {
        std::string content(file_size, static_cast<char>('a' + i % 26));
        // Puts the version at the start without changing the size, so files differ between
        // versions. For version "1.2.3" and size 64, 5 bytes of version are followed by 59 filler
        // letters; at size 3 only "1.2" fits.
        content.replace(0, std::min(content.size(), version.size()), version.substr(0, content.size()));
        items.push_back(file_item(prefix + "share/file-" + std::to_string(i), std::move(content)));
    }
    // The target is relative to "share/", so it resolves only when extra_files is at least 1.
    items.push_back({ArchiveItem::Kind::symlink, prefix + "share/link", "file-0", 0777, 0});
    return items;
}

}  // namespace gs::fakes
