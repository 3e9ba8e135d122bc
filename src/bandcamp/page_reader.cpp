/*
 * Turns one discover result into a preliminary release, then completes that release from the HTML
 * of its page. The first half reads the item's address as a browser would, accepts only album and
 * track paths on a store host, and copies the item's own fields. The second half measures the
 * markup, parses it within a memory and CPU budget, and runs selectors over the tree for meta
 * tags, tag links, structured data and supporters. The release is the one state its steps share,
 * so a later source replaces an earlier one. Title, cover, description and location keep the value
 * they came with where the page offers none.
 */
#include "bandcamp/page_reader.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <set>

#include <gumbo.h>

#include "bandcamp/album_price.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "bandcamp/html_selector.hpp"
#include "bandcamp/markup_load.hpp"
#include "bandcamp/parse_budget.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"

namespace gs::bandcamp {

namespace {

// ---- addresses of discover results ----

bool is_special_scheme(std::string_view scheme) {
    // The comparison is exact, so the scheme must arrive in lower case; read_web_address lowers it
    // first.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Decodes in one pass and never looks at its own output again: "%41" gives 4 * 16 + 1 = 65, "A",
// while "%2541" gives "%41" and stops there. A percent sign without two hex digits after it is
// copied as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
            base::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Tested on the host after percent-decoding, so a separator written as an escape is caught too:
// "a%2Fb" has become "a/b" by then and is refused. The percent sign is in the set, which also
// refuses a host with a broken or doubly encoded escape.
bool is_forbidden_domain_char(unsigned char c) {
    return c <= 0x20 || c == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Browsers take the encoded dot for a plain one, so both spellings must be resolved here;
// otherwise two addresses of one page would give two different paths.
bool is_single_dot(std::string_view segment) {
    return segment == "." || base::equal_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || base::equal_ignoring_ascii_case(segment, ".%2e") ||
           base::equal_ignoring_ascii_case(segment, "%2e.") || base::equal_ignoring_ascii_case(segment, "%2e%2e");
}

// Path bytes a browser writes percent-encoded.
bool escapes_in_path(unsigned char c) {
    // The percent sign is not in this set: escapes already in the address pass through unchanged
    // instead of becoming "%25".
    return c < 0x21 || c > 0x7E || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

// Splits at slashes and keeps a stack of segments: "/a/b/../c" pushes a and b, drops b, pushes c
// and gives "/a/c". A double dot with nothing left to drop is ignored, so "/../a" gives "/a". The
// result always starts with a slash, and an empty input gives "/". The query and fragment must be
// cut off beforehand, since a question mark or hash would be kept as part of a segment.
std::string normalized_path(std::string_view raw, bool special) {
    std::string text(raw);
    if (special) {
        std::ranges::replace(text, '\\', '/');
    }
    std::vector<std::string> segments;
    std::string_view rest(text);
    if (rest.starts_with('/')) {
        rest.remove_prefix(1);
    }
    bool trailing_empty = false;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        trailing_empty = false;
        if (is_double_dot(segment)) {
            if (!segments.empty()) {
                segments.pop_back();
            }
            // A dot segment at the very end names a directory, so the path must close with a
            // slash: "/a/b/.." gives "/a/", not "/a". The empty segment added after the loop
            // produces that slash.
            trailing_empty = slash == std::string_view::npos;
        } else if (is_single_dot(segment)) {
            trailing_empty = slash == std::string_view::npos;
        } else {
            std::string encoded;
            for (const char byte : segment) {
                const auto c = static_cast<unsigned char>(byte);
                if (escapes_in_path(c)) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    encoded += '%';
                    // The high four bits come first, then the low four: a space, 0x20, becomes
                    // "%20", and a two-byte UTF-8 letter becomes two escapes.
                    encoded += kHex[c >> 4];
                    encoded += kHex[c & 0x0F];
                } else {
                    encoded += static_cast<char>(c);
                }
            }
            segments.push_back(std::move(encoded));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    if (trailing_empty) {
        segments.emplace_back();
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path.empty() ? "/" : path;
}

// The path starts with a slash and holds neither query nor fragment; scheme and port are checked
// while reading but not kept.
struct WebAddress {
    std::string host;  // lower case
    std::string path;
};

// The host and path of an absolute address read the way a browser reads it:
// outer blanks and controls dropped, tabs and line breaks removed, any run of
// slashes or backslashes before a special scheme's host skipped, user
// information and port dropped, dot segments resolved. Hosts outside ASCII
// are not read.
std::optional<WebAddress> read_web_address(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            text += c;
        }
    }
    const auto colon = text.find(':');
    // The order of the tests matters: text[0] is read only once a colon past the first position
    // proves that the text is not empty.
    if (colon == std::string::npos || colon == 0 ||
        !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) {
            return std::nullopt;
        }
    }
    const std::string scheme = base::to_ascii_lower(std::string_view(text).substr(0, colon));
    const bool special = is_special_scheme(scheme);
    std::string_view rest = std::string_view(text).substr(colon + 1);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    if (special && scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) {
            rest.remove_prefix(1);
        }
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        return std::nullopt;  // no host
    }
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !is_slash(rest[authority_end]) && rest[authority_end] != '?' &&
           rest[authority_end] != '#') {
        ++authority_end;
    }
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    // A bracketed host has colons of its own, so no port is looked for. With a special scheme the
    // bracket itself is a forbidden character and the address is refused below.
    if (!authority.starts_with('[')) {
        if (const auto port_mark = authority.rfind(':'); port_mark != std::string_view::npos) {
            const auto port = authority.substr(port_mark + 1);
            // An empty port passes, because all_of holds for an empty range: "host:" reads as
            // "host".
            if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            std::size_t value = 0;
            for (char c : port) {
                value = value * 10 + static_cast<std::size_t>(c - '0');
                // Checked after every digit, so a long run of digits is refused before the value
                // could overflow.
                if (value > 65535) {
                    return std::nullopt;
                }
            }
            host_text = authority.substr(0, port_mark);
        }
    }
    // Decoding has to come before the character check below, which would otherwise miss what the
    // escapes stand for.
    std::string host = special ? percent_decode(host_text) : std::string(host_text);
    if (host.empty()) {
        return std::nullopt;
    }
    for (const char byte : host) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80 || (special && is_forbidden_domain_char(c))) {
            return std::nullopt;
        }
    }
    const auto path_end = after.find_first_of("?#");
    return WebAddress{base::to_ascii_lower(host), normalized_path(after.substr(0, path_end), special)};
}

