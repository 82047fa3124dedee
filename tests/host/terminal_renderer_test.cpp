// SPDX-License-Identifier: MIT
// The renderer's bytes fed into a terminal emulator (libvterm) in-process:
// what the emulator then shows, and what the bytes cost.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>

#include "host/terminal/caps.h"
#include "host/terminal/frame.h"
#include "host/terminal/renderer.h"
#include "host/terminal/terminal.h"

namespace {

using namespace host::term;

const TermCaps& xterm() {
    static const TermCaps caps = [] {
        TermCaps c;
        std::string error;
        EXPECT_TRUE(load_caps("xterm-256color", c, error)) << error;
        return c;
    }();
    return caps;
}

// The description as the renderer takes it: padding, which only tputs()
// understands, never in a string; a type that cannot place the cursor, or
// none, refused with its name made safe to print.
TEST(TerminalCaps, PaddingDroppedAndUselessTypesRefused) {
    TermCaps caps;
    std::string error;
    ASSERT_TRUE(load_caps("vt100", caps, error)) << error;
    for (const std::string* s : {&caps.cup, &caps.clear, &caps.sgr0, &caps.cuf1, &caps.cud1}) {
        EXPECT_EQ(s->find("$<"), std::string::npos) << *s;
        EXPECT_FALSE(s->empty());
    }
    EXPECT_EQ(expand(caps.cup, 4, 9), "\x1b[5;10H");
    struct Case {
        const char* term;
        const char* error;
    };
    const Case refused[] = {
        {"dumb", "cannot use the terminal type 'dumb': it cannot move the cursor"},
        {"no-such-terminal", "cannot use the terminal type 'no-such-terminal'"},
        {"x\x1b[2J", "cannot use the terminal type 'x\\x1B[2J'"},
        {"", "the terminal type is not set (TERM)"},
    };
    for (const Case& c : refused) {
        error.clear();
        EXPECT_FALSE(load_caps(c.term, caps, error)) << c.term;
        EXPECT_EQ(error, c.error);
    }
    // A name of any length is shown by its start, cut between characters.
    std::string accented = "x";
    for (int i = 0; i < 40; ++i) accented += "\u00e9";
    const std::string cut_after_31 = "x" + accented.substr(1, 62);
    const struct {
        std::string term, shown;
    } long_ones[] = {
        {std::string(64, 'y'), "'" + std::string(64, 'y') + "'"},
        {std::string(100'000, 'y'), "'" + std::string(64, 'y') + "'... (100000 bytes)"},
        {accented, "'" + cut_after_31 + "'... (81 bytes)"},
    };
    for (const auto& c : long_ones) {
        EXPECT_FALSE(load_caps(c.term.c_str(), caps, error));
        EXPECT_EQ(error, "cannot use the terminal type " + c.shown);
    }
}

// A terminal emulator in-process.
class Emulator {
public:
    Emulator(int cols, int rows) : cols_(cols), rows_(rows) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &Emulator::settermprop;
        callbacks_.sb_pushline = &Emulator::pushline;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int cols, int rows) {
        cols_ = cols;
        rows_ = rows;
        vterm_set_size(vt_, rows, cols);
    }
    VTermScreenCell cell(int col, int row) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    std::string text(int col, int row, int length) const {
        std::string s;
        for (int c = col; c < col + length; ++c) {
            const std::uint32_t ch = cell(c, row).chars[0];
            append_utf8(s, ch == 0 ? U' ' : ch);
        }
        return s;
    }
    int fg_index(int col, int row) const { return index(cell(col, row).fg); }
    int bg_index(int col, int row) const { return index(cell(col, row).bg); }
    Rgb fg_rgb(int col, int row) const { return rgb(cell(col, row).fg); }
    Rgb bg_rgb(int col, int row) const { return rgb(cell(col, row).bg); }
    VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; }
    int scrolled() const { return scrolled_; }

private:
    static int index(const VTermColor& c) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -2;
    }
    static Rgb rgb(const VTermColor& c) {
        return VTERM_COLOR_IS_RGB(&c) ? Rgb{c.rgb.red, c.rgb.green, c.rgb.blue} : Rgb{1, 2, 3};
    }
    static void append_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<Emulator*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean;
        if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = val->number;
        return 1;
    }
    static int pushline(int, const VTermScreenCell*, void* user) {
        ++static_cast<Emulator*>(user)->scrolled_;
        return 1;
    }

    int cols_, rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool cursor_visible_ = true;
    int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    int scrolled_ = 0;
};

