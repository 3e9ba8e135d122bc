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
constexpr std::string_view install_running = "Ya se esta instalando una actualizacion. Espera a que termine.";

constexpr std::size_t max_download_bytes = std::size_t{1} << 30;

// One install at a time in this process.
std::mutex install_mutex;

// One install at a time in one install root, across processes; released on close.
class RootLock {
public:
    explicit RootLock(const std::filesystem::path& root)
        : fd_(::open((root / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~RootLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    [[nodiscard]] bool opened() const { return fd_ >= 0; }
    [[nodiscard]] bool acquire() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

}  // namespace

std::expected<http::Response, std::string> download_update(const std::string& url) {
    auto client =
        http::Client::build({.timeout = std::chrono::minutes(30), .connect_timeout = std::chrono::seconds(20)});
    if (!client) {
        return std::unexpected(client.error().message());
    }
    auto request = http::Request::get(url);
    request.max_body_bytes = max_download_bytes;
    auto response = send_following_redirects(*client, std::move(request));
    if (!response) {
        return std::unexpected("the update cannot be downloaded: " + response.error().message());
    }
    if (auto status = response->error_for_status(); !status) {
        return std::unexpected("the update cannot be downloaded: " + status.error().message());
    }
    if (auto bytes = response->bytes(); !bytes) {
        return std::unexpected("the update cannot be downloaded: " + bytes.error().message());
    }
    return std::move(*response);
}

std::expected<void, std::string> download_and_install(const Updater& updater, const ComponentUpdate& update) {
    const auto& registration = updater.registration();
    auto root = registration.install_root
                    ? std::expected<std::filesystem::path, std::string>(*registration.install_root)
                    : running_install_root();
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    RootLock lock(*root);
    if (!lock.opened()) {
        return std::unexpected("the install folder cannot be used: " + root->string() + ": " + std::strerror(errno));
    }
    if (!lock.acquire()) {
        return std::unexpected(std::string(install_running));
    }

    auto signature_file = decode_base64(update.signature);
    if (!signature_file) {
        return std::unexpected("the update's signature is " + signature_file.error());
    }
    auto signature = parse_minisign_signature(*signature_file);
    if (!signature) {
        return std::unexpected("the update's signature cannot be read: " + signature.error());
    }

    auto downloaded = download_update(update.download_url);
    if (!downloaded) {
        return std::unexpected(std::move(downloaded.error()));
    }
    const auto bytes = downloaded->bytes();
    if (auto verified = verify_minisign(updater.public_key(), *signature, *bytes); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    return install_archive(*root, *bytes);
}

std::expected<void, std::string> install_app_update(const framework::AppHandle& app) {
    auto env = updater_env(app);
    if (!env) {
        return std::unexpected(std::string(not_configured));
    }
    std::unique_lock lock(install_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::unexpected(std::string(install_running));
    }
    auto updater = configured_updater(app, *env);
    if (!updater) {
        return std::unexpected(std::move(updater.error()));
    }
    // What the check shown to the user accepted; a check of its own without one.
    if (auto accepted = accepted_update(app)) {
        return download_and_install(*updater, *accepted);
    }
    auto checked = updater->check();
    if (!checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (!checked->update) {
        return std::unexpected(std::string(no_update));
    }
    return download_and_install(*updater, *checked->update);
}

}  // namespace gs::updater
