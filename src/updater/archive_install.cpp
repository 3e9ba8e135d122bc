#include "updater/archive_install.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gs::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view version_prefix = "version-";

// The refusals of an archive past the limits.
constexpr std::string_view too_many_entries = "the update archive holds too many entries";
constexpr std::string_view past_size_limit = "the update archive unpacks past its size limit";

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

// Whether a folder on the way to `path` (relative to the target) is a link.
bool passes_through_link(const Links& links, const fs::path& path) {
    std::string prefix;
    const auto parent = path.parent_path();
    for (const auto& part : parent) {
        if (!prefix.empty()) {
            prefix += '/';
        }
        prefix += part.string();
        if (links.contains(prefix)) {
            return true;
        }
    }
    return false;
}

std::string leaves_folder(const std::string& path) {
    return "the update archive holds a link that leaves its folder: " + path;
}

// Whether the kernel resolves `path` below the folder `folder` without
// leaving it (RESOLVE_BENEATH). A path it cannot resolve at all (a dangling
// link), or a kernel without the call, is left to the walk by name.
bool kernel_resolves_beneath(int folder, const std::string& path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof(how));
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            return true;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return errno != EXDEV && errno != ELOOP;
        }
    }
    return false;  // renamed under it again and again: not known to stay
}

// Every link in `target` as it stands on disk, a hard link's second name of
// a symbolic link included, leads to a place inside it: resolved by name
// through the other links, and by the kernel beneath the folder.
std::expected<void, std::string> links_on_disk_stay_inside(const fs::path& target) {
    Links links;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->is_symlink(type_error)) {
            const auto relative = it->path().lexically_relative(target).generic_string();
            auto link = fs::read_symlink(it->path(), type_error);
            if (type_error) {
                return std::unexpected("the unpacked update cannot be checked: " + type_error.message());
            }
            links.emplace(relative, link.string());
        }
    }
    if (ec) {
        return std::unexpected("the unpacked update cannot be checked: " + ec.message());
    }
    if (links.empty()) {
        return {};
    }
    const int folder = ::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return std::unexpected(errno_text("the unpacked update cannot be checked"));
    }
    for (const auto& [path, link] : links) {
        if (!link_stays_inside(links, fs::path(path), link) || !kernel_resolves_beneath(folder, path)) {
            ::close(folder);
            return std::unexpected(leaves_folder(path));
        }
    }
    ::close(folder);
    return {};
}

struct ArchiveReader {
    archive* handle = archive_read_new();
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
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

std::unexpected<std::string> unreadable(archive* handle) {
    return std::unexpected(archive_text(handle, "the update archive cannot be read"));
}

// libarchive's errno for failures of no system call.
constexpr int misc_error = -1;

// Hands the failure of the reader `from` on to the reader `to`.
void pass_error(archive* to, archive* from) {
    const char* text = archive_error_string(from);
    archive_set_error(to, misc_error, "%s", text != nullptr ? text : "unknown error");
}

// Where an archive's bytes are: in memory, or in an open file read by offset,
// so that several readers may read one file at once.
struct Source {
    std::string_view bytes;
    int fd = -1;
};

// A file read from its start in pieces of 1 MiB, with an offset of its own.
struct FileCursor {
    int fd = -1;
    off_t offset = 0;
    std::vector<char> buffer;