// An 80x25 colour text screen, every cell a blank in attr.
Frame blank_frame(std::uint8_t attr = 0x07) {
    Frame f;
    f.page.resize(2 * 80 * 25);
    for (std::size_t i = 0; i < f.page.size(); i += 2) {
        f.page[i] = ' ';
        f.page[i + 1] = attr;
    }
    f.cursor = CursorLook::hidden;
    return f;
}

void put_text(Frame& f, int col, int row, std::string_view text, std::uint8_t attr) {
    for (char c : text) {
        const std::size_t i =
            2 * (static_cast<std::size_t>(row) * 80 + static_cast<std::size_t>(col++));
        f.page[i] = static_cast<std::uint8_t>(c);
        f.page[i + 1] = attr;
    }
}

std::string render(Renderer& r, const Frame& f) {
    std::string out;
    r.draw(f, out);
    return out;
}

// The number of SGR sequences in bytes.
int sgr_count(const std::string& bytes) {
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    return static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), sgr),
                                          std::sregex_iterator()));
}

int x256(int pc) { return nearest_xterm256(vga_palette[static_cast<std::size_t>(pc)]); }

// Every cell of the emulator as the frame's text and colours (at 256
// colours): the frame's rows from top on, its first shown cell at the
// emulator's col, row.
void expect_shows(const Emulator& e, const Frame& f, int at_col = 0, int at_row = 0, int top = 0) {
    int wrong = 0;
    for (int row = top; row < f.rows; ++row)
        for (int col = 0; col < f.cols; ++col) {
            const std::size_t i =
                2 * (static_cast<std::size_t>(row) * 80 + static_cast<std::size_t>(col));
            const std::uint8_t ch = f.page[i], attr = f.page[i + 1];
            const int ec = col + at_col, er = row - top + at_row;
            const std::uint32_t shown = e.cell(ec, er).chars[0];
            // A foreground the same as the background shows a blank.
            const char32_t glyph = (attr & 15) == (attr >> 4 & 7) ? U' ' : cp437_glyph(ch);
            const bool ok = (shown == 0 ? U' ' : shown) == glyph &&
                            e.fg_index(ec, er) == x256(attr & 15) &&
                            e.bg_index(ec, er) == x256(attr >> 4 & 7);
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << "cell " << ec << "," << er << " shows U+" << std::hex << shown
                              << " fg " << std::dec << e.fg_index(ec, er) << " bg "
                              << e.bg_index(ec, er) << ", the frame has " << int{ch} << " in "
                              << std::hex << int{attr} << " at " << std::dec << col << "," << row;
        }
}

// Every emulator cell outside the screen (cols x rows from col, row) is a
// black blank.
void expect_black_border(const Emulator& e, int cols, int rows, int col, int row, int width,
                         int height) {
    int wrong = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (c >= col && c < col + width && r >= row && r < row + height) continue;
            const std::uint32_t shown = e.cell(c, r).chars[0];
            const bool ok = (shown == 0 || shown == U' ') && e.bg_index(c, r) == x256(0);
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << "border cell " << c << "," << r << " shows U+" << std::hex << shown
                              << " on " << std::dec << e.bg_index(c, r);
        }
}

// A frame whose every row differs from the others.
Frame striped_frame() {
    Frame f = blank_frame(0x17);
    for (int row = 0; row < 25; ++row)
        put_text(f, row, row, "row " + std::to_string(row),
                 static_cast<std::uint8_t>(0x10 + row % 7 + 1));
    return f;
}

