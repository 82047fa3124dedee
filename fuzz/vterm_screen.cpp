// SPDX-License-Identifier: MIT
#include "vterm_screen.h"

#include <vterm.h>

namespace fuzz {

namespace {

SeenColour seen(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {SeenColour::Kind::indexed, c.indexed.idx};
    return {SeenColour::Kind::rgb, c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue};
}

}  // namespace

VtermScreen::VtermScreen(int cols, int rows) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(
        vt_, [](const char*, size_t, void*) {}, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

SeenCell VtermScreen::cell(int col, int row) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    SeenCell s;
    s.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    s.fg = seen(c.fg, true);
    s.bg = seen(c.bg, false);
    s.bold = c.attrs.bold != 0;
    s.underline = c.attrs.underline != 0;
    s.blink = c.attrs.blink != 0;
    s.reverse = c.attrs.reverse != 0;
    return s;
}

}  // namespace fuzz
