// SPDX-License-Identifier: MIT
#include "vterm_screen.h"

#include <vterm.h>

namespace fuzz {

namespace {

// The default test comes first: libvterm keeps its default flags beside the indexed or RGB type,
// so a default colour also carries a concrete value and would otherwise be reported as that.
SeenColour seen(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {SeenColour::Kind::indexed, c.indexed.idx};
    // Red 0x12, green 0x34 and blue 0x56 pack to 0x123456.
    return {SeenColour::Kind::rgb, c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue};
}

}  // namespace

int VtermScreen::settermprop(int prop, void* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    const auto* v = static_cast<const VTermValue*>(value);
    // VTermValue is a union, so prop must be matched before a member is read: boolean for
    // visibility, number for the shape.
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = v->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE)
        self->cursor_shape_ = v->number == VTERM_PROP_CURSORSHAPE_BLOCK ? CursorShape::block
                              : v->number == VTERM_PROP_CURSORSHAPE_UNDERLINE
                                  ? CursorShape::underline
                                  : CursorShape::other;
    return 1;
}

int VtermScreen::pushline(int, const void*, void* user) {
    ++static_cast<VtermScreen*>(user)->scrolled_;
    return 1;
}

// libvterm takes rows before columns, the reverse of this class's order.
VtermScreen::VtermScreen(int cols, int rows) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(
        vt_, [](const char*, size_t, void*) {}, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps a pointer to this table, so it has to outlive every screen; the user pointer
    // tells the instances apart.
    static const VTermScreenCallbacks screen_callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            return settermprop(prop, value, user);
        };
        c.sb_pushline = [](int n, const VTermScreenCell* cells, void* user) {
            return pushline(n, cells, user);
        };
        return c;
    }();
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    // The reset comes after the callbacks are set, so that the cursor properties it sets reach
    // settermprop.
    vterm_screen_reset(screen_, 1);
}

// Frees the screen layer too, so screen_ needs no call of its own.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int cols, int rows) { vterm_set_size(vt_, rows, cols); }

SeenCell VtermScreen::cell(int col, int row) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    SeenCell s;
    // The right half of a wide character holds -1 in libvterm and comes out as 0xFFFFFFFF.
    s.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    s.fg = seen(c.fg, true);
    s.bg = seen(c.bg, false);
    s.bold = c.attrs.bold != 0;
    s.underline = c.attrs.underline != 0;
    s.blink = c.attrs.blink != 0;
    s.reverse = c.attrs.reverse != 0;
    return s;
}

std::pair<int, int> VtermScreen::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.col, p.row};
}

}  // namespace fuzz
