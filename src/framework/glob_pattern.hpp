#pragma once
// Shell-style patterns for window labels and address scopes: "*" matches any
// run of characters (slashes included), "?" one byte, "\" escapes the next one.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gs::framework {

class GlobPattern {
public:
    [[nodiscard]] static std::expected<GlobPattern, std::string> parse(std::string_view pattern);

    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    struct Token {
        enum class Kind { literal, any_one, any_run } kind;
        char byte;
    };
    GlobPattern() = default;
    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace gs::framework
