// The generated tables against the static export they were made from.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "inline_scripts.hpp"
#include "pages/embedded_pages.hpp"
#include "script_hash.hpp"

namespace gs::embed {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, which the byte-for-byte comparison relies on. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::pair<std::string, fs::path>> export_files() {
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(GS_EXPORT_DIR)) {
        if (entry.is_regular_file()) {
            // Turns a file into the path a page would request: search/index.html below the export
            // folder becomes "/search/index.html", with forward slashes on any platform.
            files.emplace_back("/" + fs::relative(entry.path(), GS_EXPORT_DIR).generic_string(), entry.path());
        }
    }
    return files;
}

TEST(EmbeddedExport, HoldsEveryFileOfTheExportByteForByte) {
    const auto files = export_files();
    ASSERT_FALSE(files.empty());
    // Equal counts rule out extra entries in the table; the loop below then shows that each
    // exported file is there with the same content.
    EXPECT_EQ(pages::embedded_assets.entries.size(), files.size());
    framework::EmbeddedAssetProvider provider(pages::embedded_assets, pages::script_hashes);
    for (const auto& [path, file] : files) {
        EXPECT_EQ(provider.get(path), read_file(file)) << path;
    }
    EXPECT_TRUE(provider.get("/index.html").has_value());
    EXPECT_FALSE(provider.get("/not-in-the-export.html").has_value());
}

TEST(EmbeddedExport, EveryInlineScriptOfEveryPageIsHashed) {
    framework::EmbeddedAssetProvider provider(pages::embedded_assets, pages::script_hashes);
    std::size_t pages_seen = 0;
    for (const auto& [path, file] : export_files()) {
        if (!path.ends_with(".html")) {
            continue;
        }
        ++pages_seen;
        const auto listed = provider.csp_hashes(path);
        // Comparing the set's size with the list's exposes duplicates. Comparing the set with the
        // needed one works both ways: a missing hash fails, and so does one that no script on the
        // page needs.
        const std::set<std::string> hashes(listed.begin(), listed.end());
        EXPECT_EQ(hashes.size(), listed.size()) << path << ": a hash is listed twice";
        std::set<std::string> needed;
        for (const auto& script : inline_scripts(read_file(file))) {
            needed.insert(script_hash_source(script));
        }
        EXPECT_EQ(hashes, needed) << path;
    }
    // Without this the test would pass on an export with no pages.
    EXPECT_GT(pages_seen, 0u);
    for (auto hash : pages::script_hashes.common) {
        // A SHA-256 digest has 32 bytes, ten groups of three and two left over, so its base64 form
        // ends in exactly one "=".
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
}

}  // namespace
}  // namespace gs::embed
