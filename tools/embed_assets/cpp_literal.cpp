/*
 * Turns bytes into the source text of a string_view literal, printable characters as themselves
 * and the rest as octal escapes.
 */
#include "cpp_literal.hpp"

namespace gs::embed {

std::string cpp_bytes_literal(std::string_view bytes) {
    std::string out = "std::string_view(\"";
    out.reserve(bytes.size() * 4 + 64);
    std::size_t line = 0;
    for (const char byte : bytes) {
        // Unsigned, so that bytes from 0x80 up compare as 128 to 255. '?' is escaped as well,
        // since two in a row can begin a trigraph.
        const auto c = static_cast<unsigned char>(byte);
        // Three-digit octal escapes never run into a following digit.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            ++line;
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
            out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (c & 7)));
            line += 4;
        }
        // `line` counts written characters, so a piece ends at 120 to 123 of them; adjacent
        // literals join again when compiled.
        if (line >= 120) {
            out += "\"\n\"";
            line = 0;
        }
    }
    // The length is spelled out because a string_view made from the pointer alone would stop at
    // the first NUL.
    out += "\", " + std::to_string(bytes.size()) + ")";
    return out;
}

}  // namespace gs::embed