    static la_ssize_t read(archive* handle, void* self, const void** block) {
        auto& cursor = *static_cast<FileCursor*>(self);
        cursor.buffer.resize(std::size_t{1} << 20);
        for (;;) {
            const ssize_t got = ::pread(cursor.fd, cursor.buffer.data(), cursor.buffer.size(), cursor.offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                archive_set_error(handle, errno, "%s", std::strerror(errno));
                return ARCHIVE_FATAL;
            }
            cursor.offset += got;
            *block = cursor.buffer.data();
            return got;
        }
    }
    static la_int64_t skip(archive*, void* self, la_int64_t request) {
        static_cast<FileCursor*>(self)->offset += request;
        return request;
    }
};

// Opens the source's decompressed bytes (any compression, none included) as one stream.
std::expected<void, std::string> open_stream(const ArchiveReader& reader, const Source& source, FileCursor& cursor) {
    archive_read_support_filter_all(reader.handle);
    archive_read_support_format_raw(reader.handle);
    int opened = ARCHIVE_FATAL;
    if (source.fd >= 0) {
        cursor.fd = source.fd;
        archive_read_set_read_callback(reader.handle, FileCursor::read);
        archive_read_set_skip_callback(reader.handle, FileCursor::skip);
        archive_read_set_callback_data(reader.handle, &cursor);
        opened = archive_read_open1(reader.handle);
    } else {
        opened = archive_read_open_memory(reader.handle, source.bytes.data(), source.bytes.size());
    }
    archive_entry* entry = nullptr;
    if (opened != ARCHIVE_OK || archive_read_next_header(reader.handle, &entry) != ARCHIVE_OK) {
        return unreadable(reader.handle);
    }
    return {};
}

// Opens a tar archive whose (decompressed) bytes `read` hands out.
std::expected<void, std::string> open_tar(const ArchiveReader& reader, void* data, archive_read_callback* read) {
    archive_read_support_format_tar(reader.handle);
    archive_read_support_format_gnutar(reader.handle);
    if (archive_read_open(reader.handle, data, nullptr, read, nullptr) != ARCHIVE_OK) {
        return unreadable(reader.handle);
    }
    return {};
}

// The decompressed stream of an archive, decompressed once: the header check
// reads it ahead and keeps what it read in pieces for the unpacking behind it.
// At most `max_pieces` are kept: the check waits for the unpacking to give
// one back. When the unpacking falls many entries behind (small files,
// slower to write than to read) the check goes on alone without keeping,
// and the unpacking decompresses the rest again itself from where the
// pieces end.
class SharedStream {
public:
    static constexpr std::size_t piece_size = std::size_t{256} << 10;
    static constexpr std::uint64_t max_entries_behind = 1024;

    SharedStream(Source source, std::size_t max_pieces) : source_(source), max_pieces_(max_pieces) {}

    // Ahead: the entry count and the declared sizes within the limits. A
    // failure stops the unpacking.
    std::expected<void, std::string> check(const UnpackLimits& limits) {
        auto checked = check_headers(limits);
        if (left_.load()) {
            checked = {};  // the unpacking ended first: its answer is the answer
        }
        {
            std::lock_guard lock(mutex_);
            if (!checked) {
                failed_.store(true);
            }
            if (!current_.empty()) {
                kept_.push_back(std::move(current_));
            }
            whole_ = ended_ && keeping_.load();
            keeping_ = false;
            finished_ = true;
        }
        changed_.notify_all();
        return checked;
    }

    // The unpacking read one more header.
    void took_entry() { taken_.fetch_add(1, std::memory_order_relaxed); }

    // Set once the check failed.
    [[nodiscard]] const std::atomic<bool>& failed() const { return failed_; }

    // Behind: the unpacking's reader of the stream.
    static la_ssize_t read_behind(archive* handle, void* self, const void** block) {
        return static_cast<SharedStream*>(self)->next_behind(handle, block);
    }

    // Before the check starts: nothing is kept, the unpacking decompresses by itself.
    void keep_nothing() { keeping_ = false; }

    // The unpacking ended: the check ends too, keeping nothing more.
    void leave() {
        {
            std::lock_guard lock(mutex_);
            left_ = true;
            kept_.clear();
            spare_.clear();
        }
        changed_.notify_all();
    }

private:
    // The check's reader of the stream: the decompressor's next block, kept
    // for the unpacking while it keeps up.
    static la_ssize_t read_ahead(archive* handle, void* self, const void** block) {
        auto& stream = *static_cast<SharedStream*>(self);
        if (stream.left_.load(std::memory_order_relaxed)) {
            archive_set_error(handle, misc_error, "the unpacking ended");
            return ARCHIVE_FATAL;
        }
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(stream.ahead_.handle, block, &size, &offset);
        if (got == ARCHIVE_EOF) {
            stream.ended_ = true;
            return 0;
        }
        if (got != ARCHIVE_OK) {
            pass_error(handle, stream.ahead_.handle);
            return ARCHIVE_FATAL;
        }
        stream.keep(static_cast<const char*>(*block), size);
        return static_cast<la_ssize_t>(size);
    }

