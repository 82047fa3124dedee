// SPDX-License-Identifier: MIT
// decoder.h - bytes from the terminal to keys of the PC keyboard: the ASCII
// code and scan code DOS console input delivers, with nothing in between.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::term {

// One key of the PC keyboard: ascii 0 is an extended key, told by its scan
// code. Plain keys carry scan code 0: DOS does not look at it.
struct KeyPress {
    std::uint8_t ascii = 0, scan = 0;
    constexpr bool operator==(const KeyPress&) const = default;
};

struct KeyEvent {
    enum class Kind { key, suspend } kind = Kind::key;  // suspend: Ctrl-Z
    KeyPress key;
    constexpr bool operator==(const KeyEvent&) const = default;
};

// A terminfo key capability and the key it stands for (scan 0 and ascii 0:
// a key DOS would not deliver, whose sequence is still taken whole).
struct KeyCapability {
    const char* name;
    KeyPress key;
};
std::span<const KeyCapability> key_capabilities();

// Alt and a character typed with it: the scan code of the key, or 0.
std::uint8_t alt_scan_code(char32_t ch);

// The decoder. Sequences come from the terminal's description (terminfo key
// strings: capability name and bytes) and from the VT and xterm forms that
// terminals send whatever their description says (both cursor key modes,
// CSI n ~, modifier parameters). Mouse and focus reports, unknown sequences
// and the strings of OSC, DCS, APC, PM and SOS are taken whole and dropped;
// so are bytes that are not a character of the locale.
class InputDecoder {
public:
    // utf8: the locale's character set is UTF-8; otherwise bytes from 80h
    // are read through the C library's multibyte conversion.
    InputDecoder(const std::vector<std::pair<std::string, std::string>>& key_strings, bool utf8);

    // Decodes what it can of bytes (and of what an earlier call left).
    void feed(std::string_view bytes, std::vector<KeyEvent>& out);
    // Bytes are held that may be the start of a sequence: the caller gives
    // the rest up to the escape time, then calls expire().
    bool waiting() const { return !held_.empty(); }
    // Nothing more came: a held ESC is the ESC key, a sequence cut short
    // is dropped.
    void expire(std::vector<KeyEvent>& out);

private:
    void run(std::vector<KeyEvent>& out, bool final);
    // Each returns the bytes taken from held_ at pos, or 0 for "need more".
    std::size_t escape(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    std::size_t control_sequence(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    std::size_t character(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    std::size_t string_body(std::size_t pos, bool final, std::vector<KeyEvent>& out);

    struct Entry {
        std::string bytes;
        KeyPress key;
    };
    std::vector<Entry> table_;
    bool utf8_;
    bool in_string_ = false;  // inside an OSC, DCS, APC, PM or SOS string
    std::string held_;
};

}  // namespace host::term