TEST(Renderer, EveryColourDepthInOnePath) {
    struct Case {
        ColourDepth depth;
        int fg, bg;  // indices, -1 none (the terminal's default)
        Rgb fg_rgb;  // direct colour only
        bool bold;
    };
    // Yellow (14) on blue (1).
    const Case cases[] = {
        {ColourDepth::xterm256, x256(14), x256(1), {}, false},
        {ColourDepth::ansi16, 11, 4, {}, false},
        {ColourDepth::ansi8, 3, 4, {}, true},  // bold brightens
        {ColourDepth::direct, -2, -2, {0xFF, 0xFF, 0x55}, false},
        {ColourDepth::none, -1, -1, {}, true},  // brightness as bold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.depth));
        Renderer r(xterm(), c.depth, true);
        Frame f = blank_frame(0x1E);
        put_text(f, 10, 3, "PRINTER", 0x1E);
        Emulator e(80, 25);
        const std::string bytes = render(r, f);
        e.feed(bytes);
        EXPECT_EQ(e.text(10, 3, 7), "PRINTER");
        EXPECT_EQ(e.fg_index(10, 3), c.fg);
        EXPECT_EQ(e.bg_index(10, 3), c.bg);
        if (c.depth == ColourDepth::direct) {
            EXPECT_EQ(e.fg_rgb(10, 3), c.fg_rgb);
            EXPECT_EQ(e.bg_rgb(79, 24), (Rgb{0x00, 0x00, 0xAA}));
        }
        EXPECT_EQ(e.cell(10, 3).attrs.bold != 0, c.bold);
        EXPECT_EQ(e.fg_index(79, 24), c.fg) << "the whole screen";
        // One style everywhere: the sgr0 of the clear, then one SGR.
        EXPECT_EQ(sgr_count(bytes), 2) << bytes;
        EXPECT_EQ(e.scrolled(), 0);
    }
}

TEST(Renderer, MonochromeRules) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = blank_frame(0x07);
    f.monochrome = true;
    f.blink_enabled = false;
    put_text(f, 0, 0, "normal", 0x07);
    put_text(f, 0, 1, "reverse", 0x70);
    put_text(f, 0, 2, "under", 0x01);
    put_text(f, 0, 3, "hidden", 0x00);
    put_text(f, 0, 4, "bright", 0x0F);
    put_text(f, 0, 5, "brightbg", 0xF0);
    put_text(f, 0, 6, "blue", 0x16);  // no colour on the MDA: normal
    Emulator e(80, 25);
    e.feed(render(r, f));
    EXPECT_EQ(e.fg_index(0, 0), x256(7));
    EXPECT_EQ(e.bg_index(0, 0), x256(0));
    EXPECT_EQ(e.fg_index(0, 1), x256(0));
    EXPECT_EQ(e.bg_index(0, 1), x256(7));
    EXPECT_NE(e.cell(0, 2).attrs.underline, 0u);
    EXPECT_EQ(e.cell(0, 0).attrs.underline, 0u);
    EXPECT_EQ(e.text(0, 3, 6), "      ") << "invisible";
    EXPECT_EQ(e.fg_index(0, 4), x256(15));
    EXPECT_EQ(e.bg_index(0, 5), x256(15)) << "intense background of a reverse cell";
    EXPECT_EQ(e.cell(0, 5).attrs.blink, 0u);
    EXPECT_EQ(e.fg_index(0, 6), x256(7));
    EXPECT_EQ(e.bg_index(0, 6), x256(0));

    // Without colour: invisible is still a blank, reverse still reverse.
    Renderer plain(xterm(), ColourDepth::none, true);
    Emulator e2(80, 25);
    e2.feed(render(plain, f));
    EXPECT_EQ(e2.text(0, 3, 6), "      ");
    EXPECT_NE(e2.cell(0, 1).attrs.reverse, 0u);
    EXPECT_NE(e2.cell(0, 4).attrs.bold, 0u);
}