    std::expected<void, std::string> check_headers(const UnpackLimits& limits) {
        if (auto opened = open_stream(ahead_, source_, ahead_cursor_); !opened) {
            return opened;
        }
        ArchiveReader reader;
        if (auto opened = open_tar(reader, this, read_ahead); !opened) {
            return opened;
        }
        std::uint64_t declared = 0;
        std::uint64_t entries = 0;
        archive_entry* entry = nullptr;
        while (!left_.load(std::memory_order_relaxed)) {
            const int next = archive_read_next_header(reader.handle, &entry);
            if (next == ARCHIVE_EOF) {
                break;
            }
            if (next != ARCHIVE_OK) {
                return unreadable(reader.handle);
            }
            if (++entries > limits.max_entries) {
                return std::unexpected(std::string(too_many_entries));
            }
            seen_ = entries;
            if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
                const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
                if (size > limits.max_bytes - declared) {
                    return std::unexpected(std::string(past_size_limit));
                }
                declared += size;
            }
            if (archive_read_data_skip(reader.handle) != ARCHIVE_OK) {
                return unreadable(reader.handle);
            }
        }
        // The tar's end may come before the stream's (its padding): kept too.
        while (!ended_ && keeping_.load(std::memory_order_relaxed) && !left_.load(std::memory_order_relaxed)) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int got = archive_read_data_block(ahead_.handle, &block, &size, &offset);
            if (got != ARCHIVE_OK) {
                ended_ = got == ARCHIVE_EOF;
                break;
            }
            keep(static_cast<const char*>(block), size);
        }
        return {};
    }

    // Copies `size` bytes into the pieces; stops keeping once none is free.
    void keep(const char* data, std::size_t size) {
        if (keeping_.load(std::memory_order_relaxed) && too_far_behind()) {
            {
                std::lock_guard lock(mutex_);
                if (!current_.empty()) {
                    kept_.push_back(std::move(current_));
                }
                current_ = {};
                keeping_ = false;
            }
            changed_.notify_all();
            return;
        }
        while (size > 0 && keeping_.load(std::memory_order_relaxed)) {
            if (current_.capacity() == 0 && !take_piece()) {
                changed_.notify_all();  // the unpacking goes on by itself
                return;
            }
            const auto part = std::min(size, piece_size - current_.size());
            current_.insert(current_.end(), data, data + part);
            data += part;
            size -= part;
            if (current_.size() == piece_size) {
                {
                    std::lock_guard lock(mutex_);
                    kept_.push_back(std::move(current_));
                }
                current_ = {};
                changed_.notify_all();
            }
        }
    }

    // The unpacking is that many entries behind the check: many small files,
    // slower to write than to read, so the check goes on alone.
    [[nodiscard]] bool too_far_behind() const {
        return seen_ > taken_.load(std::memory_order_relaxed) + max_entries_behind;
    }

    // A piece to fill: a spare one, a new one, or one the unpacking gives
    // back; none once it is too far behind or gone (keeping ends).
    bool take_piece() {
        std::unique_lock lock(mutex_);
        if (pieces_ < max_pieces_ && spare_.empty()) {
            ++pieces_;
            current_.reserve(piece_size);
            return true;
        }
        changed_.wait(lock, [&] { return !spare_.empty() || left_.load() || too_far_behind(); });
        if (left_.load() || too_far_behind()) {
            keeping_ = false;
            return false;
        }
        current_ = std::move(spare_.back());
        spare_.pop_back();
        current_.clear();
        return true;
    }

    la_ssize_t next_behind(archive* handle, const void** block) {
        if (own_) {
            return next_own(handle, block);
        }
        std::unique_lock lock(mutex_);
        if (!given_.empty()) {
            given_.clear();
            spare_.push_back(std::move(given_));
            given_ = {};
            changed_.notify_all();  // the check may wait for it
        }
        changed_.wait(lock, [&] { return !kept_.empty() || finished_ || !keeping_ || failed_.load(); });
        if (failed_.load()) {
            archive_set_error(handle, misc_error, "stopped");
            return ARCHIVE_FATAL;
        }
        if (!kept_.empty()) {
            given_ = std::move(kept_.front());
            kept_.pop_front();
            given_end_ += given_.size();
            *block = given_.data();
            return static_cast<la_ssize_t>(given_.size());
        }
        if (finished_ && whole_) {
            return 0;  // the whole stream was kept, and given
        }
        // Not kept from here on: decompressed again, the part already given skipped.
        lock.unlock();
        own_ = true;
        if (auto opened = open_stream(own_reader_, source_, own_cursor_); !opened) {
            archive_set_error(handle, misc_error, "%s", opened.error().c_str());
            return ARCHIVE_FATAL;
        }
        own_skip_ = given_end_;
        return next_own(handle, block);
    }

    la_ssize_t next_own(archive* handle, const void** block) {
        for (;;) {
            if (failed_.load(std::memory_order_relaxed)) {
                archive_set_error(handle, misc_error, "stopped");
                return ARCHIVE_FATAL;
            }
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int got = archive_read_data_block(own_reader_.handle, block, &size, &offset);
            if (got == ARCHIVE_EOF) {
                return 0;
            }
            if (got != ARCHIVE_OK) {
                pass_error(handle, own_reader_.handle);
                return ARCHIVE_FATAL;
            }
            if (own_skip_ >= size) {
                own_skip_ -= size;
                continue;
            }
            *block = static_cast<const char*>(*block) + own_skip_;
            size -= own_skip_;
            own_skip_ = 0;
            return static_cast<la_ssize_t>(size);
        }
    }

    const Source source_;
    const std::size_t max_pieces_;

    // The check's side.
    ArchiveReader ahead_;
    FileCursor ahead_cursor_;
    std::vector<char> current_;  // the piece being filled
    std::size_t pieces_ = 0;
    std::uint64_t seen_ = 0;  // headers read
    bool ended_ = false;  // the decompressor reached the stream's end

    // Shared.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> kept_;
    std::vector<std::vector<char>> spare_;
    std::atomic<bool> keeping_{true};
    std::atomic<bool> failed_{false};
    std::atomic<bool> left_{false};
    std::atomic<std::uint64_t> taken_{0};  // headers the unpacking read
    bool finished_ = false;
    bool whole_ = false;  // the whole stream was kept

    // The unpacking's side.
    std::vector<char> given_;  // the piece handed out last
    std::uint64_t given_end_ = 0;
    bool own_ = false;
    ArchiveReader own_reader_;
    FileCursor own_cursor_;
    std::uint64_t own_skip_ = 0;
};

