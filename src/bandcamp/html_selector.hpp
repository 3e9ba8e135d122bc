#pragma once
// A small CSS selector matcher over gumbo's tree, for the release-page
// reader: selector lists of compound selectors joined by the descendant
// combinator. A compound holds an optional type (or '*') and any number of
// "#id", ".class", "[attr]", "[attr='v']" and "[attr*='v']". Anything else
// does not compile.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace gs::bandcamp {

using HtmlNode = GumboInternalNode;

class Selector {
public:
    // None when the text is not a selector this matcher knows.
    [[nodiscard]] static std::optional<Selector> compile(std::string_view text);

    [[nodiscard]] bool matches(const HtmlNode& element) const;

    struct Attribute {
        enum class Op { exists, equals, contains };
        std::string name;  // lower case
        Op op = Op::exists;
        std::string value;
    };
    struct Compound {
        std::string type;  // lower case; empty: any element
        int tag = -1;      // the parser's number for `type`, when it has one
        std::vector<std::string> ids;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
    };
    // Compounds left to right, each an ancestor of the next.
    using Complex = std::vector<Compound>;

private:
    explicit Selector(std::vector<Complex> alternatives) : alternatives_(std::move(alternatives)) {}
    std::vector<Complex> alternatives_;
};

// Calls `visit` with every element under `root` in document order (the
// contents of <template> are not part of the document tree), until it answers
// false. Walks without recursion, so a deep tree cannot exhaust the stack.
void for_each_element(const HtmlNode& root, const std::function<bool(const HtmlNode&)>& visit);

// The texts of every text node under `element`, in document order, joined by `separator`.
[[nodiscard]] std::string element_text(const HtmlNode& element, std::string_view separator);

// The value of an attribute, by lower-case name.
[[nodiscard]] std::optional<std::string_view> attribute(const HtmlNode& element, std::string_view name);

}  // namespace gs::bandcamp