// Bit 7 blinks, or (blinking off) brightens the background: the same page
// in both states must look different.
TEST(Renderer, BlinkOnAndOff) {
    for (ColourDepth depth : {ColourDepth::xterm256, ColourDepth::direct}) {
        SCOPED_TRACE(static_cast<int>(depth));
        Renderer r(xterm(), depth, true);
        Frame f = blank_frame(0x17);
        put_text(f, 30, 9, "FLASH", 0x9F);
        Emulator e(80, 25);
        e.feed(render(r, f));
        EXPECT_NE(e.cell(30, 9).attrs.blink, 0u);
        EXPECT_EQ(e.cell(29, 9).attrs.blink, 0u);
        const Rgb blue = e.bg_rgb(30, 9);
        const int blue_index = e.bg_index(30, 9);

        f.blink_enabled = false;
        const std::string off = render(r, f);
        e.feed(off);
        EXPECT_EQ(e.cell(30, 9).attrs.blink, 0u) << "still blinking";
        if (depth == ColourDepth::direct)
            EXPECT_EQ(e.bg_rgb(30, 9), (Rgb{0x55, 0x55, 0xFF})) << "light blue background";
        else
            EXPECT_EQ(e.bg_index(30, 9), x256(9)) << "light blue background";
        EXPECT_EQ(e.text(30, 9, 5), "FLASH");
        EXPECT_EQ(e.cell(29, 9).attrs.blink, 0u);

        f.blink_enabled = true;
        e.feed(render(r, f));
        EXPECT_NE(e.cell(34, 9).attrs.blink, 0u) << "blinking again";
        EXPECT_EQ(e.bg_index(30, 9), blue_index);
        EXPECT_EQ(e.bg_rgb(30, 9), blue);
    }
}

TEST(Renderer, CursorShapeAndVisibility) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = blank_frame();
    Emulator e(80, 25);
    f.cursor = CursorLook::underline;
    f.cursor_col = 39;
    f.cursor_row = 16;
    std::string bytes = render(r, f);
    e.feed(bytes);
    EXPECT_TRUE(e.cursor_visible());
    EXPECT_EQ(e.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_EQ(e.cursor().col, 39);
    EXPECT_EQ(e.cursor().row, 16);

    f.cursor = CursorLook::block;
    bytes = render(r, f);
    e.feed(bytes);
    EXPECT_EQ(e.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    EXPECT_EQ(bytes, "\x1b[1 q") << "only the shape changed";

    f.cursor = CursorLook::half;  // no half-height cursor in a terminal: a block
    EXPECT_EQ(render(r, f), "");

    f.cursor = CursorLook::hidden;
    e.feed(render(r, f));
    EXPECT_FALSE(e.cursor_visible());

    // Without Ss in the description, no shape is ever sent.
    TermCaps no_shape = xterm();
    no_shape.ss.clear();
    Renderer r2(no_shape, ColourDepth::xterm256, true);
    f.cursor = CursorLook::underline;
    EXPECT_EQ(render(r2, f).find(" q"), std::string::npos);
}

// A larger terminal: the screen in its middle, the rest black, written as
// spaces (the clear right after the reset is the only erase: screen and
// tmux have no bce); a resize recentres it with nothing left behind.
TEST(Renderer, CentredWithABlackBorderRecentredOnResize) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = striped_frame();
    f.cursor = CursorLook::underline;
    f.cursor_col = 39;
    f.cursor_row = 16;
    struct Case {
        int cols, rows, col, row;  // the terminal, where the screen stands
    };
    const Case cases[] = {
        {120, 40, 20, 7}, {100, 30, 10, 2}, {81, 26, 0, 0}, {80, 25, 0, 0}, {121, 41, 20, 8}};
    Emulator e(80, 25);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        e.resize(c.cols, c.rows);
        r.set_size(c.cols, c.rows);
        ASSERT_TRUE(r.fits(f));
        const std::string bytes = render(r, f);
        const int scrolled = e.scrolled();  // a smaller emulator pushes rows out itself
        e.feed(bytes);
        expect_shows(e, f, c.col, c.row);
        expect_black_border(e, c.cols, c.rows, c.col, c.row, 80, 25);
        EXPECT_EQ(e.cursor().col, 39 + c.col);
        EXPECT_EQ(e.cursor().row, 16 + c.row);
        EXPECT_EQ(e.scrolled(), scrolled);
        const std::size_t clear = bytes.find(xterm().clear);
        ASSERT_NE(clear, std::string::npos);
        EXPECT_EQ(bytes.find(xterm().sgr0), clear - xterm().sgr0.size()) << "the clear in a colour";
        for (const char* erase : {"\x1b[K", "\x1b[J", "\x1b[1X"})
            EXPECT_EQ(bytes.find(erase), std::string::npos) << "the border erased";
        EXPECT_EQ(render(r, f), "") << "the border drawn again";
    }
}