// Starts writing large unpacked files to disk, on a thread of its own, as
// soon as each one is written: the sync before the switch then finds little
// left to write. Only a head start; the sync is what makes them durable.
class Writeback {
public:
    // Files at least this large are sent ahead.
    static constexpr la_int64_t min_size = la_int64_t{1} << 20;

    Writeback() {
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // no thread to spare: the sync does it all
        }
    }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    ~Writeback() { finish(); }

    void file_written(const fs::path& file, la_int64_t size) {
        if (size < min_size || !worker_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            files_.push_back(file);
        }
        changed_.notify_one();
    }

    // Waits for the files sent so far; with `drop`, only for the one being sent.
    void finish(bool drop = false) {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            if (drop) {
                files_.clear();
            }
        }
        changed_.notify_one();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

private:
    void work() {
        for (;;) {
            fs::path file;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_ || !files_.empty(); });
                if (files_.empty()) {
                    return;
                }
                file = std::move(files_.front());
                files_.pop_front();
            }
            if (const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
                (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                ::close(fd);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<fs::path> files_;
    bool done_ = false;
    std::thread worker_;
};

// Writes the entries below `target`; stops, with any text, once `stop` is set.
std::expected<void, std::string> unpack_entries(SharedStream& stream, const fs::path& target,
                                                const UnpackLimits& limits, const std::atomic<bool>& stop,
                                                Writeback* writeback) {
    const auto stopped = [] { return std::unexpected(std::string("the unpacking was stopped")); };
    ArchiveReader reader;
    DiskWriter writer;
    if (auto opened = open_tar(reader, &stream, SharedStream::read_behind); !opened) {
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
        stream.took_entry();
        if (++entries > limits.max_entries) {
            return std::unexpected(std::string(too_many_entries));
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
            if (!link_target || link_target->empty() || passes_through_link(links, *link_target)) {
                return std::unexpected(leaves_folder(relative->string()));
            }
            // A second name of a symbolic link is that link, read from the folder of the new name.
            if (const auto linked = links.find(link_target->generic_string()); linked != links.end()) {
                std::string link = linked->second;
                if (!link_stays_inside(links, *relative, link)) {
                    return std::unexpected(leaves_folder(relative->string()));
                }
                links.emplace(relative->generic_string(), std::move(link));
            }
            archive_entry_set_hardlink(entry, (target / *link_target).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (link == nullptr || !link_stays_inside(links, *relative, link)) {
                return std::unexpected(leaves_folder(relative->string()));
            }
            links.emplace(relative->generic_string(), link);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("the update archive holds a special file: " + relative->string());
        }
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0 &&
            written + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes) {
            return std::unexpected(std::string(past_size_limit));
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
                    return std::unexpected(std::string(past_size_limit));
                }
                if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
                    return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
                }
            }
        }
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
            return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
        }
        if (writeback != nullptr && type == AE_IFREG && hardlink == nullptr) {
            writeback->file_written(target / *relative, archive_entry_size(entry));
        }
    }
    if (archive_write_close(writer.handle) != ARCHIVE_OK) {
        return std::unexpected(archive_text(writer.handle, "the update cannot be unpacked"));
    }
    // A link made later can lead an earlier one out; and what is on disk is
    // what will be run, whatever the entries said.
    for (const auto& [path, link] : links) {
        if (!link_stays_inside(links, fs::path(path), link)) {
            return std::unexpected(leaves_folder(path));
        }
    }
    return links_on_disk_stay_inside(target);
}

}  // namespace

