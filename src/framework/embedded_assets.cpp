/*
 * Looks up pages and script hashes in generated tables and unpacks the pages on request. Both
 * lookups work alike: the perfect hash index proposes one slot, and the path stored there decides
 * whether it is a hit. The provider puts them behind the AssetProvider interface: get() finds the
 * stream and passes it to brotli_decompress(), which also checks the length. Nothing is cached, so
 * each get() decompresses again.
 */
#include "framework/embedded_assets.hpp"

#include <brotli/decode.h>

namespace gs::framework {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
    auto slot = index.candidate(path);
    // The index can propose a slot for a path that is not in the table, so the bounds and the
    // stored path are both checked.
    if (!slot || *slot >= entries.size() || entries[*slot].path != path) {
        return nullptr;
    }
    return &entries[*slot];
}

std::span<const std::string_view> ScriptHashTable::page(std::string_view path) const {
    auto slot = index.candidate(path);
    if (!slot || *slot >= pages.size() || pages[*slot].path != path) {
        return {};
    }
    return pages[*slot].hashes;
}

// Only references are kept: both tables must outlive the provider.
EmbeddedAssetProvider::EmbeddedAssetProvider(const EmbeddedAssetTable& assets, const ScriptHashTable& hashes)
    : assets_(assets), hashes_(hashes) {}

std::optional<std::string> EmbeddedAssetProvider::get(std::string_view path) const {
    const auto* asset = assets_.find(path);
    if (asset == nullptr) {
        return std::nullopt;
    }
    return brotli_decompress(asset->brotli, asset->size);
}

void EmbeddedAssetProvider::for_each(const std::function<void(std::string_view, std::string_view)>& visit) const {
    for (const auto& asset : assets_.entries) {
        // The visitor receives the compressed stream, not the bytes that get() returns.
        visit(asset.path, asset.brotli);
    }
}

std::vector<std::string> EmbeddedAssetProvider::csp_hashes(std::string_view html_path) const {
    // The common hashes come first; a page without an entry gets just these.
    std::vector<std::string> hashes(hashes_.common.begin(), hashes_.common.end());
    for (auto hash : hashes_.page(html_path)) {
        hashes.emplace_back(hash);
    }
    return hashes;
}

std::optional<std::string> brotli_decompress(std::string_view stream, std::uint64_t size) {
    std::string out(size, '\0');
    std::size_t decoded = out.size();
    // The buffer holds exactly `size` bytes: a longer stream does not fit and
    // fails, a shorter one fails the size check.
    const auto result = BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                                                &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace gs::framework
