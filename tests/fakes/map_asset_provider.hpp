/*
 * Serves assets from maps that a test fills directly through the public members. No lock guards
 * them, so fill them before other threads start reading.
 */
#pragma once
// Pages held in memory, with script hashes given by hand.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/asset_provider.hpp"

namespace gs::fakes {

class MapAssetProvider final : public framework::AssetProvider {
public:
    // std::less<> lets the lookups take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> files;
    std::vector<std::string> common_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;

    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override {
        auto it = files.find(path);
        if (it == files.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void for_each(const std::function<void(std::string_view, std::string_view)>& visit) const override {
        for (const auto& [path, bytes] : files) {
            visit(path, bytes);
        }
    }
    [[nodiscard]] std::vector<std::string> csp_hashes(std::string_view html_path) const override {
        // Works on a copy, so the shared hashes stay as set. They come first, then the page's own;
        // a page without an entry gets the shared ones alone.
        auto hashes = common_hashes;
        if (auto it = page_hashes.find(html_path); it != page_hashes.end()) {
            hashes.insert(hashes.end(), it->second.begin(), it->second.end());
        }
        return hashes;
    }
};

}  // namespace gs::fakes