// ---- page reading ----


const HtmlNode* first_match(const HtmlNode& document, std::string_view selector_text) {
    // A selector that does not compile counts as no match, so a caller cannot tell the two apart.
    // The pointer returned leads into the parsed page's tree and must not outlive it.
    auto selector = Selector::compile(selector_text);
    if (!selector) {
        return nullptr;
    }
    const HtmlNode* found = nullptr;
    for_each_element(document, [&](const HtmlNode& element) {
        if (selector->matches(element)) {
            found = &element;
            return false;
        }
        return true;
    });
    return found;
}

// Reads the "content" attribute, whatever the selector asks for. Only the first matching element
// counts: if it has no content the result is empty, even when a later match has some. Callers take
// empty as "the page does not say".
std::string first_attr(const HtmlNode& document, std::string_view selector_text) {
    const HtmlNode* element = first_match(document, selector_text);
    if (element == nullptr) {
        return {};
    }
    auto content = attribute(*element, "content");
    return content ? clean_text(*content) : std::string();
}

std::string first_text(const HtmlNode& document, std::string_view selector_text) {
    const HtmlNode* element = first_match(document, selector_text);
    return element == nullptr ? std::string() : clean_text(element_text(*element, " "));
}

// The callback always returns true so that the walk goes on past a match, unlike in first_match.
// The pointers belong to the page's tree.
std::vector<const HtmlNode*> all_matches(const HtmlNode& document, std::string_view selector_text) {
    std::vector<const HtmlNode*> found;
    auto selector = Selector::compile(selector_text);
    if (!selector) {
        return found;
    }
    for_each_element(document, [&](const HtmlNode& element) {
        if (selector->matches(element)) {
            found.push_back(&element);
        }
        return true;
    });
    return found;
}

// Runs once per structured value on the page, and each run overwrites what an earlier one set; a
// field that is missing or of the wrong type is left alone.
void read_structured_value(BandcampRelease& release, const base::Json& value) {
    if (!value.is_object()) {
        return;
    }
    const base::Json* date = base::member(value, "datePublished");
    // Only a missing datePublished leads to dateCreated; one that is present but not a string ends
    // the search for a date.
    if (date == nullptr) {
        date = base::member(value, "dateCreated");
    }
    if (date != nullptr && date->is_string()) {
        release.release_date = clean_text(date->get_ref<const std::string&>());
        // Assigned even when the date holds no year, which clears an earlier year and lets
        // parse_release fall back to the credits.
        release.year = extract_year(date->get_ref<const std::string&>());
    }
    if (const auto* name = base::member(value, {"byArtist", "name"}); name != nullptr && name->is_string()) {
        release.artist = clean_text(name->get_ref<const std::string&>());
    }
    if (auto offer = album_price(value)) {
        release.price = offer->price;
        if (offer->currency) {
            release.currency = std::move(*offer->currency);
        }
    }
    if (const auto* tracks = base::member(value, {"track", "itemListElement"});
        tracks != nullptr && tracks->is_array()) {
        release.track_count = static_cast<std::int64_t>(tracks->size());
    }
}

