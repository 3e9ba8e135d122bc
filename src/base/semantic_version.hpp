#pragma once
// Semantic versions ("0.1.16", "1.2.0-beta.1+build.5").
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gs::base {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers after '-'
    std::string build;             // after '+'; ignored in comparisons

    [[nodiscard]] static std::expected<SemanticVersion, std::string> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;

    // Precedence as the semantic-versioning rules order it.
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

}  // namespace gs::base
