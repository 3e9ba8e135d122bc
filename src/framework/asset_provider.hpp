#pragma once
// The pages served to the web view, by URL path ("/index.html").
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs::framework {

class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // The file's bytes, or nothing when no file has that path.
    [[nodiscard]] virtual std::optional<std::string> get(std::string_view path) const = 0;

    // Every path with its bytes as stored (compressed where the provider compresses).
    virtual void for_each(const std::function<void(std::string_view path, std::string_view stored)>& visit) const = 0;

    // Script hash sources ("'sha256-...'") to add to an HTML page's script-src:
    // those of every page, then the page's own.
    [[nodiscard]] virtual std::vector<std::string> csp_hashes(std::string_view html_path) const = 0;
};

}  // namespace gs::framework
