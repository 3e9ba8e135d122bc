// The measure taken of a page before it is parsed: never shallower than what
// the parser builds (or a hostile page would slip through), and close to it
// for real markup (or a real page would be refused).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gumbo.h>

#include "bandcamp/markup_load.hpp"
#include "bandcamp/page_reader.hpp"
#include "support/file_text.hpp"
#include "support/repeated_text.hpp"

namespace gs::bandcamp {
namespace {

std::string fixture(const std::string& name) {
    return gs::testing::read_file(std::filesystem::path(GS_BANDCAMP_FIXTURES) / name);
}

using gs::testing::repeated;

// The depth of the deepest element of the tree the parser builds, the
// document's own html element counted as 1.
std::size_t parsed_depth(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> todo{{output->root, 1}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector& children = node->type == GUMBO_NODE_TEMPLATE || node->type == GUMBO_NODE_ELEMENT
                                          ? node->v.element.children
                                          : GumboVector{nullptr, 0, 0};
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
                todo.emplace_back(child, depth + 1);
            }
        }
    }
    gumbo_destroy_output(&options, output);
    return deepest;
}

constexpr std::size_t kTimes = 1200;  // enough to show growth, cheap to parse

// Markup whose tree grows with every repetition: the measure must see it.
TEST(MarkupLoad, NeverReadsShallowerThanTheParsedTree) {
    // Each repeats markup that the parser nests one level (or more) deeper.
    const std::pair<const char*, std::string> cases[] = {
        {"plain nesting", repeated("<div>", kTimes)},
        {"self-closing syntax on HTML elements", repeated("<div/>", kTimes)},
        {"an end tag stopped by a block", repeated("<span><div></span>", kTimes)},
        {"misnested formatting", repeated("<b><div></b>", kTimes)},
        {"HTML that breaks out of SVG", repeated("<svg><div/>", kTimes)},
        {"SVG inside its own integration point", repeated("<svg><foreignObject><x-a/>", kTimes)},
        {"nested tables", repeated("<table><tr><td>", kTimes)},
        {"unknown elements, any unknown end tag closing the nearest", repeated("<x-a><x-b></x-c>", kTimes)},
        {"upper-case names", repeated("<DIV><Span>", kTimes)},
        {"ruby text outside ruby", repeated("<rt>", kTimes)},
        {"ruby bases outside ruby", repeated("<rb>", kTimes)},
        {"a comment closed at once", "<!-->" + repeated("<div>", kTimes)},
        {"a comment closed at once by a dash", "<!--->" + repeated("<div>", kTimes)},
        {"a comment closed by --!>", "<!-- note --!>" + repeated("<div>", kTimes)},
    };
    for (const auto& [name, html] : cases) {
        SCOPED_TRACE(name);
        const std::size_t tree = parsed_depth(html);
        ASSERT_GE(tree, kTimes) << "the case does not nest";
        // The parser adds html and body around the markup; the measure stops
        // once past the limit.
        EXPECT_GE(measure_markup(html).deepest + 2, std::min(tree, kMaxNesting + 1));
    }
}

