// SPDX-License-Identifier: MIT
// vterm_screen.h - a terminal inside the process for the renderer's harness:
// bytes go into libvterm, cells come back as what a viewer would see.
// Replies the terminal sends (to a device attribute query, say) are dropped.
#pragma once

#include <string_view>

struct VTerm;
struct VTermScreen;

namespace fuzz {

// A colour as the terminal holds it.
struct SeenColour {
    enum class Kind { terminal_default, indexed, rgb } kind = Kind::terminal_default;
    int value = -1;  // indexed: 0-255; rgb: 0xRRGGBB
    bool operator==(const SeenColour&) const = default;
};

// One cell: its first code point (a blank for a cell never written), its
// colours and the attributes a renderer sets.
struct SeenCell {
    char32_t ch = U' ';
    SeenColour fg, bg;
    bool bold = false, underline = false, blink = false, reverse = false;
};

class VtermScreen {
public:
    VtermScreen(int cols, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    // Cell (col, row), both from 0.
    SeenCell cell(int col, int row) const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

}  // namespace fuzz
