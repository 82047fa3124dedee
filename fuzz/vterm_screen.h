// SPDX-License-Identifier: MIT
// vterm_screen.h - a terminal inside the process for the renderer's harness:
// bytes go into libvterm, cells and the cursor come back as a viewer would
// see them. Replies the terminal sends (to a device attribute query, say)
// are dropped.
#pragma once

#include <string_view>
#include <utility>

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

enum class CursorShape { block, underline, other };

class VtermScreen {
public:
    VtermScreen(int cols, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int cols, int rows);
    // Cell (col, row), both from 0.
    SeenCell cell(int col, int row) const;
    std::pair<int, int> cursor() const;  // column, row
    bool cursor_visible() const { return cursor_visible_; }
    CursorShape cursor_shape() const { return cursor_shape_; }
    int scrolled() const { return scrolled_; }  // lines pushed off the top

private:
    static int settermprop(int prop, void* value, void* user);
    static int pushline(int cols, const void* cells, void* user);

    VTerm* vt_;
    VTermScreen* screen_;
    bool cursor_visible_ = true;
    CursorShape cursor_shape_ = CursorShape::block;
    int scrolled_ = 0;
};

}  // namespace fuzz
