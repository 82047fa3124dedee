// SPDX-License-Identifier: MIT
// Terminal keys as DOS console input delivers them: plain keys as their
// byte, extended keys as 0 and the PC scan code.
#include <algorithm>
#include <utility>

#include "host/terminal/terminal.h"

namespace host::term {

namespace {

constexpr char esc = 0x1B;

// ncurses key names and the scan codes the PC keyboard BIOS gives for the
// key. Shifted cursor keys give the plain key's code, as on the PC. The
// function key numbers follow xterm's terminfo: F13-F24 are Shift+F1-F12,
// F25-F36 Ctrl+F1-F12, F49-F60 Alt+F1-F12. Keys only the enhanced keyboard
// call knows (F11, F12, Ctrl+Up, Alt+cursor keys) are not listed: the plain
// call behind DOS console input drops them.
// clang-format off
constexpr std::pair<std::string_view, std::uint8_t> key_scan_codes[] = {
    {"KEY_UP", 0x48},     {"KEY_SR", 0x48},          {"kUP", 0x48},
    {"KEY_DOWN", 0x50},   {"KEY_SF", 0x50},          {"kDN", 0x50},
    {"KEY_LEFT", 0x4B},   {"KEY_SLEFT", 0x4B},
    {"KEY_RIGHT", 0x4D},  {"KEY_SRIGHT", 0x4D},
    {"KEY_HOME", 0x47},   {"KEY_SHOME", 0x47},       {"KEY_A1", 0x47},  {"KEY_FIND", 0x47},
    {"KEY_END", 0x4F},    {"KEY_SEND", 0x4F},        {"KEY_C1", 0x4F},  {"KEY_SELECT", 0x4F},
    {"KEY_PPAGE", 0x49},  {"KEY_SPREVIOUS", 0x49},   {"KEY_A3", 0x49},
    {"KEY_NPAGE", 0x51},  {"KEY_SNEXT", 0x51},       {"KEY_C3", 0x51},
    {"KEY_IC", 0x52},     {"KEY_SIC", 0x52},
    {"KEY_DC", 0x53},     {"KEY_SDC", 0x53},
    {"KEY_BTAB", 0x0F},                              // Shift+Tab
    {"kLFT5", 0x73},      {"kRIT5", 0x74},           // Ctrl+Left, Ctrl+Right
    {"kHOM5", 0x77},      {"kEND5", 0x75},           // Ctrl+Home, Ctrl+End
    {"kPRV5", 0x84},      {"kNXT5", 0x76},           // Ctrl+PgUp, Ctrl+PgDn
    {"KEY_F(1)", 0x3B},   {"KEY_F(2)", 0x3C},        {"KEY_F(3)", 0x3D},  {"KEY_F(4)", 0x3E},
    {"KEY_F(5)", 0x3F},   {"KEY_F(6)", 0x40},        {"KEY_F(7)", 0x41},  {"KEY_F(8)", 0x42},
    {"KEY_F(9)", 0x43},   {"KEY_F(10)", 0x44},
    {"KEY_F(13)", 0x54},  {"KEY_F(14)", 0x55},       {"KEY_F(15)", 0x56}, {"KEY_F(16)", 0x57},
    {"KEY_F(17)", 0x58},  {"KEY_F(18)", 0x59},       {"KEY_F(19)", 0x5A}, {"KEY_F(20)", 0x5B},
    {"KEY_F(21)", 0x5C},  {"KEY_F(22)", 0x5D},
    {"KEY_F(25)", 0x5E},  {"KEY_F(26)", 0x5F},       {"KEY_F(27)", 0x60}, {"KEY_F(28)", 0x61},
    {"KEY_F(29)", 0x62},  {"KEY_F(30)", 0x63},       {"KEY_F(31)", 0x64}, {"KEY_F(32)", 0x65},
    {"KEY_F(33)", 0x66},  {"KEY_F(34)", 0x67},
    {"KEY_F(49)", 0x68},  {"KEY_F(50)", 0x69},       {"KEY_F(51)", 0x6A}, {"KEY_F(52)", 0x6B},
    {"KEY_F(53)", 0x6C},  {"KEY_F(54)", 0x6D},       {"KEY_F(55)", 0x6E}, {"KEY_F(56)", 0x6F},
    {"KEY_F(57)", 0x70},  {"KEY_F(58)", 0x71},
};
// clang-format on

// The scan codes of the letter keys, a to z, for Alt+letter.
// clang-format off
constexpr std::uint8_t letter_scan_codes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// clang-format on

// Cursor and editing keys in the form terminfo does not describe: xterm
// sends CSI A in normal cursor mode and SS3 A in application mode, and a
// terminal description names only one of them. Final byte of CSI or SS3
// (with at most a modifier parameter) and the ncurses name it stands for.
// clang-format off
constexpr std::pair<char, std::string_view> final_byte_keys[] = {
    {'A', "KEY_UP"},   {'B', "KEY_DOWN"}, {'C', "KEY_RIGHT"}, {'D', "KEY_LEFT"},
    {'H', "KEY_HOME"}, {'F', "KEY_END"},  {'P', "KEY_F(1)"},  {'Q', "KEY_F(2)"},
    {'R', "KEY_F(3)"}, {'S', "KEY_F(4)"}, {'Z', "KEY_BTAB"},
};
// clang-format on

// CSI n ~ keys of the VT220 and xterm.
// clang-format off
constexpr std::pair<std::string_view, std::string_view> tilde_keys[] = {
    {"1", "KEY_HOME"},  {"2", "KEY_IC"},     {"3", "KEY_DC"},     {"4", "KEY_END"},
    {"5", "KEY_PPAGE"}, {"6", "KEY_NPAGE"},  {"7", "KEY_HOME"},   {"8", "KEY_END"},
    {"11", "KEY_F(1)"}, {"12", "KEY_F(2)"},  {"13", "KEY_F(3)"},  {"14", "KEY_F(4)"},
    {"15", "KEY_F(5)"}, {"17", "KEY_F(6)"},  {"18", "KEY_F(7)"},  {"19", "KEY_F(8)"},
    {"20", "KEY_F(9)"}, {"21", "KEY_F(10)"},
};
// clang-format on

constexpr std::size_t max_sequence = 32;

template <typename Table, typename Key>
auto lookup(const Table& table, const Key& key) -> decltype(&table[0]) {
    const auto* it = std::find_if(std::begin(table), std::end(table),
                                  [&](const auto& p) { return p.first == key; });
    return it == std::end(table) ? nullptr : it;
}

}  // namespace

std::uint8_t scan_code_of_key(std::string_view name) {
    const auto* p = lookup(key_scan_codes, name);
    return p ? p->second : 0;
}

int key_byte_of(std::string_view name) {
    if (name == "KEY_ENTER") return 0x0D;
    if (name == "KEY_BACKSPACE") return 0x08;
    return -1;
}

std::uint8_t alt_scan_code(char32_t ch) {
    if (ch >= 'a' && ch <= 'z') return letter_scan_codes[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return letter_scan_codes[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(0x78 + (ch - '1'));
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    return 0;
}

void KeyDecoder::emit(std::string bytes) {
    out_.push_back({KeyAction::Kind::bytes, std::move(bytes)});
}

void KeyDecoder::emit_scan(std::uint8_t scan) {
    if (scan != 0) emit(std::string{'\0', static_cast<char>(scan)});
}

std::vector<KeyAction> KeyDecoder::take() { return std::exchange(out_, {}); }

void KeyDecoder::ground_char(char32_t ch) {
    if (ch == static_cast<char32_t>(esc)) {
        state_ = State::escape;
    } else if (ch == 0x9B) {  // the 8-bit CSI
        state_ = State::csi;
        params_.clear();
        overlong_ = false;
    } else if (ch == 0x1A) {  // Ctrl-Z: the terminal user's suspend
        out_.push_back({KeyAction::Kind::suspend, {}});
    } else if (ch == 0x00) {  // Ctrl-@: the PC gives it as an extended key
        emit_scan(0x03);
    } else if (ch == 0x7F) {  // the terminal's Backspace
        emit("\b");
    } else if (ch < 0x20) {  // Enter (0Dh with nonl), Tab, Ctrl+letter, Ctrl-C
        emit(std::string(1, static_cast<char>(ch)));
    } else if (const int code = cp437_from_unicode(ch); code >= 0) {
        emit(std::string(1, static_cast<char>(code)));
    }
}

void KeyDecoder::on_char(char32_t ch) {
    switch (state_) {
    case State::ground: ground_char(ch); return;
    case State::escape:
        if (ch == '[') {
            state_ = State::csi;
            params_.clear();
            overlong_ = false;
        } else if (ch == 'O') {
            state_ = State::ss3;
        } else if (ch == static_cast<char32_t>(esc)) {
            emit(std::string(1, esc));  // the first was a lone ESC
        } else {
            emit_scan(alt_scan_code(ch));  // Alt+key, or dropped
            state_ = State::ground;
        }
        return;
    case State::csi:
        if (ch >= 0x20 && ch <= 0x3F) {
            // An overlong sequence is still consumed to its end, but is no
            // key of ours.
            if (params_.size() < max_sequence)
                params_.push_back(static_cast<char>(ch));
            else
                overlong_ = true;
        } else if (ch >= 0x40 && ch <= 0x7E) {
            state_ = State::ground;
            if (!overlong_) finish_csi(static_cast<char>(ch));
        } else {
            // Not part of any sequence: the sequence was broken off, and
            // this is a key of its own.
            state_ = State::ground;
            ground_char(ch);
        }
        return;
    case State::ss3:
        state_ = State::ground;
        if (ch == 'M') {
            emit("\r");  // keypad Enter
        } else if (ch >= 'j' && ch <= 'y') {
            emit(std::string(1,
                             static_cast<char>(ch - 0x40)));  // application keypad: * + , - . / 0-9
        } else if (const auto* k = lookup(final_byte_keys, static_cast<char>(ch < 0x80 ? ch : 0))) {
            emit_scan(scan_code_of_key(k->second));
        }
        return;
    case State::skip:
        if (--skip_ <= 0) state_ = State::ground;
        return;
    case State::mouse:
        // The SGR report goes on to its final M or m; the X10 report is
        // three raw bytes.
        if (ch >= '0' && ch <= '9') {
            state_ = State::csi;
            overlong_ = false;
            params_.assign(1, '<');
            params_.push_back(static_cast<char>(ch));
        } else {
            state_ = State::skip;
            skip_ = 2;
        }
        return;
    }
}

void KeyDecoder::finish_csi(char final_byte) {
    if (params_.empty() && final_byte == 'M') {  // X10 mouse report: three bytes follow
        state_ = State::skip;
        skip_ = 3;
        return;
    }
    // A modifier parameter ("1;5") means Ctrl, Alt or Shift with the key;
    // only the plain and the shifted forms give the plain key's code.
    std::string_view params = params_;
    std::string_view number = params.substr(0, params.find(';'));
    const bool modified = number.size() != params.size();
    const std::string_view modifier = modified ? params.substr(number.size() + 1) : "";
    if (modified && modifier != "1" && modifier != "2") return;
    if (final_byte == '~') {
        if (const auto* k = lookup(tilde_keys, number)) emit_scan(scan_code_of_key(k->second));
        return;
    }
    if (number.empty() || number == "1")
        if (const auto* k = lookup(final_byte_keys, final_byte))
            emit_scan(scan_code_of_key(k->second));
}

void KeyDecoder::on_key(std::string_view name) {
    const State was = state_;
    state_ = State::ground;
    if (name == "KEY_MOUSE") {  // the rest of the report is still to come
        state_ = State::mouse;
        return;
    }
    if (was == State::escape) return;  // Alt with a function key: not a DOS key
    if (const int byte = key_byte_of(name); byte >= 0)
        emit(std::string(1, static_cast<char>(byte)));
    else
        emit_scan(scan_code_of_key(name));
}

void KeyDecoder::on_quiet() {
    if (state_ == State::escape) emit(std::string(1, esc));
    state_ = State::ground;
}

}  // namespace host::term