namespace {

std::expected<void, std::string> unpack_source(const Source& source, const fs::path& target,
                                               const UnpackLimits& limits, Writeback* writeback = nullptr) {
    // The headers are read ahead of the unpacking, so that an archive past
    // the limits is refused in the time its headers take to read, not the
    // time its files take to write; the unpacking reads what the check
    // decompressed. A failed check stops the unpacking.
    SharedStream stream(source, (limits.max_kept_bytes + SharedStream::piece_size - 1) / SharedStream::piece_size);
    if (limits.max_kept_bytes == 0) {
        stream.keep_nothing();
    }
    std::expected<void, std::string> within;
    const auto check = [&] { within = stream.check(limits); };
    std::thread headers;
    try {
        headers = std::thread(check);
    } catch (const std::system_error&) {
        stream.keep_nothing();  // no thread to spare: the check first
        check();
    }
    auto unpacked = unpack_entries(stream, target, limits, stream.failed(), writeback);
    // Done or failed, the unpacking checked every limit it reached on its own.
    stream.leave();
    if (headers.joinable()) {
        headers.join();
    }
    // Past the limits, seen by the check or by the unpacking first.
    if (!within || (!unpacked && (unpacked.error() == too_many_entries || unpacked.error() == past_size_limit))) {
        // Nothing of such an archive stays behind.
        std::error_code ec;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const auto& child : children) {
            fs::remove_all(child, ec);
        }
        return within ? unpacked : within;
    }
    return unpacked;
}

std::expected<void, std::string> install_source(const fs::path& root, const Source& archive,
                                                const UnpackLimits& limits);

}  // namespace

std::expected<void, std::string> unpack_archive(std::string_view bytes, const fs::path& target,
                                                const UnpackLimits& limits) {
    return unpack_source(Source{.bytes = bytes}, target, limits);
}

std::expected<void, std::string> install_archive(const fs::path& root, std::string_view archive,
                                                 const UnpackLimits& limits) {
    return install_source(root, Source{.bytes = archive}, limits);
}

std::expected<void, std::string> install_archive_file(const fs::path& root, int fd, const UnpackLimits& limits) {
    return install_source(root, Source{.fd = fd}, limits);
}

namespace {

// The folders of `root` in use: the one "current" leads to (however it is
// written: relative, absolute, through other links), and the one of the
// running program. Where either leads outside the root, no folder of it.
std::set<std::string> folders_in_use(const fs::path& root) {
    std::set<std::string> names;
    std::error_code ec;
    const auto real_root = fs::canonical(root, ec);
    if (ec) {
        return names;
    }
    const auto add = [&](const fs::path& path) {
        std::error_code unresolved;
        const auto real = fs::canonical(path, unresolved);
        if (unresolved) {
            return;
        }
        const auto below = real.lexically_relative(real_root);
        if (!below.empty() && *below.begin() != ".." && *below.begin() != ".") {
            names.insert(below.begin()->string());
        }
    };
    add(root / "current");
    add("/proc/self/exe");
    return names;
}

std::expected<void, std::string> install_source(const fs::path& root, const Source& archive,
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
    Writeback writeback;
    if (auto unpacked = unpack_source(archive, folder, limits, &writeback); !unpacked) {
        writeback.finish(true);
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
    const auto in_use = folders_in_use(root);

    // Everything on disk before the switch.
    writeback.finish();
    const int root_dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_dir < 0 || ::syncfs(root_dir) != 0) {
        const auto text = errno_text("the update cannot be written to disk in " + root.string());
        if (root_dir >= 0) {
            ::close(root_dir);
        }
        remove_folder();
        return std::unexpected(text);
    }
    ::close(root_dir);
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
    for (const auto& child : fs::directory_iterator(root, ec)) {
        const auto name = child.path().filename().string();
        if (name.starts_with(version_prefix) && name != folder.filename().string() && !in_use.contains(name)) {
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

}  // namespace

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