// A terminal one row short: the screen without its top row, the bottom
// right cell written without scrolling, also where the terminal wraps at
// once; a cursor in the row left out is hidden.
TEST(Renderer, TwentyFourRowsShowAllButTheTopRow) {
    TermCaps wraps_at_once = xterm();
    wraps_at_once.xenl = false;
    for (const TermCaps* caps : {&xterm(), static_cast<const TermCaps*>(&wraps_at_once)}) {
        SCOPED_TRACE(caps->xenl ? "xenl" : "wraps at once");
        Renderer r(*caps, ColourDepth::xterm256, true);
        r.set_size(80, 24);
        Frame f = striped_frame();
        put_text(f, 72, 24, "12:34:56", 0x1E);
        f.cursor = CursorLook::underline;
        f.cursor_col = 39;
        f.cursor_row = 16;
        ASSERT_TRUE(r.fits(f));
        Emulator e(80, 24);
        e.feed(render(r, f));
        expect_shows(e, f, 0, 0, 1);
        EXPECT_EQ(e.text(72, 23, 8), "12:34:56");
        EXPECT_EQ(e.scrolled(), 0);
        EXPECT_EQ(e.cursor().row, 15);
        EXPECT_TRUE(e.cursor_visible());

        put_text(f, 79, 24, "7", 0x1E);  // the clock's next second
        put_text(f, 5, 0, "hidden", 0x4F);
        e.feed(render(r, f));
        expect_shows(e, f, 0, 0, 1);
        EXPECT_EQ(e.scrolled(), 0);

        f.cursor_row = 0;
        e.feed(render(r, f));
        EXPECT_FALSE(e.cursor_visible()) << "a cursor in the row left out";
    }
    Renderer r(xterm(), ColourDepth::xterm256, true);
    const Frame f = blank_frame();
    for (auto [cols, rows, fits] : {std::tuple{80, 24, true},
                                    {80, 23, false},
                                    {79, 24, false},
                                    {79, 25, false},
                                    {200, 24, true}}) {
        r.set_size(cols, rows);
        EXPECT_EQ(r.fits(f), fits) << cols << "x" << rows;
    }
}

