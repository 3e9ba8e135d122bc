/*
 * Checks that files stored as Brotli streams and found through a perfect hash come back
 * decompressed, along with the script hashes of each page. The fixture compresses the contents,
 * lists them as entries, computes the hash layout from the paths and joins both into the tables.
 * The tests build an EmbeddedAssetProvider on those tables, and one calls the decompression
 * directly with damaged input.
 */
#include "framework/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace gs::framework {
namespace {

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // `size` goes in as the room available and comes back as the bytes written. Without the resize
    // below, the unused zero bytes would stay part of the stream.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A table built the way the generator builds one.
class EmbeddedTables : public ::testing::Test {
protected:
    std::vector<std::string> paths{"/404.html", "/index.html", "/search/index.html", "/logo.png", "/empty.txt"};
    // Parallel to `paths` by index. The explicit length of 6 keeps the zero byte and what follows
    // it; a plain literal would end after the first four bytes.
    std::vector<std::string> contents{"<p>404</p>", "<p>start</p>", "<p>search</p>", std::string("\x89PNG\0\1", 6), ""};
    std::vector<std::string> streams;
    std::vector<EmbeddedAsset> entries;
    base::PerfectHashLayout asset_layout;

    std::vector<std::string_view> common{"'sha256-common'"};
    std::vector<std::string_view> own{"'sha256-search-1'", "'sha256-search-2'"};
    std::vector<std::string> page_paths{"/search/index.html"};
    std::vector<PageScriptHashes> pages;
    base::PerfectHashLayout page_layout;

    EmbeddedAssetTable table;
    ScriptHashTable hashes;

    void SetUp() override {
        // All streams are made before the first entry refers to one, since a growing vector may
        // move its strings.
        for (const auto& c : contents) {
            streams.push_back(compress(c));
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // The third value is the size before compression, which decompression must reach
            // exactly.
            entries.push_back({paths[i], streams[i], contents[i].size()});
        }
        // Built from `paths` in the order of the entries, so a position it yields fits both.
        asset_layout = *base::build_perfect_hash(paths);
        table = {entries, {asset_layout.displacements, asset_layout.slots}};
        pages.push_back({page_paths[0], own});
        page_layout = *base::build_perfect_hash(page_paths);
        hashes = {common, pages, {page_layout.displacements, page_layout.slots}};
    }
};

TEST_F(EmbeddedTables, ServeTheDecompressedFiles) {
    EmbeddedAssetProvider provider(table, hashes);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(provider.get(paths[i]), contents[i]) << paths[i];
    }
    // A perfect hash leads an unknown key to some slot as well, so the provider has to notice that
    // the path stored there differs.
    EXPECT_FALSE(provider.get("/missing.html").has_value());
    EXPECT_FALSE(provider.get("index.html").has_value());
    std::size_t visited = 0;
    provider.for_each([&](std::string_view, std::string_view) { ++visited; });
    EXPECT_EQ(visited, paths.size());
}

TEST_F(EmbeddedTables, HashesAreCommonThenThePagesOwn) {
    EmbeddedAssetProvider provider(table, hashes);
    EXPECT_EQ(provider.csp_hashes("/search/index.html"),
              (std::vector<std::string>{"'sha256-common'", "'sha256-search-1'", "'sha256-search-2'"}));
    // This page has no entry in the second table and still gets the common hash.
    EXPECT_EQ(provider.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-common'"}));
}

TEST(BrotliDecompress, RefusesDamagedOrMissizedStreams) {
    const std::string text(1000, 'x');
    const auto stream = compress(text);
    EXPECT_EQ(brotli_decompress(stream, text.size()), text);
    // A stream of 1000 bytes is refused when 999 or 1001 are expected; so are one cut in half and
    // text that is no Brotli.
    EXPECT_FALSE(brotli_decompress(stream, text.size() - 1).has_value());
    EXPECT_FALSE(brotli_decompress(stream, text.size() + 1).has_value());
    EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2), text.size()).has_value());
    EXPECT_FALSE(brotli_decompress("not brotli at all", 5).has_value());
}

}  // namespace
}  // namespace gs::framework
