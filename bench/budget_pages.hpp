#pragma once
// The pages the parse budget is measured on: a normal page, each hostile
// page, and the worst page the budget still reads; by name, so a process of
// its own can build just one (bandcamp_page_peak).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bandcamp/markup_load.hpp"
#include "bandcamp/page_reader.hpp"
#include "bandcamp/parse_budget.hpp"
#include "support/file_text.hpp"
#include "support/hostile_pages.hpp"

namespace gs::bench {

inline std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(GS_BANDCAMP_FIXTURES) / name);
}

// A release page of about the size of a real one: the full fixture with a
// long track list.
inline std::string normal_page() {
    std::string page = fixture("album_full.html");
    std::string filler;
    for (int i = 0; i < 2000; ++i) {
        filler += "<div class=\"track_row_view\"><span class=\"track-title\">Track " + std::to_string(i) +
                  "</span><a href=\"/track/t" + std::to_string(i) + "\">link</a></div>\n";
    }
    page.insert(page.find("</body>"), filler);
    return page;
}

// Tags of kMaxAttributes attributes each, as many as the budget still reads.
inline std::string worst_accepted_page() {
    std::string best;
    for (std::size_t tags = 1; tags <= 4096; tags *= 2) {
        std::string body;
        for (std::size_t t = 0; t < tags; ++t) {
            body += "<i";
            for (std::size_t i = 0; i < gs::bandcamp::kMaxAttributes; ++i) {
                body += " a" + std::to_string(i) + "=1";
            }
            body += "></i>";
        }
        std::string page = gs::testing::hostile_page(body);
        gs::bandcamp::BandcampRelease release;
        if (!gs::bandcamp::parse_release(release, page, {}).error.empty()) {
            break;
        }
        best = std::move(page);
    }
    return best;
}

// Every measured page by name, built only when asked.
inline const std::vector<std::pair<std::string, std::string (*)()>>& budget_pages() {
    using namespace gs::testing;
    static const std::vector<std::pair<std::string, std::string (*)()>> pages = {
        {"normal", [] { return normal_page(); }},
        {"attributes_10k", [] { return many_attributes(10'000); }},
        {"attributes_50k", [] { return many_attributes(50'000); }},
        {"attributes_700k", [] { return many_attributes(700'000); }},
        {"paragraphs_300x3000", [] { return reopened_in_paragraphs(300, 3'000); }},
        {"paragraphs_1000x10000", [] { return reopened_in_paragraphs(1'000, 10'000); }},
        {"paragraphs_2900x30000", [] { return reopened_in_paragraphs(2'900, 30'000); }},
        {"next_block_2900x40", [] { return reopened_by_next_block(2'900, 40); }},
        {"blocks_1500x20000", [] { return reopened_in_blocks(1'500, 20'000); }},
        {"comment_short_40000", [] { return comment_then_nesting("<!-->", 40'000); }},
        {"comment_dash_40000", [] { return comment_then_nesting("<!--->", 40'000); }},
        {"comment_bang_40000", [] { return comment_then_nesting("<!-- x --!>", 40'000); }},
        {"rt_outside_6000", [] { return ruby_outside_ruby("rt", 6'000); }},
        {"rb_outside_6000", [] { return ruby_outside_ruby("rb", 6'000); }},
        {"worst_accepted", [] { return worst_accepted_page(); }},
    };
    return pages;
}

}  // namespace gs::bench