// The border of a large terminal goes out in pieces, so that no buffer
// grows with the terminal's size; the pieces make the whole picture. A
// terminal that wraps at once gets its bottom-right border cell too.
TEST(Renderer, LargeBorderInPiecesAndItsLastCell) {
    TermCaps wraps_at_once = xterm();
    wraps_at_once.xenl = false;
    struct Case {
        const TermCaps* caps;
        int cols, rows;
    };
    for (const Case& c : {Case{&xterm(), 1000, 400}, Case{&wraps_at_once, 101, 31}}) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        Renderer r(*c.caps, ColourDepth::xterm256, true);
        Emulator e(c.cols, c.rows);
        std::size_t largest = 0, pieces = 0;
        r.set_spill([&](std::string& bytes) {
            largest = std::max(largest, bytes.size());
            ++pieces;
            e.feed(bytes);
            bytes.clear();
            return true;
        });
        r.set_size(c.cols, c.rows);
        const Frame f = striped_frame();
        std::string out;
        r.draw(f, out);
        largest = std::max(largest, out.size());
        e.feed(out);
        const int col = (c.cols - 80) / 2, row = (c.rows - 25) / 2;
        expect_shows(e, f, col, row);
        expect_black_border(e, c.cols, c.rows, col, row, 80, 25);
        EXPECT_EQ(e.scrolled(), 0);
        EXPECT_LT(largest, Renderer::spill_bytes + 2 * static_cast<std::size_t>(c.cols) + 64);
        if (c.cols == 1000) {
            EXPECT_GE(pieces, 10u);
        }
    }
}

// A border stopped by its spill (a key, a resize waiting) goes on where it
// stopped at the next draw and makes the same picture; one that a newer size
// has made moot is dropped, and that size's repaint is all that follows.
TEST(Renderer, StoppedBorderGoesOnOrIsDropped) {
    const Frame f = striped_frame();
    for (const bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "resized" : "resumed");
        Renderer r(xterm(), ColourDepth::xterm256, true);
        Emulator e(1000, 400);
        int stops = 3;
        std::size_t sent = 0;
        r.set_spill([&](std::string& bytes) {
            sent += bytes.size();
            e.feed(bytes);
            bytes.clear();
            return stops-- <= 0;
        });
        r.set_size(1000, 400);
        std::string out;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(r.draw(f, out));
            e.feed(out);
            out.clear();
        }
        const std::size_t at_stop = sent;
        if (resized) {
            r.set_size(80, 25);
            e.resize(80, 25);  // which may push rows of its own away
        }
        const int scrolled = e.scrolled();
        EXPECT_TRUE(r.draw(f, out));
        e.feed(out);
        if (resized) {
            EXPECT_EQ(sent, at_stop) << "the moot border went on";
            EXPECT_LT(out.size(), Renderer::spill_bytes);
            expect_shows(e, f);
        } else {
            expect_shows(e, f, 460, 187);
            expect_black_border(e, 1000, 400, 460, 187, 80, 25);
        }
        EXPECT_EQ(e.scrolled(), scrolled);
    }
}

// The monitor's idle second: the clock's last digit is the bottom-right
// cell of an 80x25 terminal.
TEST(Renderer, IdleClockChangeAt80x25ByteForByte) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = blank_frame(0x17);
    put_text(f, 0, 24, std::string(72, ' '), 0x1B);
    put_text(f, 72, 24, "12:34:56", 0x17);
    put_text(f, 0, 0, "top", 0x70);
    f.cursor = CursorLook::underline;
    f.cursor_col = 39;
    f.cursor_row = 16;
    Emulator e(80, 25);
    e.feed(render(r, f));
    expect_shows(e, f);

    put_text(f, 79, 24, "7", 0x17);
    const std::string second = render(r, f);
    EXPECT_EQ(second, "\x1b[25;80H7\x1b[17;40H");
    e.feed(second);
    expect_shows(e, f);
    EXPECT_EQ(e.scrolled(), 0) << "the last cell scrolled the screen";
    EXPECT_EQ(e.text(0, 0, 3), "top");

    put_text(f, 78, 24, "59", 0x17);
    const std::string ten = render(r, f);
    EXPECT_EQ(ten, "\x1b[25;80H9\x1b[17;40H");
    e.feed(ten);
    put_text(f, 76, 24, "5:00", 0x17);
    const std::string minute = render(r, f);
    EXPECT_EQ(minute, "\x1b[25;77H5:00\x1b[17;40H") << "the unchanged ':' written over, no move";
    e.feed(minute);
    expect_shows(e, f);
    EXPECT_EQ(render(r, f), "") << "nothing changed";
}

