/*
 * Saves CSV text under a single file name in the Downloads folder. save_csv_to_downloads finds or
 * makes the folder, sweeps old temporary files, then calls save_csv_in, which reduces the
 * requested name to one component, fills a temporary file through write_all and renames it over
 * the target. The rename comes last, so a failure before it leaves an existing target as it was.
 * Errors come back as text.
 */
#include "bridge/csv_export.hpp"

#include <cerrno>
#include <chrono>
#include <regex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "framework/user_dirs.hpp"

namespace gs::bridge {
namespace {

constexpr std::string_view unknown_downloads_text = "unknown path";
constexpr std::string_view bad_name_text = "Nombre de archivo no valido para el CSV";

// One write may accept fewer bytes than offered, so the view shrinks by the accepted count until
// it is empty. Empty content skips the loop but is still synced.
std::expected<void, std::string> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(base::os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // Synced before the caller renames, so a late disk error shows up while the old target is
    // still in place.
    if (::fsync(fd) != 0) {
        return std::unexpected(base::os_error_text(errno));
    }
    return {};
}

}  // namespace

std::optional<std::string> csv_file_name(std::string_view filename) {
    // The name later reaches open and rename through c_str(), where a NUL would cut it short.
    if (filename.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Components as a path reader sees them: empty ones and "." are skipped.
    std::string_view last;
    std::size_t start = 0;
    // For "a/b.csv" the parts are "a" (0 to 1) and "b.csv" (2 to 7); start then becomes 8, past
    // the size of 7, which ends the loop.
    while (start <= filename.size()) {
        auto end = filename.find('/', start);
        if (end == std::string_view::npos) {
            end = filename.size();
        }
        const auto part = filename.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
        }
        start = end + 1;
    }
    if (last.empty() || last == "..") {
        return std::nullopt;
    }
    return std::string(last);
}

namespace {

std::expected<std::string, std::string> save_csv_in(const std::filesystem::path& folder, std::string_view content,
                                                    std::string_view filename) {
    const auto name = csv_file_name(filename);
    if (!name) {
        return std::unexpected(std::string(bad_name_text));
    }
    const auto target = folder / *name;
    // Kept in the target's folder because rename cannot cross file systems. The name must keep
    // matching the pattern in remove_stale_csv_parts, or leftovers would stay.
    const auto temporary = folder / ("." + base::uuid_v4() + ".csv.part");

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(base::os_error_text(errno));
    }
    auto written = write_all(fd, content);
    // The descriptor is closed even after a failed write, and the earlier error is the one kept.
    if (::close(fd) != 0 && written) {
        written = std::unexpected(base::os_error_text(errno));
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = std::unexpected(base::os_error_text(errno));
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(written.error()));
    }
    return base::to_utf8_lossy(target.native());
}

}  // namespace

void remove_stale_csv_parts(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
    // Only names this export makes: "." + a version 4 id + ".csv.part".
    static const std::regex ours(R"(\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.csv\.part)");
    const auto cutoff = std::chrono::system_clock::to_time_t(now - stale_csv_part_age);
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator, and a failed step ends the sweep;
    // neither stops the export.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!std::regex_match(name, ours)) {
            continue;
        }
        // lstat looks at the entry itself, so a symbolic link is not a regular file here and
        // stays.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            info.st_mtime >= cutoff) {
            continue;
        }
        ::unlink(it->path().c_str());
    }
}

std::expected<std::string, std::string> save_csv_to_downloads(const framework::AppHandle& app, std::string_view content,
                                                              std::string_view filename) {
    const auto folder = framework::downloads_dir(app);
    if (!folder) {
        return std::unexpected(std::string(unknown_downloads_text));
    }
    // Made when missing, as a browser's download does.
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made) {
        return std::unexpected("No se pudo crear la carpeta de descargas " + base::to_utf8_lossy(folder->native()) +
                               ": " + base::os_error_text(made.value()));
    }
    // Left by an export that was killed half-way.
    remove_stale_csv_parts(*folder, app.now());
    return save_csv_in(*folder, content, filename);
}

}  // namespace gs::bridge
