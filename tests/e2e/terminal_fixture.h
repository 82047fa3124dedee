// SPDX-License-Identifier: MIT
// terminal_fixture.h - the real program on a pseudo-terminal with a
// simulated printer in a folder of its own: started and brought to its
// title or monitor screen, wherever in the terminal the screen stands.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pty_terminal.h"

namespace e2e {

constexpr int start_ms = 5000;  // generous: the tests run in parallel on loaded machines
constexpr int step_ms = 3000;

inline Launch with_args(std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    return l;
}
inline Launch with_env(std::string name, std::string value) {
    Launch l;
    l.env = {{std::move(name), std::move(value)}};
    return l;
}

// xterm 256-colour indices of the PC colours the screens use.
namespace screen {
constexpr int x_black = 16, x_blue = 19, x_cyan = 37, x_brown = 130, x_grey = 248,
              x_light_cyan = 87, x_yellow = 227, x_white = 231;
}  // namespace screen

// Where the terminal shows the screen's top left cell: (0, 0) at 80x25,
// the middle of a larger terminal, row -1 when the top row is left out.
struct At {
    int col = 0, row = 0;
};

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vardelux-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        term_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    PtyTerminal& start(Launch launch = {}) {
        launch.args.insert(launch.args.begin(), {"--lpt1", "sim:" + dir_.string()});
        term_ = std::make_unique<PtyTerminal>(VARDELUX_BINARY, launch);
        return *term_;
    }
    // The title screen, complete: its prompt is drawn last.
    PtyTerminal& start_title(Launch launch = {}, At at = {}) {
        PtyTerminal& t = start(std::move(launch));
        EXPECT_TRUE(t.wait_text(18 + at.col, 13 + at.row,
                                " Hit ESC to exit, any other key to continue. ", start_ms))
            << t.dump();
        return t;
    }
    // The monitor screen, with its loop running (the clock shows).
    PtyTerminal& start_monitor(Launch launch = {}, At at = {}) {
        PtyTerminal& t = start_title(std::move(launch), at);
        t.send(" ");
        EXPECT_TRUE(wait_monitor(t, at)) << t.dump();
        return t;
    }
    static bool wait_monitor(PtyTerminal& t, At at = {}) {
        // In second 0 of a minute the first pass pauses after drawing the
        // clock, with the cursor still where the bottom row was painted:
        // the loop runs once the cursor stands in the port field.
        return t.wait_until(
            [&] {
                return clock_shown(t, at) && t.cursor().col == 39 + at.col &&
                       t.cursor().row == 16 + at.row;
            },
            start_ms);
    }
    static bool clock_shown(const PtyTerminal& t, At at = {}) {
        static const std::regex hhmmss("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
        return t.text(21 + at.col, 3 + at.row, 3) == "BIT" &&
               std::regex_match(t.text(72 + at.col, 24 + at.row, 8), hhmmss);
    }
    void set_status(const char* hex) { std::ofstream(dir_ / "status") << hex << "\n"; }
    std::string printed() {
        std::ifstream in(dir_ / "output", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The terminal as the user had it: primary screen, cursor visible,
    // colours reset, echo and line mode on.
    static void expect_restored(const PtyTerminal& t) {
        EXPECT_FALSE(t.altscreen()) << "still on the alternate screen";
        EXPECT_TRUE(t.cursor_visible()) << "cursor left hidden";
        EXPECT_TRUE(t.pen_is_default()) << "colours or attributes left set";
        const termios m = t.modes();
        EXPECT_TRUE(m.c_lflag & ECHO) << "echo left off";
        EXPECT_TRUE(m.c_lflag & ICANON) << "line mode left off";
        EXPECT_TRUE(m.c_lflag & ISIG) << "signal keys left off";
        EXPECT_TRUE(m.c_iflag & ICRNL) << "CR to NL left off";
        EXPECT_TRUE(m.c_oflag & OPOST) << "output processing left off";
    }

    std::filesystem::path dir_;
    std::unique_ptr<PtyTerminal> term_;
};

}  // namespace e2e