// Terminals that wrap at once (am without xenl): the bottom-right cell is
// put in place by inserting its neighbour, never written where it would
// scroll; and no auto-margin switching.
TEST(Renderer, BottomRightCellWithoutScrolling) {
    TermCaps wraps_at_once = xterm();
    wraps_at_once.xenl = false;
    Renderer r(wraps_at_once, ColourDepth::xterm256, true);
    Frame f = blank_frame(0x17);
    put_text(f, 72, 24, "12:34:56", 0x17);
    Emulator e(80, 25);
    e.feed(render(r, f));
    put_text(f, 79, 24, "7", 0x1E);
    const std::string bytes = render(r, f);
    EXPECT_EQ(bytes.find("\x1b[25;80H"), std::string::npos) << "wrote into the last cell";
    EXPECT_EQ(bytes.find("\x1b[?7"), std::string::npos) << "auto-margin switched";
    EXPECT_NE(bytes.find("\x1b[1@"), std::string::npos) << "no insert";
    e.feed(bytes);
    expect_shows(e, f);
    EXPECT_EQ(e.scrolled(), 0);
}

// Frames of scattered changes, the emulator compared with each frame cell
// for cell: every changed cell must reach the screen.
TEST(Renderer, DiffReachesEveryChangedCell) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = blank_frame(0x17);
    Emulator e(80, 25);
    e.feed(render(r, f));
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int frame = 0; frame < 40; ++frame) {
        const int changes = 1 + static_cast<int>(next() % 12);
        for (int k = 0; k < changes; ++k) {
            const auto i = static_cast<std::size_t>(next() % (80 * 25));
            const auto len = 1 + next() % 5;
            for (std::size_t j = i; j < i + len && j < 80 * 25; ++j) {
                f.page[2 * j] = static_cast<std::uint8_t>(0x21 + next() % 0x5E);
                f.page[2 * j + 1] = static_cast<std::uint8_t>(next() % 0x80);
            }
        }
        const std::string bytes = render(r, f);
        e.feed(bytes);
        SCOPED_TRACE(frame);
        expect_shows(e, f);
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(e.scrolled(), 0);
    }
}

TEST(Renderer, NoSgrRepeatedAndOnlyChangesSent) {
    Renderer r(xterm(), ColourDepth::xterm256, true);
    Frame f = blank_frame(0x17);
    put_text(f, 10, 5, "AB", 0x1E);
    Emulator e(80, 25);
    e.feed(render(r, f));
    // A changed cell in the style of the last one drawn (the bottom-right
    // cell's): no SGR at all.
    put_text(f, 11, 5, "C", 0x17);
    const std::string same_style = render(r, f);
    EXPECT_EQ(sgr_count(same_style), 0) << same_style;
    e.feed(same_style);
    // Three cells, the pen's style, another, the pen's again: an SGR for
    // each change and none for what stays.
    put_text(f, 40, 7, "x", 0x17);
    put_text(f, 41, 7, "y", 0x4F);
    put_text(f, 42, 7, "z", 0x17);
    const std::string bytes = render(r, f);
    EXPECT_EQ(sgr_count(bytes), 2) << bytes;
    e.feed(bytes);
    expect_shows(e, f);
}

TEST(Renderer, LineDrawingWithoutUnicode) {
    Renderer r(xterm(), ColourDepth::xterm256, false);
    Frame f = blank_frame(0x17);
    const char box[] = {'\xDA', '\xC4', '\xCD', '\xBF', 'A', '\xB1'};
    put_text(f, 15, 1, std::string_view(box, sizeof box), 0x17);
    Emulator e(80, 25);
    const std::string bytes = render(r, f);
    for (unsigned char c : bytes) EXPECT_LT(c, 0x80) << "a byte beyond ASCII";
    e.feed(bytes);
    EXPECT_EQ(e.text(15, 1, 6), "┌──┐A▒") << "through the line-drawing set";
}

