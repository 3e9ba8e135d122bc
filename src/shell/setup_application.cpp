#include "shell/setup_application.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "search_cache/search_cache_db.hpp"
#include "shell/app_config.hpp"
#include "shell/relayout_main_window.hpp"
#include "updater/updater_plugin.hpp"

namespace gs::shell {
namespace {

// Opens the local search cache in the directory and hands it to the state
// manager. It never fails: the cache falls back on its own.
void manage_search_cache(const framework::AppHandle& app, const std::filesystem::path& directory) {
    (void)app.state().manage(search_cache::SearchCacheDb::open_or_ephemeral(directory, app.services()->now));
}

bool is_private_directory_of_ours(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 0077) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_temp_directory(const std::filesystem::path& temp,
                                                                         std::string_view identifier) {
    // A stable name keeps the cache across starts, but only a folder that is
    // ours alone is used: anyone can create names in the temporary directory.
    const auto stable = temp / (std::string(identifier) + "-" + std::to_string(geteuid()));
    if (mkdir(stable.c_str(), 0700) == 0 || errno == EEXIST) {
        if (is_private_directory_of_ours(stable)) {
            return stable;
        }
    }
    std::string pattern = (temp / (std::string(identifier) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a private temporary folder: " + base::os_error_text(errno));
    }
    return std::filesystem::path(pattern);
}

std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir) {
    // Every missing folder on the way is made for this user alone.
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected("cannot create " + made.string() + ": " + base::os_error_text(errno));
        }
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected("cannot open " + dir.string() + ": " + base::os_error_text(errno));
    }
    struct stat info {};
    int failed = 0;
    if (fstat(fd, &info) != 0) {
        failed = errno;
    } else if (info.st_uid == geteuid() && (info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        failed = errno;
    }
    close(fd);
    if (failed != 0) {
        return std::unexpected("cannot make " + dir.string() + " private: " + base::os_error_text(failed));
    }
    return {};
}

std::filesystem::path data_directory(const framework::AppHandle& app) {
    if (auto dir = app.local_data_dir()) {
        // Left as it is when it cannot be made private: the cache answers why it cannot open.
        (void)make_private_directory(*dir);
        return *dir;
    }
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) {
        temp = "/tmp";
    }
    if (auto dir = private_temp_directory(temp, app_identifier)) {
        return *dir;
    }
    // Nothing private can be made. No folder can ever exist below /dev/null,
    // so the cache cannot open a file there and keeps its data in memory.
    return std::filesystem::path("/dev/null") / app_identifier;
}

std::expected<void, std::string> setup_application(const framework::AppHandle& app) {
    manage_search_cache(app, data_directory(app));

    if (auto registered = app.register_plugin(std::make_shared<updater::UpdaterPlugin>(std::string(app_version)));
        !registered) {
        return std::unexpected(registered.error());
    }

    auto window = app.window(main_window_label);
    if (!window) {
        return {};
    }
    (void)window->set_title(std::string(main_window_title));
    app.spawn([window, app] { relayout_main_window(window, app); });
    return {};
}

}  // namespace gs::shell
