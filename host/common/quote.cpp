// SPDX-License-Identifier: MIT
// quote.cpp - user-given text made safe to show in a message on a terminal.
#include "host/common/quote.h"

#include <algorithm>
#include <cstdint>

#include "host/common/utf8.h"

namespace host {

namespace {

std::string escape(std::string_view s, std::string_view also, bool backslash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x80) {
            // U+0080-U+009F: a terminal in UTF-8 mode may take U+009B as CSI.
            char32_t cp = 0;
            if (const std::size_t n = utf8_sequence_length(s, i, &cp); n > 0 && cp > 0x9F) {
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

std::string quote_cut(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return quote(s);
    std::size_t cut = 0;
    // Whole sequences only; a byte that starts none counts as one.
    while (cut < s.size()) {
        const std::size_t n = std::max<std::size_t>(1, utf8_sequence_length(s, cut));
        if (cut + n > max_bytes) break;
        cut += n;
    }
    return quote(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes)";
}

std::string message_text(std::string_view sentence) {
    if (sentence.ends_with('.')) sentence.remove_suffix(1);
    // The sentence's own backslashes are text; only what a terminal would act
    // on is escaped.
    return escape(sentence, {}, false);
}

}  // namespace host
