// SPDX-License-Identifier: MIT
// The program in terminals other than a roomy 256-colour xterm: exactly 24
// rows, a window too small for the screen, a larger one with the screen in
// its middle, the 8-colour and colourless types, NO_COLOR, and the types
// that cannot be used at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "terminal_fixture.h"

namespace {

using e2e::At;
using e2e::Launch;
using e2e::PtyTerminal;
using e2e::start_ms;
using e2e::step_ms;
using e2e::with_env;
using namespace e2e::screen;

class Fit : public e2e::TerminalTest {
protected:
    // The same program on an 80x25 terminal beside the one under test, to
    // hold its screens against.
    PtyTerminal& start_reference(Launch launch = {}) {
        launch.args.insert(launch.args.begin(), {"--lpt1", "sim:" + dir_.string()});
        reference_ = std::make_unique<PtyTerminal>(VARDELUX_BINARY, launch);
        return *reference_;
    }
    void TearDown() override {
        reference_.reset();
        TerminalTest::TearDown();
    }
    std::unique_ptr<PtyTerminal> reference_;
};

const std::string prompt = " Hit ESC to exit, any other key to continue. ";

// The numbers of every SGR in bytes, in order ("\e[0;1;97m" gives 0, 1, 97).
std::vector<int> sgr_codes(const std::string& bytes) {
    static const std::regex sgr("\x1b\\[([0-9;]*)m");
    std::vector<int> codes;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), sgr);
         it != std::sregex_iterator(); ++it) {
        std::stringstream params((*it)[1].str());
        for (std::string p; std::getline(params, p, ';');)
            codes.push_back(p.empty() ? 0 : std::stoi(p));
    }
    return codes;
}

bool any_code(const std::vector<int>& codes, int from, int to) {
    for (int c : codes)
        if (c >= from && c <= to) return true;
    return false;
}

enum class Screen { title, monitor };

// The reference's rows from first on, cell for cell (the character, and
// with colours its colours and attributes), where t shows them from at.
// What changes with time is left out: the title's flashing banner, the
// monitor's clock (which is checked to show).
void expect_same_cells(const PtyTerminal& t, At at, const PtyTerminal& ref, int first, bool colours,
                       Screen screen) {
    int wrong = 0;
    auto glyph = [](std::uint32_t ch) { return ch == 0 ? U' ' : ch; };
    for (int row = first; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            if (screen == Screen::monitor ? row == 24 && col >= 72 : row == 9) continue;
            const VTermScreenCell a = t.cell(col + at.col, row + at.row), b = ref.cell(col, row);
            bool same = glyph(a.chars[0]) == glyph(b.chars[0]);
            if (colours)
                same = same && t.fg_index(col + at.col, row + at.row) == ref.fg_index(col, row) &&
                       t.bg_index(col + at.col, row + at.row) == ref.bg_index(col, row) &&
                       a.attrs.bold == b.attrs.bold && a.attrs.reverse == b.attrs.reverse &&
                       a.attrs.blink == b.attrs.blink;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << "screen cell " << col << "," << row << " shows U+" << std::hex
                              << a.chars[0] << " fg " << std::dec
                              << t.fg_index(col + at.col, row + at.row) << " bg "
                              << t.bg_index(col + at.col, row + at.row) << "; the 80x25 terminal U+"
                              << std::hex << b.chars[0] << " fg " << std::dec
                              << ref.fg_index(col, row) << " bg " << ref.bg_index(col, row);
        }
    static const std::regex hhmmss("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    if (screen == Screen::monitor) {
        EXPECT_TRUE(std::regex_match(t.text(72 + at.col, 24 + at.row, 8), hhmmss)) << t.dump();
    }
}

// Every cell of t outside the screen standing at at is a black blank.
void expect_black_border(const PtyTerminal& t, int cols, int rows, At at) {
    int wrong = 0;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            if (col >= at.col && col < at.col + 80 && row >= at.row && row < at.row + 25) continue;
            const std::uint32_t ch = t.cell(col, row).chars[0];
            if (((ch != 0 && ch != U' ') || t.bg_index(col, row) != x_black) && ++wrong <= 5)
                ADD_FAILURE() << "border cell " << col << "," << row << " shows U+" << std::hex
                              << ch << " on " << std::dec << t.bg_index(col, row);
        }
}

