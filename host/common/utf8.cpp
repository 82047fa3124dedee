// SPDX-License-Identifier: MIT
#include "host/common/utf8.h"

#include <cstdint>

namespace host {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* code_point) {
    if (i >= s.size()) return 0;
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
        n = 1;
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2 and
        // the overlong test below needs no case for n == 2.
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    // i is below s.size() here, so the subtraction cannot wrap.
    if (n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        cp = cp << 6 | (c & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (code_point) *code_point = cp;
    return n;
}

}  // namespace host
