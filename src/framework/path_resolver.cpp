/*
 * Computes the application's data directory from either the live environment or values fixed at
 * construction; both routes end in resolve_local_data_dir(), which only builds the path.
 */
#include "framework/path_resolver.hpp"

#include <cstdlib>

namespace gs::framework {
namespace {

constexpr std::string_view unknown_home_text = "unknown path: the home directory of the user cannot be determined";

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_local_data_dir(
    const std::string& identifier, const std::optional<std::string>& xdg_data_home,
    const std::optional<std::filesystem::path>& home) {
    // A relative $XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
        // "/data" and "app" give "/data/app". The identifier must be relative, since joining an
        // absolute path would discard the base.
        return std::filesystem::path(*xdg_data_home) / identifier;
    }
    if (!home || home->empty()) {
        return std::unexpected(std::string(unknown_home_text));
    }
    return *home / ".local" / "share" / identifier;
}

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

// Setting fixed_ is what switches local_data_dir() away from the environment.
PathResolver::PathResolver(std::string identifier, std::optional<std::string> xdg_data_home,
                           std::optional<std::filesystem::path> home)
    : identifier_(std::move(identifier)), fixed_(Fixed{std::move(xdg_data_home), std::move(home)}) {}

std::expected<std::filesystem::path, std::string> PathResolver::local_data_dir(
    const std::optional<std::filesystem::path>& home) const {
    // The fixed home replaces the argument too, even when it is empty, so the caller's home is
    // ignored here.
    if (fixed_) {
        return resolve_local_data_dir(identifier_, fixed_->xdg_data_home, fixed_->home);
    }
    std::optional<std::string> xdg;
    // An unset variable stays nullopt; an empty one is passed on and falls back to the home
    // folder.
    if (const char* env = std::getenv("XDG_DATA_HOME"); env != nullptr) {
        xdg = env;
    }
    return resolve_local_data_dir(identifier_, xdg, home);
}

}  // namespace gs::framework