// At exactly 24 rows both screens show without their top row, which holds
// backdrop only: rows 1-24 as an 80x25 terminal shows them.
TEST_F(Fit, TwentyFourRowsShowTheScreensWithoutTheTopRow) {
    PtyTerminal& ref = start_reference();
    Launch launch;
    launch.rows = 24;
    PtyTerminal& t = start_title(launch, {0, -1});
    ASSERT_TRUE(ref.wait_text(18, 13, prompt, start_ms)) << ref.dump();
    expect_same_cells(t, {0, -1}, ref, 1, false, Screen::title);  // the banner's colours flash
    t.send(" ");
    ref.send(" ");
    ASSERT_TRUE(wait_monitor(t, {0, -1})) << t.dump();
    ASSERT_TRUE(wait_monitor(ref)) << ref.dump();
    t.settle();
    ref.settle();
    expect_same_cells(t, {0, -1}, ref, 1, true, Screen::monitor);
    EXPECT_EQ(t.cursor().row, 15);
    EXPECT_EQ(t.cursor().col, 39);
}

// Behind the notice nothing but ESC and Ctrl-C acts, and nothing is kept
// for later: no key leaves the title, none prints or chooses a port.
TEST_F(Fit, KeysBehindTheNoticeAreDropped) {
    const std::filesystem::path two = dir_ / "two";
    std::filesystem::create_directory(two);
    Launch launch;
    launch.args = {"--lpt2", "sim:" + two.string()};
    launch.cols = 60;
    launch.rows = 20;
    PtyTerminal& t = start(launch);
    auto notice = [&] {
        return t.wait_until(
            [&] { return t.row_text(0).find("larger window") != std::string::npos; }, step_ms);
    };
    ASSERT_TRUE(notice()) << t.dump();
    EXPECT_NE(t.dump().find("(it is 60 x 20 now)."), std::string::npos) << t.dump();
    t.send(" ");
    t.pump(300);
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_text(18, 13, prompt, start_ms)) << t.dump();
    t.pump(400);
    EXPECT_EQ(t.text(18, 13, 45), prompt) << "a key left the hidden title:\n" << t.dump();

    t.send(" ");
    ASSERT_TRUE(wait_monitor(t)) << t.dump();
    t.resize(60, 20);
    ASSERT_TRUE(notice()) << t.dump();
    for (const char* key : {"2", "t", "T", "3"}) {
        t.send(key);
        t.pump(100);
    }
    t.pump(300);
    t.resize(80, 25);
    ASSERT_TRUE(wait_monitor(t)) << t.dump();
    t.pump(400);
    EXPECT_EQ(printed(), "") << "a test line printed behind the notice";
    EXPECT_FALSE(std::filesystem::exists(two / "output")) << "LPT2 chosen behind the notice";
    EXPECT_EQ(t.dump().find("LPT2"), std::string::npos) << t.dump();
    EXPECT_EQ(t.text(38, 16, 3), "[ ]") << "a port chosen behind the notice";
    // On the screen the same key acts.
    t.send("2");
    EXPECT_TRUE(t.wait_text(35, 11, "┤ LPT2: ├", step_ms)) << t.dump();

    // ESC ends the program behind the notice too.
    t.resize(60, 20);
    ASSERT_TRUE(notice()) << t.dump();
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "ESC behind the notice did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// A larger terminal: the screen in its middle, black around it as spaces,
// recentred on a resize with nothing left of the old place.
TEST_F(Fit, CentredWithABlackBorder) {
    PtyTerminal& ref = start_reference();
    Launch launch;
    launch.cols = 120;
    launch.rows = 40;
    PtyTerminal& t = start_monitor(launch, {20, 7});
    ASSERT_TRUE(ref.wait_text(18, 13, prompt, start_ms)) << ref.dump();
    ref.send(" ");
    ASSERT_TRUE(wait_monitor(ref)) << ref.dump();
    t.settle();
    ref.settle();
    expect_same_cells(t, {20, 7}, ref, 0, true, Screen::monitor);
    expect_black_border(t, 120, 40, {20, 7});
    EXPECT_EQ(t.cursor().col, 59);
    EXPECT_EQ(t.cursor().row, 23);

    // Smaller, and then large enough for the border to go out in pieces.
    for (auto [cols, rows, at] : {std::tuple{101, 31, At{10, 3}}, {300, 100, At{110, 37}}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        t.resize(cols, rows);
        ASSERT_TRUE(wait_monitor(t, at)) << t.dump();
        t.settle();
        expect_same_cells(t, at, ref, 0, true, Screen::monitor);
        expect_black_border(t, cols, rows, at);
    }
}

// The bright colours at 8 colours, by the terminal's type; blink never, as
// the monitor screen blinks nowhere.
TEST_F(Fit, BrightColoursByTerminalTypeAndNoBlink) {
    struct Case {
        const char* term;
        int backdrop_bg;  // black on bright white (11,0)
        int cyan_fg;      // light cyan on blue (19,24)
        bool cyan_bold;
        bool bright_sgr;  // SGR 90-97 and 100-107 sent
        bool colour;
    };
    const Case cases[] = {
        {"xterm", 15, 14, false, true, true},
        {"screen", 15, 14, false, true, true},
        {"xterm-16color", 15, 14, false, true, true},
        {"linux", 7, 6, true, false, true},     // bold brightens; the background stays normal
        {"vt100", -1, -1, true, false, false},  // no colour: brightness as bold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtyTerminal& t = start(with_env("TERM", c.term));
        std::string bytes;
        t.on_output = [&](std::string_view s) { bytes.append(s); };
        ASSERT_TRUE(t.wait_text(18, 13, prompt, start_ms)) << t.dump();
        t.send(" ");
        ASSERT_TRUE(wait_monitor(t)) << t.dump();
        t.settle();
        int blinking = 0;
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col) blinking += t.cell(col, row).attrs.blink ? 1 : 0;
        EXPECT_EQ(blinking, 0) << "cells blink";
        const std::vector<int> codes = sgr_codes(bytes);
        EXPECT_FALSE(any_code(codes, 5, 5)) << "blink sent";
        EXPECT_EQ(t.bg_index(11, 0), c.backdrop_bg);
        EXPECT_EQ(t.fg_index(19, 24), c.cyan_fg);
        EXPECT_EQ(static_cast<bool>(t.cell(19, 24).attrs.bold), c.cyan_bold);
        EXPECT_EQ(any_code(codes, 100, 107), c.bright_sgr);
        EXPECT_EQ(any_code(codes, 90, 97), c.bright_sgr);
        EXPECT_EQ(any_code(codes, 30, 49), c.colour);
        EXPECT_EQ(t.text(21, 3, 38), "BIT                     LOGIC   STATUS");
        EXPECT_EQ(t.text(28, 1, 23), "┤ PRINTER STATUS PORT ├");
        EXPECT_EQ(bytes.find("$<"), std::string::npos) << "padding sent as text";
        t.send("\x1b");
        ASSERT_TRUE(t.wait_exit(step_ms));
    }
}

