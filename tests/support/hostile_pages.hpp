#pragma once
// Release pages far under the size cap that cost the HTML parser dearly,
// each along one of its costly paths, for the reader's tests, fuzz seeds and
// benchmarks.
#include <cstddef>
#include <string>
#include <string_view>

namespace gs::testing {

inline std::string hostile_page(std::string_view body) {
    return "<!DOCTYPE html><html><head><meta property=\"og:title\" content=\"Hostile, by Someone\"></head><body>" +
           std::string(body) + "</body></html>";
}

// One tag with `count` distinct attributes: each new one is checked against all before it.
inline std::string many_attributes(std::size_t count) {
    std::string body = "<div";
    for (std::size_t i = 0; i < count; ++i) {
        body += " a" + std::to_string(i) + "=1";
    }
    return hostile_page(body + ">x</div>");
}

// `formatting` distinct <b> left open in a paragraph, then `paragraphs`
// paragraphs: the parser reopens every one of them in each.
inline std::string reopened_in_paragraphs(std::size_t formatting, std::size_t paragraphs) {
    std::string body = "<p>";
    for (std::size_t i = 0; i < formatting; ++i) {
        body += "<b id=" + std::to_string(i) + ">";
    }
    body += "</p>";
    for (std::size_t i = 0; i < paragraphs; ++i) {
        body += "<p>x</p>";
    }
    return hostile_page(body);
}

// `formatting` distinct <b> left open, then `blocks` times <div><i></i></div>.
inline std::string reopened_in_blocks(std::size_t formatting, std::size_t blocks) {
    std::string body;
    for (std::size_t i = 0; i < formatting; ++i) {
        body += "<b id=" + std::to_string(i) + ">";
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        body += "<div><i></i></div>";
    }
    return hostile_page(body);
}

// `times` blocks of a <div> holding `formatting` open <b>: each next start
// tag reopens the ones before.
inline std::string reopened_by_next_block(std::size_t formatting, std::size_t times) {
    std::string body;
    for (std::size_t t = 0; t < times; ++t) {
        body += "<div>";
        for (std::size_t i = 0; i < formatting; ++i) {
            body += "<b id=" + std::to_string(i) + ">";
        }
        body += "</div>";
    }
    return hostile_page(body);
}

// A comment ended the standard's short ways (`<!-->`, `<!--->`, `--!>`), then deep nesting.
inline std::string comment_then_nesting(std::string_view comment, std::size_t depth) {
    std::string body(comment);
    for (std::size_t i = 0; i < depth; ++i) {
        body += "<div>";
    }
    return hostile_page(body);
}

// Ruby annotations outside <ruby>: each nests inside the one before.
inline std::string ruby_outside_ruby(std::string_view tag, std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        body += "<" + std::string(tag) + ">";
    }
    return hostile_page(body);
}

}  // namespace gs::testing
