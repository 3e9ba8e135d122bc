/*
 * Finds the user's home and Downloads folders. The lookup for an application settles the home
 * folder first, then the configuration folder, and hands both to the overload that reads
 * user-dirs.dirs; that one falls back to Downloads under home. The parser works on text alone and
 * skips lines it cannot use instead of failing.
 */
#include "framework/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace gs::framework {
namespace {

// Strips \r too, so a file with CRLF line ends parses the same. Text of blanks alone gives an
// empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The text between the double quotes, with shell backslash escapes undone.
std::optional<std::string> unquote(std::string_view value) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::nullopt;
    }
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Drops the backslash and keeps the next character as it is; a trailing backslash has
        // nothing to escape and stays.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out.push_back(value[i]);
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> user_dir_entry(std::string_view dirs_file_text, std::string_view key,
                                                    const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    std::size_t start = 0;
    while (start <= dirs_file_text.size()) {
        auto end = dirs_file_text.find('\n', start);
        // The last line needs no newline: end becomes the size, start the size plus 1, and the
        // loop ends.
        if (end == std::string_view::npos) {
            end = dirs_file_text.size();
        }
        const auto line = trim_blanks(dirs_file_text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != key) {
            continue;
        }
        const auto value = unquote(trim_blanks(line.substr(equals + 1)));
        // An unquoted value is skipped, so an earlier usable entry of the same key stays in force.
        if (!value) {
            continue;
        }
        std::string_view text = *value;
        if (text == "$HOME") {
            found = home;
        } else if (text.starts_with("$HOME/")) {
            // The slash is cut off as well, because operator/ drops home when its right side is
            // absolute: "$HOME/Descargas" gives {home}/Descargas.
            found = home / std::filesystem::path(text.substr(6));
        } else if (text.starts_with('/')) {
            found = std::filesystem::path(text);
        }
        // A later line of the same key wins, as the shell would read it.
    }
    return found;
}

std::filesystem::path downloads_dir(const std::filesystem::path& home, const std::filesystem::path& config_home) {
    std::ifstream file(config_home / "user-dirs.dirs", std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto dir = user_dir_entry(text.str(), "XDG_DOWNLOAD_DIR", home)) {
            return *dir;
        }
    }
    return home / "Downloads";
}

std::optional<std::filesystem::path> home_dir(const AppHandle& app) {
    // A set service decides alone: an empty path from it means no home, without a look at the
    // environment.
    if (const auto& home = app.services()->home) {
        auto path = home();
        if (path.empty()) {
            return std::nullopt;
        }
        return path;
    }
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        return std::filesystem::path(env);
    }
    if (const passwd* entry = getpwuid(getuid());
        entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads_dir(const AppHandle& app) {
    auto home = home_dir(app);
    if (!home) {
        return std::nullopt;
    }
    std::filesystem::path config_home = *home / ".config";
    // A relative or empty value is ignored and {home}/.config stays.
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env != nullptr && env[0] == '/') {
        config_home = env;
    }
    return downloads_dir(*home, config_home);
}

}  // namespace gs::framework
