// SPDX-License-Identifier: MIT
// caps.h - what the terminal description says: the strings and flags the
// renderer, the input decoder and the restore need, read once through the
// terminfo library and kept as plain values, so that the pieces that use
// them can be tested against any description in-process.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::term {

struct TermCaps {
    // Cursor movement.
    std::string cup, home, cr, hpa, vpa;
    std::string cuf, cub, cuu, cud;      // by a count
    std::string cuf1, cub1, cuu1, cud1;  // by one
    // Screen and modes.
    std::string clear, sgr0, civis, cnorm, smcup, rmcup, smkx, rmkx, bel;
    // The line-drawing set.
    std::string enacs, smacs, rmacs, acsc;
    // Writing the bottom-right cell: insert a character, or insert mode.
    std::string ich, ich1, smir, rmir;
    std::string ss;     // the cursor shape (DECSCUSR), a user capability
    bool am = false;    // writing the last column wraps
    bool xenl = false;  // ... only at the next character
    int colours = 0;
    int cols = 0, rows = 0;  // the description's own size, when the tty gives none
    // Key strings by capability name ("kcuu1"), those that start with ESC.
    std::vector<std::pair<std::string, std::string>> keys;
};

// Reads the description of term (null: $TERM), its padding dropped. False
// with a message naming the type (quoted) when there is none, or when it
// cannot address the cursor (no cup: "dumb").
[[nodiscard]] bool load_caps(const char* term, TermCaps& caps, std::string& error);

// A parametrised capability with its arguments filled in.
std::string expand(const std::string& cap, int p1, int p2 = 0);

}  // namespace host::term
