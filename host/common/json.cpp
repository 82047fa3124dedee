// SPDX-License-Identifier: MIT
#include "host/common/json.h"

#include <cstdint>

#include "host/common/utf8.h"

namespace host {

namespace {

// Builds the quoted string in one pass, copying plain ASCII and whole UTF-8 sequences and escaping
// the rest byte by byte, with hex_byte() giving the two digits.
std::string hex_byte(std::uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
}

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += s[i++];
        } else if (u == '\n') {
            out += "\\n";
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00" + hex_byte(u);
            ++i;
        } else if (u < 0x80) {
            out += s[i++];
        } else if (const std::size_t n = utf8_sequence_length(s, i); n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\\u00" + hex_byte(u);
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace host
