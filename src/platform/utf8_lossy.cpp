/*
 * Copies bytes to the output sequence by sequence, putting U+FFFD where they are not valid UTF-8.
 * The lead byte fixes the length and the range of the second byte; later bytes need only be 0x80
 * to 0xBF.
 */
#include "platform/utf8_lossy.hpp"

namespace gs::unicode {

std::string to_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;  // allowed range of the second byte
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        }
        // Still 0 for 0x80 to 0xC1 and 0xF5 to 0xFF, which can start no sequence.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + good]);
            const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits) {
                break;
            }
            ++good;
        }
        if (good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;  // one for the broken prefix; the byte that broke it is read again
        }
        // Never zero, so the loop always advances. For E2 82 41, good stops at 2: one U+FFFD is
        // written, and 41 is read next as the letter A.
        i += good;
    }
    return out;
}

}  // namespace gs::unicode
