#pragma once
// What a page's markup will cost the HTML parser, measured by a single cheap
// pass before the parse. The parser's time grows with the square of the
// nesting depth and with the number of elements, so a hostile page well
// under the size cap could hold a fetch for hours; such a page is refused.
//
// The pass follows the tree builder's main rules (void elements, raw-text
// elements, end tags that close what lies above them only where the builder
// lets them, implied ends of p/li/td and the like, SVG and MathML) closely
// enough that a real page's depth reads as what the parser builds. Where the
// rules are not followed the pass errs on the deep side, never the shallow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gs::bandcamp {

// Deeper than any real page (they nest a few dozen levels).
inline constexpr std::size_t kMaxNesting = 3000;
// Each start tag costs one, plus one per 1024 levels it lies deep: a page of
// 200,000 such units takes the parser well under a second, even on a busy
// machine. Real pages hold a few thousand elements; long texts and data in
// attributes or scripts cost nothing.
inline constexpr std::uint64_t kMaxMarkupWork = 200'000;

// Real tags carry a few dozen attributes at most; the parser checks each
// new one against all before it on its tag.
inline constexpr std::size_t kMaxAttributes = 1000;

struct MarkupLoad {
    std::size_t deepest = 0;  // the deepest nesting seen (up to where the pass stopped)
    std::uint64_t work = 0;   // in the units above
    std::size_t widest = 0;   // the most attributes on one tag
};

// Stops early once either limit is passed; the answer then lies past it.
[[nodiscard]] MarkupLoad measure_markup(std::string_view html);

// The release's error text when the page is past a limit.
[[nodiscard]] std::optional<std::string> refuse_costly_markup(std::string_view html);

}  // namespace gs::bandcamp
