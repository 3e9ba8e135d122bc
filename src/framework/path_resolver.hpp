#pragma once
// Where the application keeps its per-user files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace gs::framework {

// {xdg_data_home}/{identifier} when $XDG_DATA_HOME is absolute, else
// {home}/.local/share/{identifier}. Fails when neither is known.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_local_data_dir(
    const std::string& identifier, const std::optional<std::string>& xdg_data_home,
    const std::optional<std::filesystem::path>& home);

class PathResolver {
public:
    // Reads $XDG_DATA_HOME at each call.
    explicit PathResolver(std::string identifier);
    // Fixed values in place of the environment and the user's home (tests).
    PathResolver(std::string identifier, std::optional<std::string> xdg_data_home,
                 std::optional<std::filesystem::path> home);

    [[nodiscard]] const std::string& identifier() const { return identifier_; }

    // The application's local data directory (not created here); `home` is
    // the user's home folder as the application knows it.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_dir(
        const std::optional<std::filesystem::path>& home) const;

private:
    struct Fixed {
        std::optional<std::string> xdg_data_home;
        std::optional<std::filesystem::path> home;
    };
    std::string identifier_;
    std::optional<Fixed> fixed_;
};

}  // namespace gs::framework
