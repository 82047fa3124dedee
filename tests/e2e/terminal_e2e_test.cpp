// SPDX-License-Identifier: MIT
// The real program in a terminal: its title and monitor screens as a
// terminal emulator shows them, keys as a terminal sends them, and the
// terminal given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>

#include "terminal_fixture.h"

namespace {

using e2e::Launch;
using e2e::PtyTerminal;
using e2e::Rgb;
using namespace e2e::screen;
using e2e::start_ms;
using e2e::step_ms;
using e2e::with_args;
using e2e::with_env;
using Terminal = e2e::TerminalTest;

TEST_F(Terminal, TitleScreenCharactersColoursAndHiddenCursor) {
    PtyTerminal& t = start_title();
    EXPECT_EQ(t.text(34, 5, 12), "╡ VARDELUX ╞");
    EXPECT_EQ(t.fg_index(34, 5), x_cyan);
    EXPECT_EQ(t.bg_index(34, 5), x_blue);
    EXPECT_EQ(t.fg_index(36, 5), x_white) << "bright white title";
    EXPECT_EQ(t.bg_index(36, 5), x_cyan);
    EXPECT_EQ(t.text(15, 5, 2), "╒═");
    EXPECT_EQ(t.text(15, 6, 1), "│");
    EXPECT_EQ(t.text(33, 7, 14), "- Created by -");
    EXPECT_EQ(t.fg_index(33, 7), x_light_cyan);
    EXPECT_EQ(t.bg_index(33, 7), x_blue);
    EXPECT_EQ(t.text(32, 11, 16), "- May 30, 1989 -");
    // Backdrop: light shade, black on bright white (a bright background).
    EXPECT_EQ(t.text(10, 4, 3), "░░░");
    EXPECT_EQ(t.fg_index(10, 4), x_black);
    EXPECT_EQ(t.bg_index(10, 4), x_white);
    // The window's shadow: dark shade, black on light grey.
    EXPECT_EQ(t.text(13, 14, 2), "▓▓");
    EXPECT_EQ(t.bg_index(13, 14), x_grey);
    EXPECT_EQ(t.fg_index(18, 13), x_white);
    EXPECT_EQ(t.bg_index(18, 13), x_cyan);
    EXPECT_FALSE(t.cursor_visible()) << "the cursor is hidden while the title shows";
    // The banner flashes between light cyan and yellow.
    EXPECT_TRUE(t.wait_until([&] { return t.fg_index(40, 9) == x_yellow; }, step_ms)) << t.dump();
    EXPECT_TRUE(t.wait_until([&] { return t.fg_index(40, 9) == x_light_cyan; }, step_ms));
    EXPECT_EQ(t.text(20, 9, 41), "!  K E S T O R V A N   S O F T W A R E  !");
}

TEST_F(Terminal, MonitorScreenCharactersColoursAndCursor) {
    PtyTerminal& t = start_monitor();
    EXPECT_EQ(t.text(28, 1, 23), "┤ PRINTER STATUS PORT ├");
    EXPECT_EQ(t.text(21, 3, 38), "BIT                     LOGIC   STATUS");
    EXPECT_EQ(t.fg_index(21, 3), x_blue);
    EXPECT_EQ(t.bg_index(21, 3), x_grey);
    EXPECT_EQ(t.text(21, 6, 21), " 4  Printer selected ");
    // No status file: 90h, selected and not busy.
    EXPECT_EQ(t.text(43, 4, 15), "    0     FALSE");
    EXPECT_EQ(t.text(43, 6, 15), "    1     TRUE ");
    EXPECT_EQ(t.text(43, 9, 15), "    1     TRUE ");
    EXPECT_EQ(t.fg_index(47, 4), x_black);
    EXPECT_EQ(t.bg_index(47, 4), x_grey);
    EXPECT_EQ(t.text(21, 13, 38), "┤ Bios reports 1 active printer port ├");
    EXPECT_EQ(t.text(38, 16, 3), "[ ]");
    EXPECT_EQ(t.fg_index(38, 16), x_brown);
    EXPECT_EQ(t.text(11, 0, 2), "░░");
    EXPECT_EQ(t.bg_index(11, 0), x_white) << "bright background of the backdrop";
    EXPECT_EQ(t.text(13, 2, 2), "▒▒");
    EXPECT_EQ(t.text(19, 24, 2), "- ");
    EXPECT_EQ(t.fg_index(19, 24), x_light_cyan);
    EXPECT_EQ(t.bg_index(19, 24), x_blue);
    EXPECT_EQ(t.fg_index(72, 24), x_grey);
    EXPECT_EQ(t.bg_index(72, 24), x_blue);
    EXPECT_EQ(t.bg_index(0, 24), x_blue);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.cursor().col, 39);
    EXPECT_EQ(t.cursor().row, 16);
    EXPECT_EQ(t.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
}

TEST_F(Terminal, StatusChangeReachesTheScreen) {
    PtyTerminal& t = start_monitor();
    set_status("28");  // out of paper, I/O error, not selected, busy
    EXPECT_TRUE(t.wait_text(43, 7, "    1     TRUE ", step_ms)) << t.dump();
    EXPECT_EQ(t.text(43, 5, 15), "    1     TRUE ");
    EXPECT_EQ(t.text(43, 6, 15), "    0     FALSE");
    EXPECT_EQ(t.text(43, 9, 15), "    0     FALSE");
}

TEST_F(Terminal, LoneEscapeOnTheTitleExitsWithZero) {
    PtyTerminal& t = start_title();
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "still running after ESC";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    expect_restored(t);
}

TEST_F(Terminal, EscapeOnTheMonitorExitsWithZeroAndRestores) {
    PtyTerminal& t = start_monitor();
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "still running after ESC";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    expect_restored(t);
}

// Sequences that no key of ours sends must vanish whole: an ESC let through
// would end the program, any other byte would leave the title screen.
TEST_F(Terminal, UnknownSequencesNeitherExitNorCountAsKeys) {
    PtyTerminal& t = start_title();
    const char* sequences[] = {"\x1b[I",   "\x1b[O", "\x1b[<0;12;5M", "\x1b[<0;12;5m",
                               "\x1b[99~", "\x1bOX", "\x1b[200~",     "\x1b[M !!"};
    for (const char* s : sequences) {
        t.send(s);
        t.pump(60);
    }
    t.pump(400);
    EXPECT_TRUE(t.running()) << "an unknown sequence ended the program";
    EXPECT_EQ(t.text(18, 13, 45), " Hit ESC to exit, any other key to continue. ")
        << "an unknown sequence counted as a key:\n"
        << t.dump();
}

// Alt+N is 0 and scan code 31h: the 0 continues from the title, and 31h,
// "1", then chooses LPT1 in the monitor loop.
// Alt+N is 0 and 31h ("1"): it continues past the title as any key does,
// and its scan code chooses nothing.
TEST_F(Terminal, AltNContinuesAndChoosesNoPort) {
    PtyTerminal& t = start_title();
    t.send("\x1bn");
    EXPECT_TRUE(t.wait_until(
        [&] { return clock_shown(t) && t.cursor().col == 39 && t.cursor().row == 16; }, start_ms))
        << t.dump();
    t.pump(300);
    EXPECT_EQ(t.text(39, 16, 1), " ") << t.dump();
    t.send("1");
    EXPECT_TRUE(t.wait_text(35, 11, "┤ LPT1: ├", step_ms)) << t.dump();
    EXPECT_TRUE(t.running());
}

// Shift+F1 is 0 and 54h ("T"): no test print; a plain T still prints.
TEST_F(Terminal, ExtendedKeyIsNotATest) {
    PtyTerminal& t = start_monitor();
    t.send("\x1b[1;2P");     // Shift+F1 (kf13) as xterm sends it
    t.send("\x1bOA\x1bOB");  // arrow keys: 0 and 48h, 0 and 50h
    t.pump(300);
    EXPECT_EQ(printed(), "");
    t.send("t");
    ASSERT_TRUE(t.wait_until([&] { return printed().size() >= 79; }, step_ms)) << "nothing printed";
    EXPECT_EQ(printed(),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 1234567890 @#$%^&*()+?\r\n\r");
    EXPECT_TRUE(t.running());
}

TEST_F(Terminal, RefusedTestRingsTheBellOncePerPress) {
    PtyTerminal& t = start_monitor();
    set_status("00");
    ASSERT_TRUE(t.wait_text(43, 9, "    0     FALSE", step_ms));
    t.send("t");
    ASSERT_TRUE(t.wait_text(32, 20, " Printer failed ", step_ms)) << t.dump();
    EXPECT_TRUE(t.wait_until([&] { return t.bells() >= 1; }, step_ms));
    t.pump(300);
    EXPECT_EQ(t.bells(), 1);
    t.send("T");
    EXPECT_TRUE(t.wait_until([&] { return t.bells() >= 2; }, step_ms));
    t.pump(300);
    EXPECT_EQ(t.bells(), 2);
    EXPECT_EQ(printed(), "");
}

TEST_F(Terminal, SoundOffSilencesTheBell) {
    PtyTerminal& t = start_monitor(with_args({"--sound", "off"}));
    set_status("00");
    ASSERT_TRUE(t.wait_text(43, 9, "    0     FALSE", step_ms));
    t.send("t");
    ASSERT_TRUE(t.wait_text(32, 20, " Printer failed ", step_ms)) << t.dump();
    t.pump(400);
    EXPECT_EQ(t.bells(), 0);
}

TEST_F(Terminal, CtrlCEndsTheProgramCleanly) {
    for (bool on_title : {true, false}) {
        SCOPED_TRACE(on_title ? "title screen" : "monitor screen");
        PtyTerminal& t = on_title ? start_title() : start_monitor();
        t.send("\x03");
        const auto status = t.wait_exit(step_ms);
        ASSERT_TRUE(status) << "still running after Ctrl-C";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << "status " << *status;
        expect_restored(t);
    }
}

// A signal: the terminal given back, then the process dies of the signal
// as it would have without us.
TEST_F(Terminal, SignalsRestoreTheTerminalThenKill) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        PtyTerminal& t = start_monitor();
        t.signal(sig);
        const auto status = t.wait_exit(step_ms);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
        if (WIFSIGNALED(*status)) {
            EXPECT_EQ(WTERMSIG(*status), sig);
        }
        expect_restored(t);
    }
}

