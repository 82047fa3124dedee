// SPDX-License-Identifier: MIT
// quote.cpp - user-given text made safe to show in a message on a terminal.
#include "host/cli/quote.h"

#include <cstdint>

namespace host::cli {

namespace {

// Length of the valid UTF-8 sequence at s[i] that encodes a printable code
// point (not a C1 control), or 0.
std::size_t printable_utf8_length(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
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
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // U+0080-U+009F: a terminal in UTF-8 mode may take U+009B as CSI.
    if (cp <= 0x9F) return 0;
    return n;
}

std::string escape(std::string_view s, std::string_view also, bool backslash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x80) {
            if (const std::size_t n = printable_utf8_length(s, i); n > 0) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
        } else if (u >= 0x20 && u != 0x7F && (u != '\\' || !backslash) &&
                   also.find(s[i]) == also.npos) {
            out += s[i++];
            continue;
        }
        out += "\\x";
        out += digits[u >> 4];
        out += digits[u & 15];
        ++i;
    }
    return out;
}

}  // namespace

std::string escape_bytes(std::string_view s, std::string_view also) {
    return escape(s, also, true);
}

std::string quote(std::string_view s) { return "'" + escape_bytes(s) + "'"; }

std::string message_text(std::string_view sentence) {
    if (sentence.ends_with('.')) sentence.remove_suffix(1);
    // The sentence's own backslashes are text; only what a terminal would act
    // on is escaped.
    return escape(sentence, {}, false);
}

}  // namespace host::cli