TEST(Renderer, NoticeWrappedToTheWidth) {
    const std::string text =
        "Please make this window at least 80 columns wide and 24 rows high (it is 60 x 20 now).";
    struct Case {
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {100, {text}},
        {60,
         {"Please make this window at least 80 columns wide and 24 rows",
          "high (it is 60 x 20 now)."}},
        {30,
         {"Please make this window at", "least 80 columns wide and 24",
          "rows high (it is 60 x 20 now)."}},
        {29,
         {"Please make this window at", "least 80 columns wide and 24", "rows high",
          "(it is 60 x 20 now)."}},
        {12,
         {"Please make", "this window", "at least 80", "columns wide", "and 24 rows", "high (it is",
          "60 x 20", "now)."}},
        {5,
         {"Pleas", "e", "make", "this", "windo", "w at", "least", "80", "colum", "ns", "wide",
          "and", "24", "rows", "high", "(it", "is 60", "x 20", "now)."}},
        {0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_text(text, c.width), c.lines) << "width " << c.width;

    Renderer r(xterm(), ColourDepth::xterm256, true);
    r.set_size(40, 10);
    Emulator e(40, 10);
    std::string out;
    r.draw_notice({"vardelux needs a larger window.", text}, out);
    e.feed(out);
    EXPECT_EQ(e.text(0, 0, 31), "vardelux needs a larger window.");
    EXPECT_EQ(e.text(0, 1, 40), "Please make this window at least 80     ");
    EXPECT_EQ(e.text(0, 2, 40), "columns wide and 24 rows high           ");
    EXPECT_EQ(e.text(0, 3, 40), "(it is 60 x 20 now).                    ");
    EXPECT_FALSE(e.cursor_visible());
    EXPECT_EQ(e.scrolled(), 0);
    // Back at a usable size, the frame is drawn whole.
    e.resize(80, 25);
    r.set_size(80, 25);
    Frame f = blank_frame(0x17);
    put_text(f, 0, 0, "frame", 0x17);
    e.feed(render(r, f));
    expect_shows(e, f);
}

// What shows instead of a frame the window cannot hold: what the frame
// needs of it, or that the window is beyond any real one.
TEST(Renderer, SizeNoticeSaysWhatTheWindowLacks) {
    struct Case {
        int frame_cols, frame_rows, cols, rows;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {80,
         25,
         60,
         20,
         {"vardelux needs a larger window.",
          "Please make this window at least 80 columns wide and 24 rows high (it is 60 x 20 "
          "now)."}},
        {40,
         25,
         30,
         30,
         {"vardelux needs a larger window.",
          "Please make this window at least 40 columns wide and 24 rows high (it is 30 x 30 "
          "now)."}},
        {80,
         50,
         80,
         25,
         {"vardelux needs a larger window.",
          "Please make this window at least 80 columns wide and 49 rows high (it is 80 x 25 "
          "now)."}},
        {80, 25, 65535, 65535, {"vardelux cannot use a window of 65535 x 65535."}},
        {80, 25, 32768, 24, {"vardelux cannot use a window of 32768 x 24."}},
    };
    for (const Case& c : cases) {
        Frame f = blank_frame();
        f.cols = c.frame_cols;
        f.rows = c.frame_rows;
        EXPECT_EQ(size_notice(f, c.cols, c.rows), c.lines) << c.cols << " x " << c.rows;
    }
    EXPECT_TRUE(usable_window(max_window_size, max_window_size));

    Renderer r(xterm(), ColourDepth::xterm256, true);
    r.set_size(60, 20);
    Emulator e(60, 20);
    std::string out;
    r.draw_size_notice(blank_frame(), out);
    e.feed(out);
    EXPECT_EQ(e.text(0, 0, 31), "vardelux needs a larger window.");
    EXPECT_EQ(e.text(0, 2, 26), "high (it is 60 x 20 now). ");
    EXPECT_FALSE(e.cursor_visible());
}

}  // namespace
