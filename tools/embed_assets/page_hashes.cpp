/*
 * Intersects the hash lists of all pages to find the shared ones, then gathers what is left for
 * each page. Sets answer only the membership questions; the results are built by walking the
 * original lists, which keeps document order and drops repeats.
 */
#include "page_hashes.hpp"

#include <algorithm>
#include <set>

namespace gs::embed {

PageHashes split_page_hashes(const std::map<std::string, std::vector<std::string>>& pages) {
    PageHashes result;
    if (pages.empty()) {
        return result;
    }
    // Starts as the first page's hashes and can only shrink. Pages a [x, y, x] and b [z, x] leave
    // x in common, y for a and z for b; a single page has all its hashes in common.
    std::set<std::string> common(pages.begin()->second.begin(), pages.begin()->second.end());
    for (const auto& [path, hashes] : pages) {
        const std::set<std::string> mine(hashes.begin(), hashes.end());
        std::erase_if(common, [&](const std::string& h) { return !mine.contains(h); });
    }
    for (const auto& h : pages.begin()->second) {
        if (common.contains(h) && std::ranges::find(result.common, h) == result.common.end()) {
            result.common.push_back(h);
        }
    }
    for (const auto& [path, hashes] : pages) {
        std::vector<std::string> own;
        for (const auto& h : hashes) {
            if (!common.contains(h) && std::ranges::find(own, h) == own.end()) {
                own.push_back(h);
            }
        }
        if (!own.empty()) {
            result.own.emplace(path, std::move(own));
        }
    }
    return result;
}

}  // namespace gs::embed
