#include "updater/archive_install.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gs::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view version_prefix = "version-";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A relative path whose every component is a plain name; "." components dropped.
std::expected<fs::path, std::string> safe_relative(std::string_view name) {
    if (name.empty()) {
        return std::unexpected(std::string("an entry of the update archive has no name"));
    }
    if (name.front() == '/') {
        return std::unexpected("the update archive holds an absolute path: " + std::string(name));
    }
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::unexpected("the update archive holds a path with \"..\": " + std::string(name));
        }
        out /= part;
    }
    return out;
}

// The symbolic links unpacked so far: their paths below the target, joined by
// '/', and their targets as written.
using Links = std::map<std::string, std::string, std::less<>>;

// At most as many links followed in one resolution as the system follows.
constexpr int max_link_hops = 40;

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += part;
    }
    return out;
}

// Follows `link` from the folder `at` (components below the target) through
// the links in `links`, leaving in `at` where it leads. False when it leaves
// the target (an absolute link included) or follows too many links.
bool resolve_inside(const Links& links, std::vector<std::string>& at, std::string_view link, int& hops) { // NOLINT(misc-no-recursion): one level per link followed, at most max_link_hops
    if (link.empty() || link.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= link.size()) {
        auto end = link.find('/', start);
        if (end == std::string_view::npos) {
            end = link.size();
        }
        const auto part = link.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (at.empty()) {
                return false;
            }
            at.pop_back();
            continue;
        }
        at.emplace_back(part);
        if (const auto found = links.find(joined(at)); found != links.end()) {
            if (++hops > max_link_hops) {
                return false;
            }
            at.pop_back();
            if (!resolve_inside(links, at, found->second, hops)) {
                return false;
            }
        }
    }
    return true;
}

// Whether the link at `entry` (relative to the target) pointing at `link`
// leads to a place inside the target, through the links unpacked so far.
bool link_stays_inside(const Links& links, const fs::path& entry, std::string_view link) {
    std::vector<std::string> at;
    for (const auto& part : entry.parent_path()) {
        at.push_back(part.string());
    }
    int hops = 0;
    return resolve_inside(links, at, link, hops);
}

struct ArchiveReader {
    archive* handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};
struct DiskWriter {
    archive* handle = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(handle); }
};

std::string archive_text(archive* handle, const std::string& what) {
    const char* text = archive_error_string(handle);
    return what + ": " + (text != nullptr ? text : "unknown error");
}

// Opens `bytes` as a tar archive of any compression.
std::expected<void, std::string> open_archive(const ArchiveReader& reader, std::string_view bytes) {
    archive_read_support_filter_all(reader.handle);
    archive_read_support_format_tar(reader.handle);
    archive_read_support_format_gnutar(reader.handle);
    if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(archive_text(reader.handle, "the update archive cannot be read"));
    }
    return {};
}

// A pass over the headers alone: the entry count and the declared sizes within the limits.
std::expected<void, std::string> check_limits(std::string_view bytes, const UnpackLimits& limits) {
    ArchiveReader reader;
    if (auto opened = open_archive(reader, bytes); !opened) {
        return opened;
    }
    std::uint64_t declared = 0;
    std::uint64_t entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int next = archive_read_next_header(reader.handle, &entry);
        if (next == ARCHIVE_EOF) {
            return {};
        }
        if (next != ARCHIVE_OK) {
            return std::unexpected(archive_text(reader.handle, "the update archive cannot be read"));
        }
        if (++entries > limits.max_entries) {
            return std::unexpected(std::string("the update archive holds too many entries"));
        }
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (size > limits.max_bytes - declared) {
                return std::unexpected(std::string("the update archive unpacks past its size limit"));
            }
            declared += size;
        }
        if (archive_read_data_skip(reader.handle) != ARCHIVE_OK) {
            return std::unexpected(archive_text(reader.handle, "the update archive cannot be read"));
        }
    }
}

