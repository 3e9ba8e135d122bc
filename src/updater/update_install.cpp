/*
 * Downloads an update, verifies its signature and installs it, one install at a time.
 * `install_app_update` takes the mutex of this process, uses the update an earlier check accepted
 * or runs a check of its own, and records a successful install. `download_and_install` takes the
 * lock of the install root and passes one open descriptor through download, verification and
 * unpacking, so these steps share a file that needs no name. The order is fixed: the archive
 * reaches `install_archive_file` only after its signature has matched.
 */
#include "updater/update_install.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "http/http_client.hpp"
#include "updater/archive_install.hpp"
#include "updater/minisign.hpp"
#include "updater/update_check.hpp"
#include "updater/update_fetch.hpp"

namespace gs::updater {

namespace {

constexpr std::string_view not_configured =
    "El actualizador no esta configurado en este build. Vuelve a compilar la app con UPDATER_PUBKEY y "
    "UPDATER_ENDPOINTS.";
constexpr std::string_view no_update = "No hay ninguna actualizacion disponible ahora mismo.";
// Told for both locks: the mutex of this process and the lock file that another process may hold.
constexpr std::string_view install_running = "Ya se esta instalando una actualizacion. Espera a que termine.";

constexpr std::size_t max_download_bytes = std::size_t{1} << 30;

// "30 s", "300 ms", "30 min".
std::string duration_text(std::chrono::milliseconds time) {
    const auto ms = time.count();
    // The largest unit that divides the time exactly is taken, so nothing is rounded: 90000 ms
    // gives "90 s", 1500 ms gives "1500 ms" and 0 gives "0 ms".
    if (ms % 60000 == 0 && ms >= 60000) {
        return std::to_string(ms / 60000) + " min";
    }
    if (ms % 1000 == 0 && ms >= 1000) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

std::string stalled_text(const DownloadLimits& limits) {
    return "La descarga de la actualizacion se ha detenido: llegaron menos de " +
           http::size_text(limits.low_speed.bytes_per_second) + "/s durante " + duration_text(limits.low_speed.time) +
           ". Vuelve a intentarlo mas tarde.";
}

std::string past_total_text(const DownloadLimits& limits) {
    return "La descarga de la actualizacion no termino en el tiempo maximo de " + duration_text(limits.total) +
           ". Vuelve a intentarlo mas tarde.";
}

// One install at a time in this process.
std::mutex install_mutex;

// One install at a time in one install root, across processes; released on close.
class RootLock {
public:
    // The lock file stays in the folder after use: removing it could let two processes lock
    // different files under the same name. `O_CLOEXEC` keeps a program started meanwhile from
    // inheriting the descriptor and holding the lock after this process closes it.
    explicit RootLock(const std::filesystem::path& root)
        : fd_(::open((root / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~RootLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would share the descriptor, and the first of the two destroyed would release the
    // lock.
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    [[nodiscard]] bool opened() const { return fd_ >= 0; }
    // Needs a descriptor that opened. `LOCK_NB` makes a lock held elsewhere fail at once instead
    // of waiting for that install to end.
    [[nodiscard]] bool acquire() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

// Closes the download file on every way out of `download_and_install`. It takes a descriptor known
// to be open, so there is no test for a negative one.
struct FileCloser {
    int fd;
    explicit FileCloser(int file) : fd(file) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

std::expected<void, std::string> download_update(const std::string& url, int file, const DownloadLimits& limits) {
    // Tested here as well as in `read_update`, because `send_following_redirects` tests only the
    // targets of redirects, not the first address.
    if (!is_updater_address(url)) {
        return std::unexpected("the update address `" + url + "` is not an https address with a host");
    }
    // Not `updater_client`: its 20-second time-out suits a manifest, while an archive gets
    // `limits.total`, 30 minutes by default.
    auto client = http::Client::build(
        {.timeout = limits.total, .connect_timeout = limits.connect, .low_speed = limits.low_speed});
    if (!client) {
        return std::unexpected(client.error().message());
    }
    auto request = http::Request::get(url);
    request.max_body_bytes = max_download_bytes;
    // Keeps the reason for a failed write: the sink can only answer false, which stops the
    // transfer without saying why.
    int write_error = 0;
    request.body_sink = [&](std::string_view piece) {
        // `write` may take only part of a piece, so the rest is offered again: if 10000 of 16384
        // bytes are written, 6384 remain for the next turn. An interrupted call is repeated with
        // the piece unchanged.
        while (!piece.empty()) {
            const ssize_t wrote = ::write(file, piece.data(), piece.size());
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                // A write that takes nothing and reports no error is told as a full disk; going on
                // would repeat it without end.
                write_error = wrote < 0 ? errno : ENOSPC;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    };
    auto response = send_following_redirects(*client, std::move(request));
    if (!response) {
        if (response.error().is_stalled()) {
            return std::unexpected(stalled_text(limits));
        }
        return std::unexpected("the update cannot be downloaded: " + response.error().message());
    }
    if (auto status = response->error_for_status(); !status) {
        return std::unexpected("the update cannot be downloaded: " + status.error().message());
    }
    // Comes before the body's own result, so that a failed write is told as such and not as a
    // failed download.
    if (write_error != 0) {
        return std::unexpected(std::string("the downloaded update cannot be written: ") + std::strerror(write_error));
    }
    // Only the error matters here, since the archive itself goes to the sink. A stall and the end
    // of the total time each get their own text.
    if (auto bytes = response->bytes(); !bytes) {
        if (bytes.error().is_stalled()) {
            return std::unexpected(stalled_text(limits));
        }
        if (bytes.error().is_timeout()) {
            return std::unexpected(past_total_text(limits));
        }
        return std::unexpected("the update cannot be downloaded: " + bytes.error().message());
    }
    return {};
}

std::expected<int, std::string> open_download_file(const std::filesystem::path& folder) {
    // `O_TMPFILE` takes the folder as its path and makes a file without a directory entry. The
    // caller owns the returned descriptor and has to close it.
    int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No unnamed files on this file system: a named one, unlinked at once.
        std::string pattern = (folder / ".download-XXXXXX").string();
        // `mkostemp` writes the chosen name into `pattern`, which the unlink then uses. It opens
        // for reading and writing with mode 0600, as the first attempt does.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(pattern.c_str());
        }
    }
    if (fd < 0) {
        return std::unexpected("the update cannot be downloaded into " + folder.string() + ": " +
                               std::strerror(errno));
    }
    return fd;
}

std::expected<void, std::string> download_and_install(const Updater& updater, const ComponentUpdate& update) {
    const auto& registration = updater.registration();
    auto root = registration.install_root
                    ? std::expected<std::filesystem::path, std::string>(*registration.install_root)
                    : running_install_root();
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    // Held until the function returns, through the download and the unpacking. `closer` is
    // declared later and so destroyed earlier: the download file is closed before the lock is
    // released.
    RootLock lock(*root);
    if (!lock.opened()) {
        return std::unexpected("the install folder cannot be used: " + root->string() + ": " + std::strerror(errno));
    }
    if (!lock.acquire()) {
        return std::unexpected(std::string(install_running));
    }

    // Decoded and parsed before the download, so that a malformed signature costs no transfer.
    auto signature_file = decode_base64(update.signature);
    if (!signature_file) {
        return std::unexpected("the update's signature is " + signature_file.error());
    }
    auto signature = parse_minisign_signature(*signature_file);
    if (!signature) {
        return std::unexpected("the update's signature cannot be read: " + signature.error());
    }

    // Downloaded into the install folder, read from there by the check and the unpacking.
    auto file = open_download_file(*root);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    const FileCloser closer{*file};
    if (auto downloaded = download_update(update.download_url, *file, registration.download_limits); !downloaded) {
        return downloaded;
    }
    // `install_archive_file` receives neither key nor signature, so a mismatch has to end the
    // install here. The writes have left the descriptor's offset at the end of the archive; code
    // that reads it cannot count on starting at byte 0.
    if (auto verified = verify_minisign_fd(updater.public_key(), *signature, *file); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    return install_archive_file(*root, *file);
}

std::expected<void, std::string> install_app_update(const framework::AppHandle& app) {
    auto env = updater_env(app);
    if (!env) {
        return std::unexpected(std::string(not_configured));
    }
    // A second call is refused at once, not queued. The lock spans the look at `installed_update`
    // and the call of `remember_installed`, so two calls cannot both find nothing installed and
    // install one after the other.
    std::unique_lock lock(install_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::unexpected(std::string(install_running));
    }
    // The copy in use is no longer the installed one: nothing more to install before the restart.
    if (auto installed = installed_update(app)) {
        return std::unexpected(already_installed_text(*installed));
    }
    auto updater = configured_updater(app, *env);
    if (!updater) {
        return std::unexpected(std::move(updater.error()));
    }
    // What the check shown to the user accepted; a check of its own without one.
    std::optional<ComponentUpdate> update = accepted_update(app);
    // An accepted update brings its address and signature from the earlier check, so no manifest
    // is asked for again.
    if (!update) {
        auto checked = updater->check();
        if (!checked) {
            return std::unexpected(std::move(checked.error()));
        }
        if (!checked->update) {
            return std::unexpected(std::string(no_update));
        }
        update = std::move(checked->update);
    }
    auto installed = download_and_install(*updater, *update);
    // Recorded only on success: after a failure a later call may try again.
    if (installed) {
        remember_installed(app, *update);
    }
    return installed;
}

}  // namespace gs::updater