std::vector<std::string> page_tags(const HtmlNode& document) {
    std::vector<std::string> tags;
    std::set<std::string, std::less<>> seen;
    for (const HtmlNode* element : all_matches(document, "a.tag, .tralbum-tags a, a[href*='/tag/']")) {
        std::string tag = clean_text(element_text(*element, " "));
        if (tag.empty()) {
            continue;
        }
        // The lower-case form serves only as the key; the list keeps the first spelling met, so
        // "Ambient" followed by "ambient" leaves "Ambient".
        if (seen.insert(base::to_lower(tag)).second) {
            tags.push_back(std::move(tag));
        }
    }
    return tags;
}

// Joins the page's tags into one lower-case text and looks for each searched tag in it, as written
// and with hyphens as spaces. These are substring tests: "rock" matches a page tag "post-rock",
// and "dark-ambient" matches the neighbouring tags "dark" and "ambient". The searched tags are not
// lowered here, so they must come in lower case. The result keeps their order.
std::vector<std::string> matched_tags(const std::vector<std::string>& tags, std::span<const std::string> searched) {
    std::string haystack;
    for (const auto& tag : tags) {
        if (!haystack.empty()) {
            haystack += ' ';
        }
        haystack += base::to_lower(tag);
    }
    std::vector<std::string> matched;
    for (const auto& tag : searched) {
        std::string spaced = tag;
        std::ranges::replace(spaced, '-', ' ');
        if (haystack.find(tag) != std::string::npos || haystack.find(spaced) != std::string::npos) {
            matched.push_back(tag);
        }
    }
    return matched;
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::string out;
    for (auto word : base::split_white_space(text)) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    }
    return out;
}

std::optional<std::int64_t> extract_year(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] < '0' || text[pos] > '9') {
            ++pos;
            continue;
        }
        const auto start = pos;
        // A run of digits is consumed whole, so no year is cut out of a longer number: "20200501"
        // gives none, and "12020 1999" gives 1999. Four digits also keep the sum below from
        // overflowing.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
        }
        if (pos - start == 4) {
            std::int64_t value = 0;
            for (auto i = start; i < pos; ++i) {
                value = value * 10 + (text[i] - '0');
            }
            if (value >= 1900 && value <= 2100) {
                return value;
            }
        }
    }
    return std::nullopt;
}

std::optional<BandcampRelease> initial_release(const DiscoverItem& item, std::uint64_t position) {
    if (!item.item_url) {
        return std::nullopt;
    }
    auto address = read_web_address(*item.item_url);
    if (!address || !is_store_host(address->host)) {
        return std::nullopt;
    }
    // Trailing slashes go before the test for "/album/" and "/track/", so a bare "/album/" with no
    // name after it becomes "/album" and is refused. It also gives "/album/x" and "/album/x/" the
    // same address.
    std::string path = address->path;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    if (path.find("/album/") == std::string::npos && path.find("/track/") == std::string::npos) {
        return std::nullopt;
    }
    BandcampRelease release;
    // Built from the parsed parts rather than the input, so the address always uses https, a
    // lower-case host and no port, query or user information.
    release.uri = "https://" + address->host + path;
    release.title = item.title ? clean_text(*item.title) : std::string();
    // An album artist that is present but blank still keeps the band name out; the artist is then
    // empty, and parse_release may take it from the page title.
    if (item.album_artist) {
        release.artist = clean_text(*item.album_artist);
    } else if (item.band_name) {
        release.artist = clean_text(*item.band_name);
    }
    release.release_type = release.uri.find("/track/") != std::string::npos ? "track" : "album";
    release.release_date = item.release_date ? clean_text(*item.release_date) : std::string();
    release.year = extract_year(release.release_date);
    release.location = item.band_location ? clean_text(*item.band_location) : std::string();
    if (item.price) {
        if (item.price->amount) {
            // The amount counts hundredths: 950 becomes 9.5.
            release.price = *item.price->amount / 100.0;
        }
        release.currency = item.price->currency.value_or("");
    }
    if (item.primary_image && item.primary_image->image_id) {
        release.thumb =
            "https://" + std::string(kImageHost) + "/img/a" + std::to_string(*item.primary_image->image_id) + "_10.jpg";
    }
    release.track_count = item.track_count;
    // Holds until parse_release reads a supporters blob; it stays when the page has none or the
    // blob is not valid JSON.
    release.supporters_count_type = "unavailable";
    release.source_position = position;
    return release;
}

