// SPDX-License-Identifier: MIT
// printable.h - the harnesses' own test of what may reach a terminal,
// written apart from the program's so that a fault in one does not hide in
// the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Printable UTF-8: no byte below 20h, no DEL, no C1 control (U+0080 to
// U+009F), only shortest forms, no surrogates, nothing past U+10FFFF.
inline bool printable_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) return false;
            ++i;
            continue;
        }
        const std::size_t n = (b & 0xE0) == 0xC0   ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            (cp >= 0x80 && cp <= 0x9F))
            return false;
        i += n;
    }
    return true;
}