// Markup that hides tags or closes what it opens stays flat for the measure.
TEST(MarkupLoad, ReadsRealMarkupAsFlatAsTheParserDoes) {
    const std::pair<const char*, std::string> cases[] = {
        {"release page", fixture("album_full.html")},
        {"track page", fixture("track_plain.html")},
        {"closed rows", repeated("<div class=\"row\"><span>a</span><a href=\"/t\">b</a></div>\n", kTimes)},
        {"void elements", repeated("<br><img src=x><input type=text><meta name=a><hr>", kTimes)},
        {"implied ends", repeated("<ul><li>a<li>b</ul><dl><dt>a<dd>b<dt>c<dd>d</dl><select><option>a<option>b</select>"
                                  "<table><tr><td>a<td>b<tr><th>c</table><p>a<p>b<h2>c<h3>d",
                                  kTimes)},
        {"end tags without their element", repeated("<p>x</li></td></table></x-a></span>", kTimes)},
        {"tags in comments", repeated("<!-- <div> --><!--><div></div>", kTimes)},
        {"tags in scripts and styles",
         repeated("<script>if (a<b) { x = '<div>'; }</script><style>p>a{}</style>", kTimes)},
        {"tags in text areas and titles", repeated("<textarea><div></textarea><title><div></title>", kTimes)},
        {"tags in attribute values", repeated("<a title=\"<div>\" data-x='<div><div>'>t</a>", kTimes)},
        {"SVG icons", repeated("<svg viewBox=\"0 0 1 1\"><path d=\"M0\"/><g><circle r=\"1\"/></g></svg>", kTimes)},
        {"blocks end a paragraph", repeated("<p>text<div>block</div>", kTimes)},
        {"ruby annotations", repeated("<ruby>a<rb>b<rt>c<rp>(</rp><rt>d</ruby>", kTimes)},
    };
    for (const auto& [name, html] : cases) {
        SCOPED_TRACE(name);
        const std::size_t measured = measure_markup(html).deepest;
        EXPECT_LE(measured, parsed_depth(html) + 2);
        EXPECT_LT(measured, 40U);
        EXPECT_EQ(refuse_costly_markup(html), std::nullopt);
    }
}

TEST(MarkupLoad, RefusesNestingPastTheLimitAndWorkPastTheBudget) {
    const std::string at_limit = "<html><body>" + repeated("<div>", kMaxNesting - 2);
    EXPECT_EQ(measure_markup(at_limit).deepest, kMaxNesting);
    EXPECT_EQ(refuse_costly_markup(at_limit), std::nullopt);

    const std::string too_deep = at_limit + "<div>";
    EXPECT_EQ(refuse_costly_markup(too_deep),
              "La página del release anida elementos a más de " + std::to_string(kMaxNesting) + " niveles; no se lee.");

    // Flat, but more elements than the budget allows.
    const std::string many = repeated("<p>x", kMaxMarkupWork + 1);
    EXPECT_EQ(measure_markup(many).deepest, 1U);
    EXPECT_EQ(refuse_costly_markup(many), "La página del release tiene demasiadas etiquetas para leerla.");
    EXPECT_EQ(refuse_costly_markup(repeated("<p>x", kMaxMarkupWork)), std::nullopt);

    // Attributes on one tag: values (quoted or not, holding blanks or '=') are no names.
    std::string wide = "<div";
    for (std::size_t i = 0; i < kMaxAttributes; ++i) {
        wide += i % 3 == 0 ? " a" + std::to_string(i) + "=\"x = y z\"" : i % 3 == 1 ? " b" + std::to_string(i) + "=v"
                                                                              : " c" + std::to_string(i);
    }
    EXPECT_EQ(measure_markup(wide + ">").widest, kMaxAttributes);
    EXPECT_EQ(refuse_costly_markup(wide + "/>"), std::nullopt);
    EXPECT_EQ(refuse_costly_markup(wide + " last>"), "La página del release tiene una etiqueta con más de " +
                                                         std::to_string(kMaxAttributes) + " atributos; no se lee.");

    // Depth weighs in: an element 1024 levels deep costs two.
    const std::string block = repeated("<div>", 2048) + repeated("</div>", 2048);
    EXPECT_EQ(measure_markup(repeated(block, 10)).work, 10U * (2048U + 1024U));
}

TEST(MarkupLoad, AHostilePageIsTheReleasesErrorAndTheReleaseStaysAsItWas) {
    BandcampRelease release;
    release.uri = "https://neon.bandcamp.com/album/night-drive";
    release.title = "As discovered";
    // A real page's head, then nesting no page has.
    std::string page = fixture("album_full.html");
    page.insert(page.find("</body>"), repeated("<div>", kMaxNesting + 10));
    const BandcampRelease read = parse_release(release, page, std::vector<std::string>{"house"});
    EXPECT_EQ(read.error,
              "La página del release anida elementos a más de " + std::to_string(kMaxNesting) + " niveles; no se lee.");
    EXPECT_EQ(read.title, "As discovered");
    EXPECT_TRUE(read.tags.empty());
}

}  // namespace
}  // namespace gs::bandcamp