// The order of the steps is part of the result: structured data comes after the title so that its
// artist wins, the credits are read only once no date has given a year, and the searched tags are
// matched after the page's tags are in.
BandcampRelease parse_release(BandcampRelease release, std::string_view html,
                              std::span<const std::string> searched_tags, const std::atomic<bool>* cancel) {
    // Measured before the parse, whose cost grows with the square of the nesting.
    if (auto refused = refuse_costly_markup(html)) {
        release.error = std::move(*refused);
        return release;
    }
    const ParseBudget budget = page_budget(html.size(), cancel);
    auto parsed = ParsedPage::parse(html, budget);
    if (!parsed) {
        // A cancelled parse leaves the release as it came: the run drops it.
        if (parsed.error() != ParseStop::cancelled) {
            release.error = parse_stop_text(parsed.error(), budget);
        }
        return release;
    }
    // A reference into memory that `parsed` owns, like every node pointer below; `parsed` must
    // stay alive until the last step.
    const HtmlNode& document = parsed->document();

    // 1. The page title, "Title, by Artist".
    if (const std::string title = first_attr(document, "meta[property='og:title']"); !title.empty()) {
        constexpr std::string_view kBy = ", by ";
        // Splits at the last ", by ", since a title may hold one itself: "Stand, by Me, by
        // Someone" gives the title "Stand, by Me". The artist found here only fills a gap.
        if (const auto by = title.rfind(kBy); by != std::string::npos) {
            release.title = clean_text(std::string_view(title).substr(0, by));
            if (release.artist.empty()) {
                release.artist = clean_text(std::string_view(title).substr(by + kBy.size()));
            }
        } else {
            release.title = title;
        }
    }
    // 2, 3. Cover and description.
    if (std::string thumb = first_attr(document, "meta[property='og:image']"); !thumb.empty()) {
        release.thumb = std::move(thumb);
    }
    if (std::string description = first_attr(document, "meta[property='og:description']"); !description.empty()) {
        release.description = std::move(description);
    }
    // 4. Tags, distinct without regard to case.
    release.tags = page_tags(document);
    // 5, 6. The band-name block.
    if (std::string location = first_text(document, "#band-name-location .location, .location"); !location.empty()) {
        release.location = std::move(location);
    }
    // Assigned without a test for empty, unlike the location: a page without such a block leaves
    // the label empty.
    release.label = first_text(document, "#band-name-location .title, #band-name-location .band-name");
    // 7. Structured data.
    for (const HtmlNode* script : all_matches(document, "script[type='application/ld+json']")) {
        auto value = base::parse(element_text(*script, ""));
        // A script that is not valid JSON is passed over, and the ones after it still count.
        if (!value) {
            continue;
        }
        if (value->is_array()) {
            for (const auto& element : *value) {
                read_structured_value(release, element);
            }
        } else {
            read_structured_value(release, *value);
        }
    }
    // 8. The credits, when no date gave a year.
    if (!release.year) {
        release.year = extract_year(first_text(document, ".tralbum-credits"));
    }
    // 9. Supporters.
    if (const HtmlNode* collectors = first_match(document, "#collectors-data[data-blob]")) {
        if (auto blob = attribute(*collectors, "data-blob")) {
            if (auto data = base::parse(*blob)) {
                const base::Json* thumbs = base::member(*data, "thumbs");
                // A blob without a thumbs array counts as zero supporters. The number covers only
                // the thumbs in the blob, so with more available it is a lower bound: 80 thumbs
                // and a true flag mean at least 80.
                release.supporters_count =
                    thumbs != nullptr && thumbs->is_array() ? static_cast<std::int64_t>(thumbs->size()) : 0;
                const base::Json* more = base::member(*data, "more_thumbs_available");
                release.supporters_count_type = more != nullptr && more->is_boolean() && more->get<bool>()
                                                    ? "visible_lower_bound"
                                                    : "public_collectors_exact";
            }
        }
    }
    // 10. Which searched tags the page's tags hold.
    release.matched_tags = matched_tags(release.tags, searched_tags);
    return release;
}

}  // namespace gs::bandcamp