TEST_F(Terminal, CtrlZSuspendsRestoredAndResumesRedrawn) {
    Launch launch;
    launch.job_control = true;
    PtyTerminal& t = start_monitor(launch);
    t.send("\x1a");
    ASSERT_TRUE(t.wait_stopped(step_ms)) << "did not stop";
    expect_restored(t);
    t.signal(SIGCONT);
    EXPECT_TRUE(t.wait_until([&] { return t.altscreen() && clock_shown(t); }, step_ms)) << t.dump();
    EXPECT_EQ(t.text(21, 3, 38), "BIT                     LOGIC   STATUS");
    EXPECT_EQ(t.bg_index(11, 0), x_white);
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(Terminal, SmallWindowShowsANoticeAndTheProgramRunsOn) {
    PtyTerminal& t = start_monitor();
    t.resize(60, 20);
    EXPECT_TRUE(t.wait_until(
        [&] { return t.row_text(0).find("larger window") != std::string::npos; }, step_ms))
        << t.dump();
    EXPECT_NE(t.row_text(1).find("at least 80 columns"), std::string::npos) << t.dump();
    set_status("08");  // the program runs on behind the notice
    t.pump(300);
    EXPECT_TRUE(t.running());
    t.resize(100, 30);  // larger: the screen in the middle, redrawn whole
    EXPECT_TRUE(t.wait_text(53, 7, "    1     TRUE ", step_ms)) << t.dump();
    EXPECT_TRUE(clock_shown(t, {10, 2})) << t.dump();
    EXPECT_EQ(t.text(31, 5, 38), "BIT                     LOGIC   STATUS");
    EXPECT_EQ(t.bg_index(21, 2), x_white);
    EXPECT_EQ(t.text(90, 2, 10), std::string(10, ' '));
    EXPECT_EQ(t.cursor().col, 49);
    EXPECT_EQ(t.cursor().row, 18);
}

TEST_F(Terminal, EndOfInputEndsTheProgram) {
    Launch launch;
    launch.null_stdin = true;
    PtyTerminal& t = start(launch);
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "still running with no input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    expect_restored(t);
}

TEST_F(Terminal, TrueColourWhereTheTerminalAnnouncesIt) {
    PtyTerminal& t = start_monitor(with_env("COLORTERM", "truecolor"));
    EXPECT_TRUE(t.fg_is_rgb(21, 3));
    EXPECT_EQ(t.fg_rgb(21, 3), (Rgb{0x00, 0x00, 0xAA})) << "blue";
    EXPECT_EQ(t.bg_rgb(21, 3), (Rgb{0xAA, 0xAA, 0xAA})) << "light grey";
    EXPECT_EQ(t.fg_rgb(38, 16), (Rgb{0xAA, 0x55, 0x00})) << "brown";
    EXPECT_EQ(t.bg_rgb(11, 0), (Rgb{0xFF, 0xFF, 0xFF})) << "bright white background";
    EXPECT_EQ(t.fg_rgb(19, 24), (Rgb{0x55, 0xFF, 0xFF})) << "light cyan";
    EXPECT_EQ(t.text(21, 3, 38), "BIT                     LOGIC   STATUS");
    EXPECT_EQ(t.cursor().col, 39);
    EXPECT_EQ(t.cursor().row, 16);
    // The clock goes on changing through our own drawing.
    const std::string clock = t.text(72, 24, 8);
    EXPECT_TRUE(t.wait_until([&] { return t.text(72, 24, 8) != clock; }, step_ms));
    t.send("\x1b");
    ASSERT_TRUE(t.wait_exit(step_ms));
    expect_restored(t);
}

TEST_F(Terminal, MonochromeAdapterFollowsItsAttributeRules) {
    PtyTerminal& t = start_monitor(with_args({"--adapter", "mda"}));
    // Blue on white is 70h on a monochrome display: reverse.
    EXPECT_EQ(t.fg_index(21, 3), x_black);
    EXPECT_EQ(t.bg_index(21, 3), x_grey);
    // Black on bright white is F0h with blinking off: reverse, intense background.
    EXPECT_EQ(t.bg_index(11, 0), x_white);
    // The clock, white on blue, is 07h: light grey on black.
    EXPECT_EQ(t.fg_index(72, 24), x_grey);
    EXPECT_EQ(t.bg_index(72, 24), x_black);
}

TEST_F(Terminal, LineDrawingWithoutUnicode) {
    PtyTerminal& t = start_monitor(with_env("LANG", "C"));
    // Through the terminal's line-drawing set, which the emulator shows as
    // the box characters again.
    EXPECT_EQ(t.text(15, 1, 2), "┌─");
    EXPECT_EQ(t.text(64, 11, 1), "┘");
    EXPECT_EQ(t.text(21, 3, 3), "BIT");
}

// The benchmarks' naive port: the same program spinning instead of waiting
// still shows its screen and takes its keys.
TEST_F(Terminal, BusyWaitingRunShowsTheScreenAndTakesKeys) {
    PtyTerminal& t = start_monitor(with_env("VARDELUX_BUSY_WAIT", "1"));
    t.send("1");
    EXPECT_TRUE(t.wait_text(36, 11, " LPT1: ", step_ms)) << t.dump();
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Without --lptN the printers file's first three stand behind LPT1-LPT3; the
// fourth is behind none (the BIOS counts three).
TEST_F(Terminal, APrintersFileFillsTheThreePorts) {
    std::string file_text;
    for (const auto& [name, status] :
         {std::pair{"a", "90"}, {"b", "80"}, {"c", "28"}, {"d", "08"}}) {
        std::filesystem::create_directory(dir_ / name);
        std::ofstream(dir_ / name / "status") << status << "\n";
        file_text += std::string(name) + "-printer sim:" + (dir_ / name).string() + "\n";
    }
    std::ofstream(dir_ / "printers") << file_text;
    term_ = std::make_unique<PtyTerminal>(VARDELUX_BINARY,
                                          with_args({"--printers", (dir_ / "printers").string()}));
    PtyTerminal& t = *term_;
    ASSERT_TRUE(t.wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", start_ms))
        << t.dump();
    t.send(" ");
    ASSERT_TRUE(wait_monitor(t)) << t.dump();
    EXPECT_NE(t.text(0, 13, 80).find(" Bios reports 3 active printer ports "), std::string::npos)
        << t.dump();
    // LPT1 shows a's 90: not out of paper; LPT3 shows c's 28: out of paper.
    EXPECT_EQ(t.text(43, 7, 15), "    0     FALSE") << t.dump();
    t.send("3");
    EXPECT_TRUE(t.wait_text(43, 7, "    1     TRUE ", step_ms)) << t.dump();
}

TEST(TerminalRequired, StandardOutputNotATerminal) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        execl(VARDELUX_BINARY, VARDELUX_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::string stdout_text, stderr_text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        stdout_text.append(buf, static_cast<std::size_t>(n));
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        stderr_text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    EXPECT_NE(stderr_text.find("not a terminal"), std::string::npos) << stderr_text;
    EXPECT_EQ(stdout_text, "") << "nothing for the pipe";
}

}  // namespace
