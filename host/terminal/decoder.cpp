// SPDX-License-Identifier: MIT
// Terminal bytes to PC keys: plain keys as their code page 437 byte,
// extended keys as ASCII 0 and the PC scan code.
#include "host/terminal/decoder.h"

#include <algorithm>
#include <cwchar>

#include "host/terminal/terminal.h"

namespace host::term {

namespace {

constexpr char esc = 0x1B;
constexpr std::size_t more = static_cast<std::size_t>(-1);  // "the rest has not come yet"
constexpr std::size_t max_parameters = 32;

constexpr KeyPress ext(std::uint8_t scan) { return {0, scan}; }
constexpr KeyPress plain(char c) { return {static_cast<std::uint8_t>(c), 0}; }
constexpr KeyPress none{};

// The terminfo key capabilities and the keys the PC keyboard BIOS gives for
// them. Shifted cursor keys give the plain key's code, as on the PC. The
// function key numbers follow xterm's description: F13-F24 are Shift+F1-F12,
// F25-F36 Ctrl+F1-F12, F49-F60 Alt+F1-F12. Keys that only the enhanced
// keyboard call knows (F11, F12, Ctrl+Up, Alt+cursor keys) are taken and
// dropped: the plain call behind DOS console input drops them.
// clang-format off
constexpr KeyCapability capabilities[] = {
    {"kcuu1", ext(0x48)}, {"kri", ext(0x48)},   {"kUP", ext(0x48)},
    {"kcud1", ext(0x50)}, {"kind", ext(0x50)},  {"kDN", ext(0x50)},
    {"kcub1", ext(0x4B)}, {"kLFT", ext(0x4B)},
    {"kcuf1", ext(0x4D)}, {"kRIT", ext(0x4D)},
    {"khome", ext(0x47)}, {"kHOM", ext(0x47)},  {"ka1", ext(0x47)},  {"kfnd", ext(0x47)},
    {"kend", ext(0x4F)},  {"kEND", ext(0x4F)},  {"kc1", ext(0x4F)},  {"kslt", ext(0x4F)},
    {"kpp", ext(0x49)},   {"kPRV", ext(0x49)},  {"ka3", ext(0x49)},
    {"knp", ext(0x51)},   {"kNXT", ext(0x51)},  {"kc3", ext(0x51)},
    {"kich1", ext(0x52)}, {"kIC", ext(0x52)},
    {"kdch1", ext(0x53)}, {"kDC", ext(0x53)},
    {"kcbt", ext(0x0F)},                                             // Shift+Tab
    {"kLFT5", ext(0x73)}, {"kRIT5", ext(0x74)},                      // Ctrl+Left, Ctrl+Right
    {"kHOM5", ext(0x77)}, {"kEND5", ext(0x75)},                      // Ctrl+Home, Ctrl+End
    {"kPRV5", ext(0x84)}, {"kNXT5", ext(0x76)},                      // Ctrl+PgUp, Ctrl+PgDn
    {"kUP5", none},       {"kDN5", none},       {"kb2", none},
    {"kent", plain('\r')}, {"kbs", plain('\b')},
    {"kf1", ext(0x3B)},   {"kf2", ext(0x3C)},   {"kf3", ext(0x3D)},  {"kf4", ext(0x3E)},
    {"kf5", ext(0x3F)},   {"kf6", ext(0x40)},   {"kf7", ext(0x41)},  {"kf8", ext(0x42)},
    {"kf9", ext(0x43)},   {"kf10", ext(0x44)},  {"kf11", none},      {"kf12", none},
    {"kf13", ext(0x54)},  {"kf14", ext(0x55)},  {"kf15", ext(0x56)}, {"kf16", ext(0x57)},
    {"kf17", ext(0x58)},  {"kf18", ext(0x59)},  {"kf19", ext(0x5A)}, {"kf20", ext(0x5B)},
    {"kf21", ext(0x5C)},  {"kf22", ext(0x5D)},  {"kf23", none},      {"kf24", none},
    {"kf25", ext(0x5E)},  {"kf26", ext(0x5F)},  {"kf27", ext(0x60)}, {"kf28", ext(0x61)},
    {"kf29", ext(0x62)},  {"kf30", ext(0x63)},  {"kf31", ext(0x64)}, {"kf32", ext(0x65)},
    {"kf33", ext(0x66)},  {"kf34", ext(0x67)},  {"kf35", none},      {"kf36", none},
    {"kf37", none},       {"kf38", none},       {"kf39", none},      {"kf40", none},
    {"kf41", none},       {"kf42", none},       {"kf43", none},      {"kf44", none},
    {"kf45", none},       {"kf46", none},       {"kf47", none},      {"kf48", none},
    {"kf49", ext(0x68)},  {"kf50", ext(0x69)},  {"kf51", ext(0x6A)}, {"kf52", ext(0x6B)},
    {"kf53", ext(0x6C)},  {"kf54", ext(0x6D)},  {"kf55", ext(0x6E)}, {"kf56", ext(0x6F)},
    {"kf57", ext(0x70)},  {"kf58", ext(0x71)},  {"kf59", none},      {"kf60", none},
    {"kf61", none},       {"kf62", none},       {"kf63", none},
};
// clang-format on

// The scan codes of the letter keys, a to z, for Alt+letter.
// clang-format off
constexpr std::uint8_t letter_scan_codes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// clang-format on

// The VT and xterm forms: the final byte of CSI or SS3 (with at most a
// modifier parameter), and CSI n ~.
// clang-format off
constexpr std::pair<char, std::uint8_t> final_byte_keys[] = {
    {'A', 0x48}, {'B', 0x50}, {'C', 0x4D}, {'D', 0x4B}, {'H', 0x47}, {'F', 0x4F},
    {'P', 0x3B}, {'Q', 0x3C}, {'R', 0x3D}, {'S', 0x3E}, {'Z', 0x0F},
};
constexpr std::pair<std::string_view, std::uint8_t> tilde_keys[] = {
    {"1", 0x47},  {"2", 0x52},  {"3", 0x53},  {"4", 0x4F},  {"5", 0x49},  {"6", 0x51},
    {"7", 0x47},  {"8", 0x4F},  {"11", 0x3B}, {"12", 0x3C}, {"13", 0x3D}, {"14", 0x3E},
    {"15", 0x3F}, {"17", 0x40}, {"18", 0x41}, {"19", 0x42}, {"20", 0x43}, {"21", 0x44},
};
// clang-format on

template <typename Table, typename Key>
auto lookup(const Table& table, const Key& key) -> decltype(&table[0]) {
    const auto* it = std::find_if(std::begin(table), std::end(table),
                                  [&](const auto& p) { return p.first == key; });
    return it == std::end(table) ? nullptr : it;
}

void emit(std::vector<KeyEvent>& out, KeyPress key) {
    if (key != none) out.push_back({KeyEvent::Kind::key, key});
}

// A character typed on its own.
void ground_char(char32_t ch, std::vector<KeyEvent>& out) {
    if (ch == 0x1A) {
        out.push_back({KeyEvent::Kind::suspend, {}});  // Ctrl-Z: the terminal user's suspend
    } else if (ch == 0x00) {
        emit(out, ext(0x03));  // Ctrl-@: the PC gives it as an extended key
    } else if (ch == 0x7F) {
        emit(out, plain('\b'));  // the terminal's Backspace
    } else if (ch < 0x20) {
        emit(out, {static_cast<std::uint8_t>(ch), 0});  // Enter, Tab, Ctrl+letter, Ctrl-C, ESC
    } else if (const int code = cp437_from_unicode(ch); code >= 0) {
        emit(out, {static_cast<std::uint8_t>(code), 0});
    }
}

// The key of a complete CSI (csi) or SS3 sequence, or none.
KeyPress sequence_key(bool csi, std::string_view params, char final_byte) {
    if (!params.empty() && params[0] >= 0x3C) return none;  // private: reports, not keys
    // A modifier parameter ("1;5") means Ctrl, Alt or Shift with the key;
    // only the plain and the shifted forms give the plain key's code.
    const std::string_view number = params.substr(0, params.find(';'));
    if (number.size() != params.size()) {
        const std::string_view modifier = params.substr(number.size() + 1);
        if (modifier != "1" && modifier != "2") return none;
    }
    if (csi && final_byte == '~') {
        const auto* k = lookup(tilde_keys, number);
        return k ? ext(k->second) : none;
    }
    if (!number.empty() && number != "1") return none;
    if (!csi && params.empty()) {
        if (final_byte == 'M') return plain('\r');  // keypad Enter
        if (final_byte >= 'j' && final_byte <= 'y')
            return plain(
                static_cast<char>(final_byte - 0x40));  // application keypad: * + , - . / 0-9
    }
    const auto* k = lookup(final_byte_keys, final_byte);
    return k ? ext(k->second) : none;
}

// The length of the UTF-8 sequence a lead byte starts, or 0 for a byte that
// starts none.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::span<const KeyCapability> key_capabilities() { return capabilities; }

std::uint8_t alt_scan_code(char32_t ch) {
    if (ch >= 'a' && ch <= 'z') return letter_scan_codes[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return letter_scan_codes[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(0x78 + (ch - '1'));
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    return 0;
}

InputDecoder::InputDecoder(const std::vector<std::pair<std::string, std::string>>& key_strings,
                           bool utf8)
    : utf8_(utf8) {
    for (const auto& entry : key_strings) {
        const std::string& bytes = entry.second;
        const auto* cap =
            std::find_if(std::begin(capabilities), std::end(capabilities),
                         [&](const KeyCapability& c) { return entry.first == c.name; });
        if (cap != std::end(capabilities) && bytes.size() > 1 && bytes[0] == esc)
            table_.push_back({bytes, cap->key});
    }
}

void InputDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
    held_.append(bytes);
    run(out, false);
}

void InputDecoder::expire(std::vector<KeyEvent>& out) { run(out, true); }

void InputDecoder::run(std::vector<KeyEvent>& out, bool final) {
    std::size_t pos = 0;
    while (pos < held_.size()) {
        std::size_t n;
        if (in_string_)
            n = string_body(pos, final, out);
        else if (held_[pos] == esc)
            n = escape(pos, final, out);
        else
            n = character(pos, final, out);
        if (n == more) break;
        pos += n;
    }
    held_.erase(0, pos);
    if (final) held_.clear();
}

std::size_t InputDecoder::escape(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    const std::string_view rest = std::string_view(held_).substr(pos);
    // The terminal's own key strings first: the longest that matches, unless
    // a longer one may still be coming.
    const Entry* match = nullptr;
    bool longer = false;
    for (const Entry& e : table_) {
        if (rest.starts_with(e.bytes)) {
            if (!match || e.bytes.size() > match->bytes.size()) match = &e;
        } else if (std::string_view(e.bytes).starts_with(rest)) {
            longer = true;
        }
    }
    if (longer && !final) return more;
    if (match) {
        emit(out, match->key);
        return match->bytes.size();
    }
    if (rest.size() == 1) {
        if (!final) return more;
        emit(out, plain(esc));  // a lone ESC
        return 1;
    }
    const char c = rest[1];
    switch (c) {
    case '[': return control_sequence(pos, final, out);
    case 'O': return control_sequence(pos, final, out);
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC
    case '^':  // PM
    case 'X':  // SOS
        in_string_ = true;
        return 2;
    case esc: {
        // ESC ESC [ ... and ESC ESC O x: Alt with a function key, not a DOS
        // key, taken whole. Otherwise the first ESC is the ESC key.
        if (rest.size() == 2 && !final) return more;
        if (rest.size() > 2 && (rest[2] == '[' || rest[2] == 'O')) {
            std::vector<KeyEvent> dropped;
            const std::size_t n = escape(pos + 1, final, dropped);
            return n == more ? more : 1 + n;
        }
        emit(out, plain(esc));
        return 1;
    }
    default: break;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
        emit(out, ext(alt_scan_code(static_cast<char32_t>(b))));  // Alt+key, or dropped
        return 2;
    }
    // Alt with a character beyond ASCII: no DOS key; the character is taken
    // with it.
    const std::size_t len = utf8_ ? std::max<std::size_t>(1, utf8_length(b)) : 1;
    if (rest.size() < 1 + len) return final ? rest.size() : more;
    return 1 + len;
}

std::size_t InputDecoder::control_sequence(std::size_t pos, bool final,
                                           std::vector<KeyEvent>& out) {
    // ESC [ or ESC O, then parameter bytes, intermediate bytes and a final
    // byte.
    const bool csi = held_[pos + 1] == '[';
    std::size_t i = pos + 2;
    std::string params;
    bool overlong = false;
    while (i < held_.size() && held_[i] >= 0x30 && held_[i] <= 0x3F) {
        if (params.size() < max_parameters)
            params.push_back(held_[i]);
        else
            overlong = true;
        ++i;
    }
    const std::size_t intermediates = i;
    while (i < held_.size() && held_[i] >= 0x20 && held_[i] <= 0x2F) ++i;
    if (i == held_.size()) return final ? i - pos : more;
    const char b = held_[i];
    if (b < 0x40 || b > 0x7E) return i - pos;  // broken off: the byte is a key of its own
    if (csi && b == 'M' && params.empty() && intermediates == i) {
        // The X10 mouse report: three raw bytes follow.
        if (held_.size() < i + 4) return final ? held_.size() - pos : more;
        return i + 4 - pos;
    }
    if (!overlong && intermediates == i) emit(out, sequence_key(csi, params, b));
    return i + 1 - pos;
}

std::size_t InputDecoder::string_body(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    // Up to BEL or ST (ESC \). CAN and SUB cancel the string; ESC with
    // anything else ends it and starts a sequence of its own.
    for (std::size_t i = pos; i < held_.size(); ++i) {
        const char b = held_[i];
        if (b == 0x07 || b == 0x18 || b == 0x1A) {
            in_string_ = false;
            return i + 1 - pos;
        }
        if (b == esc) {
            if (i + 1 == held_.size()) {
                if (!final) return i == pos ? more : i - pos;
                // Nothing after it: the user's ESC key, which also gets
                // them out of a string that never ended.
                in_string_ = false;
                emit(out, plain(esc));
                return i + 1 - pos;
            }
            in_string_ = false;
            return held_[i + 1] == '\\' ? i + 2 - pos : i - pos;
        }
        if (!utf8_ && static_cast<unsigned char>(b) == 0x9C) {  // the 8-bit ST
            in_string_ = false;
            return i + 1 - pos;
        }
    }
    return held_.size() - pos;
}

std::size_t InputDecoder::character(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    const auto lead = static_cast<unsigned char>(held_[pos]);
    if (lead < 0x80) {
        ground_char(lead, out);
        return 1;
    }
    const std::size_t left = held_.size() - pos;
    char32_t ch = 0;
    std::size_t len = 0;
    if (utf8_) {
        len = utf8_length(lead);
        if (len == 0) return 1;  // not a lead byte: dropped
        for (std::size_t k = 1; k < len && k < left; ++k)
            if ((static_cast<unsigned char>(held_[pos + k]) & 0xC0) != 0x80) return 1;
        if (left < len) return final ? left : more;
        ch = lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            ch = ch << 6 | (static_cast<unsigned char>(held_[pos + k]) & 0x3F);
        const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ch < least[len] || ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000)) return len;
    } else {
        std::mbstate_t state{};
        wchar_t wc = 0;
        const std::size_t r = std::mbrtowc(&wc, held_.data() + pos, left, &state);
        if (r == static_cast<std::size_t>(-2)) return final ? left : more;
        if (r == static_cast<std::size_t>(-1) || r == 0) return 1;  // no character of the locale
        ch = static_cast<char32_t>(wc);
        len = r;
    }
    if (ch >= 0x80 && ch < 0xA0) {
        // The 8-bit forms of the introducers, read as their ESC forms.
        switch (ch) {
        case 0x9B: held_.replace(pos, len, "\x1b["); return 0;
        case 0x8F: held_.replace(pos, len, "\x1bO"); return 0;
        case 0x9D:
        case 0x90:
        case 0x9F:
        case 0x9E:
        case 0x98: in_string_ = true; return len;
        default: return len;
        }
    }
    ground_char(ch, out);
    return len;
}

}  // namespace host::term
