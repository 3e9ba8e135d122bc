#pragma once
// Splits the script hashes of the HTML pages into those every page shares
// and each page's own.
#include <map>
#include <string>
#include <vector>

namespace gs::embed {

struct PageHashes {
    std::vector<std::string> common;                      // in the first page's order
    std::map<std::string, std::vector<std::string>> own;  // by page path; pages without own hashes left out
};

// `pages`: each HTML page's path and the hashes of its inline scripts in
// document order (repeats allowed).
[[nodiscard]] PageHashes split_page_hashes(const std::map<std::string, std::vector<std::string>>& pages);

}  // namespace gs::embed