// Writes the entries below `target`; stops, with any text, once `stop` is set.
std::expected<void, std::string> unpack_entries(std::string_view bytes, const fs::path& target,
                                                const UnpackLimits& limits, const std::atomic<bool>& stop) {
    const auto stopped = [] { return std::unexpected(std::string("the unpacking was stopped")); };
    ArchiveReader reader;
    DiskWriter writer;
    if (auto opened = open_archive(reader, bytes); !opened) {
        return opened;
    }
    // Entry names are checked above and written below `target` (an absolute path).
    archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME);
    std::uint64_t written = 0;
    std::uint64_t entries = 0;
    Links links;
    archive_entry* entry = nullptr;
    while (true) {
        if (stop.load(std::memory_order_relaxed)) {
            return stopped();
        }
        const int next = archive_read_next_header(reader.handle, &entry);
        if (next == ARCHIVE_EOF) {
            break;
        }
        if (next != ARCHIVE_OK) {
            return std::unexpected(archive_text(reader.handle, "the update archive cannot be read"));
        }
        if (++entries > limits.max_entries) {
            return std::unexpected(std::string("the update archive holds too many entries"));
        }
        const char* raw_name = archive_entry_pathname(entry);
        auto relative = safe_relative(raw_name != nullptr ? raw_name : "");
        if (!relative) {
            return std::unexpected(std::move(relative.error()));
        }
        if (relative->empty()) {
            continue;  // the archive's own top folder "./"
        }
        const auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink != nullptr) {
            auto link_target = safe_relative(hardlink);
            if (!link_target || link_target->empty()) {
                return std::unexpected("the update archive holds a link that leaves its folder: " + relative->string());
            }
            archive_entry_set_hardlink(entry, (target / *link_target).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (link == nullptr || !link_stays_inside(links, *relative, link)) {
                return std::unexpected("the update archive holds a link that leaves its folder: " + relative->string());
            }
            links.emplace(relative->generic_string(), link);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("the update archive holds a special file: " + relative->string());
        }
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0 &&
            written + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes) {
            return std::unexpected(std::string("the update archive unpacks past its size limit"));
        }
        archive_entry_set_pathname(entry, (target / *relative).c_str());
        // Plain permissions only: no set-user or set-group bits, nothing writable by others.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) {
            return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
        }
        if (type == AE_IFREG) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                if (stop.load(std::memory_order_relaxed)) {
                    return stopped();
                }
                const int got = archive_read_data_block(reader.handle, &block, &size, &offset);
                if (got == ARCHIVE_EOF) {
                    break;
                }
                if (got != ARCHIVE_OK) {
                    return std::unexpected(archive_text(reader.handle, "the update archive cannot be read"));
                }
                written += size;
                if (written > limits.max_bytes) {
                    return std::unexpected(std::string("the update archive unpacks past its size limit"));
                }
                if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
                    return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
                }
            }
        }
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
            return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
        }
    }
    if (archive_write_close(writer.handle) != ARCHIVE_OK) {
        return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
    }
    // A link made later can lead an earlier one out.
    for (const auto& [path, link] : links) {
        if (!link_stays_inside(links, fs::path(path), link)) {
            return std::unexpected("the update archive holds a link that leaves its folder: " + path);
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> unpack_archive(std::string_view bytes, const fs::path& target,
                                                const UnpackLimits& limits) {
    // The headers are read beside the unpacking, so that an archive past the
    // limits is refused in the time its headers take to read, not the time
    // its files take to write, and the unpacking waits for no second pass of
    // decompression. A failed check stops the unpacking.
    std::atomic<bool> limits_failed{false};
    std::expected<void, std::string> within;
    const auto check = [&] {
        within = check_limits(bytes, limits);
        limits_failed.store(!within.has_value());
    };
    std::thread headers;
    try {
        headers = std::thread(check);
    } catch (const std::system_error&) {
        check();  // no thread to spare: the check first
    }
    // Stopped at once when the check already failed.
    auto unpacked = unpack_entries(bytes, target, limits, limits_failed);
    if (headers.joinable()) {
        headers.join();
    }
    if (!within) {
        // Nothing of a refused archive stays behind.
        std::error_code ec;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const auto& child : children) {
            fs::remove_all(child, ec);
        }
        return within;
    }
    return unpacked;
}

std::expected<void, std::string> install_archive(const fs::path& root, std::string_view archive,
                                                 const UnpackLimits& limits) {
    std::string pattern = (root / (std::string(version_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(errno_text("the update folder cannot be made in " + root.string()));
    }
    const fs::path folder = pattern;
    ::chmod(folder.c_str(), 0755);
    auto remove_folder = [&] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };
    if (auto unpacked = unpack_archive(archive, folder, limits); !unpacked) {
        remove_folder();
        return unpacked;
    }
    // The program at the archive's top, or inside its one top folder.
    fs::path content = folder;
    if (!fs::is_regular_file(fs::symlink_status(folder / program_path))) {
        std::error_code ec;
        std::vector<fs::path> children;
        for (const auto& child : fs::directory_iterator(folder, ec)) {
            children.push_back(child.path());
        }
        if (children.size() == 1 && fs::is_directory(fs::symlink_status(children.front()))) {
            content = children.front();
        }
    }
    const auto program = content / program_path;
    if (!fs::is_regular_file(fs::symlink_status(program))) {
        remove_folder();
        return std::unexpected("the update archive holds no " + std::string(program_path));
    }
    const fs::path current = root / "current";
    std::error_code ec;
    const fs::path previous = fs::read_symlink(current, ec);

    // Everything on disk before the switch.
    if (const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    const fs::path link = fs::relative(content, root);
    const fs::path staged = root / (".current-" + folder.filename().string());
    fs::remove(staged, ec);
    if (::symlink(link.c_str(), staged.c_str()) != 0) {
        remove_folder();
        return std::unexpected(errno_text("the new version cannot be linked in " + root.string()));
    }
    if (::rename(staged.c_str(), current.c_str()) != 0) {
        const auto text = errno_text("the new version cannot be switched to in " + root.string());
        fs::remove(staged, ec);
        remove_folder();
        return std::unexpected(text);
    }
    if (const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }

    // Earlier update folders (and any left by an interrupted install) go;
    // the one in use until now stays for the running process.
    const auto kept_previous = previous.empty() ? fs::path() : *previous.begin();
    for (const auto& child : fs::directory_iterator(root, ec)) {
        const auto name = child.path().filename().string();
        if (name.starts_with(version_prefix) && name != folder.filename().string() && name != kept_previous.string()) {
            std::error_code ignored;
            fs::remove_all(child.path(), ignored);
        }
        if (name.starts_with(".current-") && child.path() != staged) {
            std::error_code ignored;
            fs::remove(child.path(), ignored);
        }
    }
    return {};
}

std::expected<fs::path, std::string> running_install_root() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected("the running program cannot be found: " + ec.message());
    }
    // {root}/{version folder}/bin/grooveseek
    const auto version_folder = exe.parent_path().parent_path();
    for (auto root = version_folder.parent_path(); !root.empty() && root != root.root_path();
         root = root.parent_path()) {
        const auto current = fs::canonical(root / "current", ec);
        if (!ec && current == fs::canonical(version_folder, ec)) {
            return root;
        }
    }
    return std::unexpected(std::string(
        "this copy of Grooveseek was not installed from its archive (no \"current\" link leads to it), so it "
        "cannot update itself"));
}

}  // namespace gs::updater
