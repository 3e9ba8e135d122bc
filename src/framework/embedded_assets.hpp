#pragma once
// The tables that the build generates from the pages' static export: every
// file as a Brotli stream, and the script hashes of the HTML pages.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/perfect_hash.hpp"
#include "framework/asset_provider.hpp"

namespace gs::framework {

struct EmbeddedAsset {
    std::string_view path;    // "/index.html"
    std::string_view brotli;  // the file's bytes as a Brotli stream
    std::uint64_t size = 0;   // the file's size before compression
};

struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> entries{};
    base::PerfectHashIndex index;

    [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
};

struct PageScriptHashes {
    std::string_view path;                     // "/search/index.html"
    std::span<const std::string_view> hashes;  // "'sha256-...'"
};

struct ScriptHashTable {
    std::span<const std::string_view> common{};  // hashes that apply to every page
    std::span<const PageScriptHashes> pages{};   // each page's own, by path
    base::PerfectHashIndex index;

    [[nodiscard]] std::span<const std::string_view> page(std::string_view path) const;
};

// Serves the tables, decompressing a file at each `get`.
class EmbeddedAssetProvider final : public AssetProvider {
public:
    EmbeddedAssetProvider(const EmbeddedAssetTable& assets, const ScriptHashTable& hashes);

    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override;
    void for_each(const std::function<void(std::string_view, std::string_view)>& visit) const override;
    [[nodiscard]] std::vector<std::string> csp_hashes(std::string_view html_path) const override;

private:
    const EmbeddedAssetTable& assets_;
    const ScriptHashTable& hashes_;
};

// The bytes of a Brotli stream, or nothing when it is damaged or not `size` long.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::string_view stream, std::uint64_t size);

}  // namespace gs::framework