// NO_COLOR: no colour at all, the brightness as bold and reverse, and every
// character of both screens where a colour terminal has it.
TEST_F(Fit, NoColorSendsNoColourAndKeepsEveryText) {
    PtyTerminal& ref = start_reference();
    PtyTerminal& t = start(with_env("NO_COLOR", "1"));
    std::string bytes;
    t.on_output = [&](std::string_view s) { bytes.append(s); };
    ASSERT_TRUE(t.wait_text(18, 13, prompt, start_ms)) << t.dump();
    ASSERT_TRUE(ref.wait_text(18, 13, prompt, start_ms)) << ref.dump();
    t.settle();
    expect_same_cells(t, {}, ref, 0, false, Screen::title);
    t.send(" ");
    ref.send(" ");
    ASSERT_TRUE(wait_monitor(t)) << t.dump();
    ASSERT_TRUE(wait_monitor(ref)) << ref.dump();
    t.settle();
    expect_same_cells(t, {}, ref, 0, false, Screen::monitor);
    const std::vector<int> codes = sgr_codes(bytes);
    EXPECT_FALSE(any_code(codes, 30, 49)) << "a colour sent";
    EXPECT_FALSE(any_code(codes, 90, 107)) << "a colour sent";
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col)
            ASSERT_TRUE(t.fg_index(col, row) == -1 && t.bg_index(col, row) == -1)
                << "a colour at " << col << "," << row;
    EXPECT_TRUE(t.cell(11, 0).attrs.reverse) << "black on bright white";
    EXPECT_TRUE(t.cell(21, 3).attrs.reverse) << "blue on light grey";
    EXPECT_TRUE(t.cell(19, 24).attrs.bold) << "light cyan on blue";
    EXPECT_FALSE(t.cell(19, 24).attrs.reverse);
}

// A type that cannot be used is refused before the terminal is touched:
// the message, naming the type with its control bytes escaped, is all the
// terminal gets.
TEST(TerminalTypes, RefusedBeforeTheTerminalIsTouched) {
    struct Case {
        const char* term;
        const char* message;
    };
    const Case cases[] = {
        {"dumb", "vardelux: cannot use the terminal type 'dumb': it cannot move the cursor\r\n"},
        {"no-such-terminal", "vardelux: cannot use the terminal type 'no-such-terminal'\r\n"},
        {"x\x1b]0;owned\x07", "vardelux: cannot use the terminal type 'x\\x1B]0;owned\\x07'\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Launch launch;
        launch.env = {{"TERM", c.term}};
        PtyTerminal t(VARDELUX_BINARY, launch);
        std::string bytes;
        t.on_output = [&](std::string_view s) { bytes.append(s); };
        const auto status = t.wait_exit(step_ms);
        if (!status) {
            ADD_FAILURE() << "still running:\n" << t.dump();
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << "status " << *status;
        EXPECT_EQ(bytes, c.message);
        const termios m = t.modes();
        EXPECT_TRUE((m.c_lflag & ECHO) && (m.c_lflag & ICANON)) << "the terminal's modes changed";
    }
}

}  // namespace
