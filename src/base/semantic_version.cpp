/*
 * Reads semantic version text into numbers, pre-release identifiers and build text, writes it
 * back, and orders versions. Parsing peels the text from its end, build first, then pre-release,
 * which leaves the three dotted numbers; a fault in any part fails with the whole text quoted. The
 * ordering relies on parsing having refused leading zeros, and it ignores the build text.
 */
#include "base/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace gs::base {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    // A lone 0 passes but 01 does not, and from_chars reports a value above 18446744073709551615
    // as out of range instead of wrapping.
    if (!is_digits(part) || (part.size() > 1 && part.front() == '0') ||
        std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc()) {
        return std::unexpected("invalid semantic version `" + std::string(text) + "`");
    }
    return value;
}

// Adjacent, leading or trailing separators yield empty parts, as does empty text, so callers
// refuse "1..2" by checking each part.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(by, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
    const auto invalid = [&] { return std::unexpected("invalid semantic version `" + std::string(text) + "`"); };
    SemanticVersion version;
    std::string_view core = text;
    // The plus is cut off before the dash is sought, because build text may itself hold dashes:
    // 1.2.3-rc.1+a-b gives build a-b, pre-release rc and 1, core 1.2.3.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        for (auto id : split(version.build, '.')) {
            if (!is_identifier(id)) {
                return invalid();
            }
        }
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split(core.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id.front() == '0')) {
                return invalid();
            }
            version.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) {
        return invalid();
    }
    auto major = number(numbers[0], text);
    auto minor = number(numbers[1], text);
    auto patch = number(numbers[2], text);
    if (!major || !minor || !patch) {
        return invalid();
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string SemanticVersion::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        text += (i == 0 ? "-" : ".") + pre[i];
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) {
        return c;
    }
    // A pre-release sorts before its release.
    if (a.pre.empty() || b.pre.empty()) {
        // False sorts before true, so 1.0.0-rc comes before 1.0.0; two releases compare equal.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const bool an = is_digits(a.pre[i]);
        const bool bn = is_digits(b.pre[i]);
        if (an && bn) {
            // Numbers stay text, so long ones cannot overflow: 9 is shorter than 10 and sorts
            // first, while equal lengths fall through to the byte comparison below.
            if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) {
                return c;  // no leading zeros: the longer number is larger
            }
        } else if (an != bn) {
            // A numeric identifier sorts before one with letters or dashes: 1.0.0-1 before
            // 1.0.0-rc.
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        if (auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // The shared identifiers are all equal here, so the shorter list sorts first: 1.0.0-rc before
    // 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace gs::base
