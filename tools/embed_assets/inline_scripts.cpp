/*
 * Scans an HTML page from left to right and copies out the text of its script elements that have
 * no src. The main loop goes from one '<' to the next, passes over comments, lets one helper read
 * the attributes of a script start tag and another find the closing tag. The position only moves
 * forward, so scripts come out in document order, repeats included.
 */
#include "inline_scripts.hpp"

#include <cctype>

namespace gs::embed {
namespace {

// `word` must be in lower case, since only the text is folded. `at` must not lie past the end of
// the text, or the unsigned subtraction wraps around.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) {
            return false;
        }
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `at` (just past the tag name) to
// its '>'; answers the position after '>' and whether a src attribute is set.
std::size_t read_attributes(std::string_view html, std::size_t at, bool& has_src) {
    has_src = false;
    while (at < html.size()) {
        // A slash separates attributes just as a space does, so `<script/src=a>` still yields the
        // name src.
        while (at < html.size() && (is_space(html[at]) || html[at] == '/')) {
            ++at;
        }
        if (at >= html.size() || html[at] == '>') {
            return at + 1;
        }
        const auto name_start = at;
        while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' && html[at] != '/') {
            ++at;
        }
        std::string name(html.substr(name_start, at - name_start));
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Stays set once a src is seen. Only the whole name counts, so data-src does not match,
        // and a src without a value does.
        has_src = has_src || name == "src";
        while (at < html.size() && is_space(html[at])) {
            ++at;
        }
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && is_space(html[at])) {
                ++at;
            }
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                const char quote = html[at];
                // A quoted value is skipped whole, so the '>' in `data-x="a>b"` does not end the
                // tag. Without a closing quote the value takes the rest of the page.
                const auto end = html.find(quote, at + 1);
                at = end == std::string_view::npos ? html.size() : end + 1;
            } else {
                while (at < html.size() && !is_space(html[at]) && html[at] != '>') {
                    ++at;
                }
            }
        }
    }
    return html.size();
}

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
    for (auto at = from; at < text.size(); ++at) {
        if (starts_with_ci(text, at, word)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        // Comments are passed over first, so that a commented-out script is not collected. One
        // that is never closed hides the rest of the page and ends the scan.
        if (html.substr(at).starts_with("<!--")) {
            const auto end = html.find("-->", at + 4);
            if (end == std::string_view::npos) {
                break;
            }
            at = end + 3;
            continue;
        }
        // The 7 is the length of "<script"; the character after it must end the tag name, so
        // `<scripts>` is not taken.
        if (!starts_with_ci(html, at, "<script") || at + 7 >= html.size() ||
            !(is_space(html[at + 7]) || html[at + 7] == '>' || html[at + 7] == '/')) {
            ++at;
            continue;
        }
        bool has_src = false;
        const auto body = read_attributes(html, at + 7, has_src);
        // The body is searched as plain text, so a '<' inside the script opens nothing. With no
        // closing tag it runs to the end of the page.
        const auto close = find_ci(html, "</script", body);
        const auto end = close == std::string_view::npos ? html.size() : close;
        if (!has_src) {
            // Copied without trimming, because a hash of the text changes with every space and
            // line break.
            scripts.emplace_back(html.substr(body, end - body));
        }
        at = end;
        if (close == std::string_view::npos) {
            break;
        }
        at = close + 8;
    }
    return scripts;
}

}  // namespace gs::embed
