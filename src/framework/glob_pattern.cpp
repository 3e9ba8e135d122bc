/*
 * Turns a pattern into tokens once and matches texts against them byte by byte, without recursion.
 * The pattern must cover the whole text, not just a part of it.
 */
#include "framework/glob_pattern.hpp"

namespace gs::framework {

std::expected<GlobPattern, std::string> GlobPattern::parse(std::string_view pattern) {
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 == pattern.size()) {
                return std::unexpected("invalid pattern `" + std::string(pattern) + "`: it ends with an escape");
            }
            glob.tokens_.push_back({Token::Kind::literal, pattern[++i]});
        } else if (c == '*') {
            // Neighbouring stars collapse into one token, as a second would match nothing more. An
            // escaped star is a literal and does not count here.
            if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::any_run) {
                glob.tokens_.push_back({Token::Kind::any_run, 0});
            }
        } else if (c == '?') {
            glob.tokens_.push_back({Token::Kind::any_one, 0});
        } else {
            glob.tokens_.push_back({Token::Kind::literal, c});
        }
    }
    return glob;
}

bool GlobPattern::matches(std::string_view text) const {
    // Greedy match with one back-track point: the last "*" seen.
    constexpr std::size_t no_star = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = no_star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
            star = p++;
            star_text = t;
        } else if (p < tokens_.size() && (tokens_[p].kind == Token::Kind::any_one || tokens_[p].byte == text[t])) {
            ++p;
            ++t;
        } else if (star != no_star) {
            // On a mismatch the last star takes one byte more and matching resumes behind it. With
            // *ab on aab, the star first takes nothing and b fails against the second a; it then
            // takes one a, and ab matches the rest.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up; stars left over match the empty run, other tokens mean failure.
    while (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
        ++p;
    }
    return p == tokens_.size();
}

}  // namespace gs::framework
