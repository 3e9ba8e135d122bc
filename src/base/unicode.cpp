/*
 * Reads UTF-8 text one code point at a time and builds trimming, splitting, validation and repair
 * on that. One strict decoder reads forwards from a position; a second finds the code point that
 * ends at a position by stepping back and calling the first. The loops advance by the byte lengths
 * these return. Functions that return string views point into the caller's buffer, which must
 * outlive the result. Only lower-casing of non-ASCII text goes through ICU.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace gs::base {

namespace {

// length is the number of bytes the sequence takes, 1 to 4; callers add it to their position to
// reach the next code point.
struct Decoded {
    char32_t cp;
    std::size_t length;
};

// The code point starting at `pos`, or nothing for a malformed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    // Without the cast a signed char above 0x7F would be negative and pass for ASCII in the first
    // test.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // min is the smallest value that needs this many bytes, which exposes overlong forms: C0 AF
    // decodes to 0x2F, below 0x80, and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // does not read past it.
    if (pos + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 80 A8 gives 0x2, then 0x80, then 0x2028.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, length};
}

// Start of the last code point of s[0, end), or nothing when malformed.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end, std::size_t& start) {
    std::size_t pos = end;
    // A sequence has at most four bytes, so its lead byte lies within four steps back or the text
    // is malformed.
    for (int back = 0; back < 4 && pos > 0; ++back) {
        --pos;
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
            auto decoded = decode_at(s, pos);
            // The sequence must end exactly at end. With 'A' followed by a stray 0x80, the step
            // back lands on 'A', whose length of 1 stops short.
            if (decoded && pos + decoded->length == end) {
                start = pos;
                return decoded;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        // A malformed byte counts as content and ends the trimming.
        if (!decoded || !is_white_space(decoded->cp)) {
            break;
        }
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = 0;
        auto decoded = decode_before(text, end, start);
        if (!decoded || start < begin || !is_white_space(decoded->cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        auto decoded = decode_at(text, pos);
        const std::size_t length = decoded ? decoded->length : 1;  // a stray byte is part of a word
        if (decoded && is_white_space(decoded->cp)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += length;
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return to_ascii_lower(text);
    }
    std::string out;
    // The root locale gives the language-neutral full mapping (final sigma
    // included, no Turkish dotless i).
    icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    wide.toUTF8String(out);
    return out;
}

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal takes b's length from a.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto decoded = decode_at(bytes, pos);
        if (!decoded) {
            return false;
        }
        pos += decoded->length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (auto decoded = decode_at(bytes, pos)) {
            out.append(bytes.substr(pos, decoded->length));
            pos += decoded->length;
        } else {
            out += "\xEF\xBF\xBD";
            // Moving on by one byte gives one U+FFFD per bad byte: E2 82 followed by 'A' becomes
            // two replacement characters and 'A'.
            ++pos;
        }
    }
    return out;
}

}  // namespace gs::base
