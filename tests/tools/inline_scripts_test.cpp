/*
 * Checks the text helpers behind the embedded pages: taking inline scripts out of HTML, hashing
 * them for a content security policy, dividing the hashes into shared and per-page lists, and
 * writing raw bytes as C++ source. The tests use fixed strings and share no state, so they can run
 * in any order.
 */
#include "inline_scripts.hpp"

#include <gtest/gtest.h>

#include "cpp_literal.hpp"
#include "page_hashes.hpp"
#include "script_hash.hpp"

namespace gs::embed {
namespace {

using Scripts = std::vector<std::string>;

TEST(InlineScripts, FindsTheTextOfScriptsWithoutSrc) {
    struct Case {
        const char* name;
        const char* html;
        Scripts scripts;
    };
    // Each row gives the exact texts in page order. An empty script still yields one empty text,
    // while a script with src yields none. Only a real closing tag ends a script, so the split
    // '</scr' + 'ipt>' stays part of the text, and an unclosed script runs to the end of the
    // input.
    const Case cases[] = {
        {"plain", "<script>a()</script>", {"a()"}},
        {"with_src_skipped", "<script src=\"/x.js\" async=\"\"></script><script>b()</script>", {"b()"}},
        {"attributes", "<script id=\"_R_\" type=\"module\">c()</script>", {"c()"}},
        {"src_in_a_value_is_no_src", "<script data-x=\"src=1\">d()</script>", {"d()"}},
        {"unquoted_src", "<script src=/x.js></script>", {}},
        {"upper_case", "<SCRIPT>e()</SCRIPT>", {"e()"}},
        {"newlines_kept", "<script>\n f();\n</script>", {"\n f();\n"}},
        {"empty", "<script></script>", {""}},
        {"tags_inside_strings", "<script>x = \"<p>\" + '</scr' + 'ipt>'</script>", {"x = \"<p>\" + '</scr' + 'ipt>'"}},
        {"gt_in_attribute", "<script data-a=\"a>b\">g()</script>", {"g()"}},
        {"comments_ignored", "<!-- <script>no()</script> --><script>h()</script>", {"h()"}},
        {"not_a_script_tag", "<scripts>i()</scripts><noscript>j</noscript>", {}},
        {"unclosed", "<script>k()", {"k()"}},
        {"several", "<p>1</p><script>l()</script><div><script>m()</script></div>", {"l()", "m()"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.name;
    }
}

// The single quotes are part of the result, because a policy accepts a hash source only inside
// them.
TEST(ScriptHashSource, IsTheBase64Sha256InQuotes) {
    // sha256("") and sha256("alert(1)") in base64.
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

// c1 and c2 stand on all three pages and so become common. The second c1 on /index.html and the
// second own-b on /search/index.html are dropped, leaving one own hash for each of these pages.
TEST(PageHashes, SplitsWhatEveryPageSharesFromEachPagesOwn) {
    const std::map<std::string, std::vector<std::string>> pages{
        {"/index.html", {"c1", "own-a", "c2", "c1"}},
        {"/search/index.html", {"c2", "c1", "own-b", "own-b"}},
        {"/404.html", {"c1", "c2"}},
    };
    const auto split = split_page_hashes(pages);
    EXPECT_EQ(split.common, (std::vector<std::string>{"c1", "c2"}));
    ASSERT_EQ(split.own.size(), 2u);
    EXPECT_EQ(split.own.at("/index.html"), std::vector<std::string>{"own-a"});
    EXPECT_EQ(split.own.at("/search/index.html"), std::vector<std::string>{"own-b"});
    // A page with nothing of its own gets no entry at all, rather than an empty list.
    EXPECT_FALSE(split.own.contains("/404.html"));
    EXPECT_TRUE(split_page_hashes({}).common.empty());
}

TEST(CppBytesLiteral, EscapesEveryByteThatNeedsIt) {
    EXPECT_EQ(cpp_bytes_literal("ab"), "std::string_view(\"ab\", 2)");
    // The length 6 is passed because the text starts with a NUL. The input is split after \0 so
    // the compiler does not read \01 as one escape; the expected output avoids the same trap with
    // three octal digits, \000, before the plain 1.
    EXPECT_EQ(cpp_bytes_literal(std::string("\0"
                                            "1\"\\?\n",
                                            6)),
              "std::string_view(\"\\0001\\042\\134\\077\\012\", 6)");
    // A byte above 127 must come out as its unsigned value: 0xff is 255, or 377 in octal.
    EXPECT_EQ(cpp_bytes_literal("\xff"), "std::string_view(\"\\377\", 1)");
}

}  // namespace
}  // namespace gs::embed
