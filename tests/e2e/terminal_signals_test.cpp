// SPDX-License-Identifier: MIT
// Every way out gives the terminal back: each standard signal whose default
// action ends the process, a terminal that has stopped reading, standard
// input on a terminal of its own; and what the program leaves of the
// user's terminal settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "pty_terminal.h"

namespace {

using e2e::Launch;
using e2e::PtyTerminal;

constexpr int start_ms = 5000;
constexpr int step_ms = 3000;

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vardelux-e2e-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::unique_ptr<PtyTerminal> start_title(const TempDir& dir, Launch launch = {}) {
    launch.args.insert(launch.args.begin(), {"--lpt1", "sim:" + dir.path().string()});
    auto t = std::make_unique<PtyTerminal>(VARDELUX_BINARY, launch);
    // In the middle of a larger terminal.
    const int col = (launch.cols - 80) / 2, row = std::max(0, (launch.rows - 25) / 2);
    EXPECT_TRUE(
        t->wait_text(col + 18, row + 13, " Hit ESC to exit, any other key to continue. ", start_ms))
        << t->dump();
    return t;
}

void expect_modes_restored(const termios& m, const char* which) {
    EXPECT_TRUE(m.c_lflag & ECHO) << which << ": echo left off";
    EXPECT_TRUE(m.c_lflag & ICANON) << which << ": line mode left off";
    EXPECT_TRUE(m.c_lflag & ISIG) << which << ": signal keys left off";
    EXPECT_TRUE(m.c_iflag & ICRNL) << which << ": CR to NL left off";
    EXPECT_TRUE(m.c_oflag & OPOST) << which << ": output processing left off";
}

void expect_restored(const PtyTerminal& t) {
    EXPECT_FALSE(t.altscreen()) << "still on the alternate screen";
    EXPECT_TRUE(t.cursor_visible()) << "cursor left hidden";
    EXPECT_TRUE(t.pen_is_default()) << "colours or attributes left set";
    expect_modes_restored(t.modes(), "output terminal");
}

// A bit of a signal mask in /proc/PID/status ("SigCgt", "SigIgn").
bool in_mask(pid_t pid, const std::string& field, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
            return (mask >> (sig - 1)) & 1;
        }
    return false;
}

class DeadlySignal : public ::testing::TestWithParam<int> {};

TEST_P(DeadlySignal, RestoresTheTerminalThenDiesOfIt) {
    const int sig = GetParam();
    TempDir dir;
    auto t = start_title(dir);
    t->signal(sig);
    const auto status = t->wait_exit(step_ms);
    ASSERT_TRUE(status) << "still running after " << strsignal(sig);
    EXPECT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    if (WIFSIGNALED(*status)) {
        EXPECT_EQ(WTERMSIG(*status), sig);
    }
    expect_restored(*t);
}

// A name for the test's: sigabbrev_np has none for the real-time signals.
std::string signal_name(const ::testing::TestParamInfo<int>& p) {
    if (p.param >= SIGRTMIN) return "RTMIN_plus_" + std::to_string(p.param - SIGRTMIN);
    return sigabbrev_np(p.param);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryStandardOne, DeadlySignal,
    ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                      SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                      SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS),
    signal_name);
INSTANTIATE_TEST_SUITE_P(RealTime, DeadlySignal,
    ::testing::Values(SIGRTMIN, SIGRTMIN + 1, (SIGRTMIN + SIGRTMAX) / 2, SIGRTMAX),
    signal_name);
// clang-format on

// SIGPIPE is ignored (a printer's EPIPE fails the line). A signal of the
// debuggers', the profilers' or the real-time ones that is ignored when the
// program starts stays so: someone meant it.
TEST(Signals, PipeIgnoredAndOthersIgnoredLeftSo) {
    TempDir dir;
    Launch launch;
    launch.ignored_signals = {SIGPROF, SIGRTMIN + 2};
    auto t = start_title(dir, launch);
    const pid_t pid = t->pid();
    EXPECT_TRUE(in_mask(pid, "SigIgn", SIGPIPE));
    for (int sig : {SIGPROF, SIGRTMIN + 2}) {
        EXPECT_TRUE(in_mask(pid, "SigIgn", sig)) << sig;
        EXPECT_FALSE(in_mask(pid, "SigCgt", sig)) << sig;
    }
    EXPECT_TRUE(in_mask(pid, "SigCgt", SIGTRAP)) << "the check itself reads the mask";
    for (int sig : {SIGPIPE, SIGPROF, SIGRTMIN + 2}) t->signal(sig);
    t->pump(300);
    EXPECT_TRUE(t->running());
}

// A terminal that reads nothing (its buffer full, the program blocked in a
// write): the signals that ask the program to end still end it, and what the
// terminal reads when it reads again ends with the terminal given back.
TEST(Signals, EndTheProgramWhileTheTerminalReadsNothing) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        Launch launch;
        launch.cols = 300;
        launch.rows = 100;
        auto t = start_title(dir, launch);
        std::string tail;
        t->on_output = [&](std::string_view s) {
            tail.append(s);
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        };
        // Each resize repaints the whole screen; unread, they fill the
        // terminal's buffer until the program's write blocks.
        const std::string syscall_path = "/proc/" + std::to_string(t->pid()) + "/syscall";
        bool blocked = false;
        for (int i = 0; i < 400 && !blocked; ++i) {
            t->resize(i % 2 ? 299 : 300, i % 2 ? 99 : 100);
            usleep(20'000);
            std::ifstream in(syscall_path);
            std::string nr;
            in >> nr;
            blocked = nr == "1";  // write(2) on x86-64
        }
        ASSERT_TRUE(blocked) << "the program never blocked in a write";
        // Whether a few bytes would still fit is left to the kernel's
        // chance as little as can be.
        t->fill_unread();
        t->signal(sig);
        const auto status = t->wait_exit_unread(step_ms);
        ASSERT_TRUE(status) << "still running, blocked on the terminal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
        expect_modes_restored(t->modes(), "output terminal");
        t->settle();
        expect_restored(*t);
        EXPECT_NE(tail.find("\x1b[?1l\x1b>"), std::string::npos) << "the keypad left on";
    }
}

// A size far beyond what the screen needs, on a terminal that reads slowly:
// its border (100 MB) goes out in pieces with keys and sizes looked at in
// between, so ESC acts at once, and a newer size drops the rest of it.
TEST(Terminals, AHugeBorderKeepsNothingWaiting) {
    for (const bool size_back_first : {false, true}) {
        SCOPED_TRACE(size_back_first ? "back to 80x25, then ESC" : "ESC at 10000x10000");
        TempDir dir;
        auto t = start_title(dir);
        t->slow_read_bytes = 16 * 1024;  // 1.6 MB/s: the border would take a minute
        const std::uint64_t before = t->bytes_received();
        t->report_size(10000, 10000);
        ASSERT_TRUE(
            t->wait_until([&] { return t->bytes_received() > before + 1'000'000; }, step_ms))
            << "no border drawn";
        if (size_back_first) {
            t->report_size(80, 25);
            EXPECT_TRUE(
                t->wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", 10'000))
                << t->dump();
        }
        t->send("\x1b");
        const auto status = t->wait_exit(10'000);
        ASSERT_TRUE(status) << "ESC waited for the border";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        expect_restored(*t);
    }
}

// Standard input on a terminal other than standard output's: keys arrive
// one by one, and both terminals are given back.
TEST(Terminals, SeparateInputTerminalIsRawAndRestored) {
    TempDir dir;
    Launch launch;
    launch.separate_input_terminal = true;
    auto t = start_title(dir, launch);
    const termios in = t->input_modes();
    EXPECT_FALSE(in.c_lflag & ICANON) << "input terminal left in line mode";
    EXPECT_FALSE(in.c_lflag & ECHO) << "input terminal echoes";
    t->send_input("\x1b");  // no Enter after it
    const auto status = t->wait_exit(step_ms);
    ASSERT_TRUE(status) << "ESC did not arrive without Enter";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    expect_restored(*t);
    expect_modes_restored(t->input_modes(), "input terminal");
}

// Refused before the terminal is taken, in a message of a line or two: a
// size no terminal has, a type name of any length.
TEST(Terminals, RefusalsNameWhatIsRefused) {
    struct Case {
        const char* what;
        std::optional<std::pair<int, int>> size;
        std::string term;
        std::string message;
    };
    const Case cases[] = {
        {"size", std::pair{65535, 65535}, "", "cannot use a window of 65535 x 65535"},
        {"long type", std::nullopt, std::string(100'000, 'x'),
         "cannot use the terminal type '" + std::string(64, 'x') + "'... (100000 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Launch launch;
        launch.args = {"--lpt1", "sim:" + dir.path().string()};
        launch.cols = 200;  // the message on one row
        launch.reported_size = c.size;
        if (!c.term.empty()) launch.env = {{"TERM", c.term}};
        PtyTerminal t(VARDELUX_BINARY, launch);
        const auto status = t.wait_exit(step_ms);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << "status " << *status;
        EXPECT_NE(t.dump().find(c.message), std::string::npos) << t.dump();
        EXPECT_LT(t.bytes_received(), 200u);
        expect_modes_restored(t.modes(), "output terminal");
    }
}

// A description of one's own whose restore string is longer than any fixed
// buffer would be: it goes out whole, its last sequence included.
TEST(Terminals, ALongRestoreStringGoesOutWhole) {
    TempDir dir;
    const std::filesystem::path source = dir.path() / "long.src";
    {
        std::ofstream out(source);
        out << "vardelux-long|a description with a long restore string,\n\trmcup=";
        for (int i = 0; i < 300; ++i) out << "\\E[m";
        out << "\\E[?1049l, use=xterm-256color,\n";
    }
    const std::string terminfo = (dir.path() / "terminfo").string();
    std::filesystem::create_directory(terminfo);
    const pid_t tic = fork();
    if (tic == 0) {
        execlp("tic", "tic", "-x", "-o", terminfo.c_str(), source.c_str(), nullptr);
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(tic, &st, 0), tic);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "tic failed";
    Launch launch;
    launch.env = {{"TERMINFO", terminfo}, {"TERM", "vardelux-long"}};
    auto t = start_title(dir, launch);
    EXPECT_TRUE(t->altscreen());
    t->send("\x1b");
    const auto status = t->wait_exit(step_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    expect_restored(*t);
}

// The user's settings stay theirs: no palette reset, the alternate screen
// entered once, the cursor shape given back as the terminal's own default.
TEST(Terminals, UserSettingsLeftAsFound) {
    TempDir dir;
    std::string all;
    Launch launch;
    launch.args = {"--lpt1", "sim:" + dir.path().string()};
    PtyTerminal t(VARDELUX_BINARY, launch);
    t.on_output = [&](std::string_view s) { all.append(s); };
    ASSERT_TRUE(t.wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", start_ms));
    t.send(" ");  // the monitor, with its underline cursor
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_visible(); }, start_ms)) << t.dump();
    t.send("\x1b");
    ASSERT_TRUE(t.wait_exit(step_ms));
    EXPECT_EQ(all.find("\x1b]104"), std::string::npos) << "the palette reset";
    std::size_t entered = 0;
    for (std::size_t at = 0; (at = all.find("\x1b[?1049h", at)) != std::string::npos; ++at)
        ++entered;
    EXPECT_EQ(entered, 1u) << "the alternate screen entered more than once";
    EXPECT_EQ(all.find("\x1b[2 q"), std::string::npos) << "a steady block left at exit";
    const std::size_t reset = all.rfind("\x1b[0 q");
    ASSERT_NE(reset, std::string::npos) << "the cursor shape not given back";
    EXPECT_EQ(all.find(" q", reset + 5), std::string::npos) << "a shape sent after the reset";
    expect_restored(t);
}

// What a terminal sends that is no key must not act: title and colour
// answers, bytes of no character (four of them once ended the program).
TEST(Terminals, StringsAndStrayBytesDoNotAct) {
    for (const char* lang : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        TempDir dir;
        Launch launch;
        launch.env = {{"LANG", lang}};
        auto t = start_title(dir, launch);
        t->send(" ");
        ASSERT_TRUE(t->wait_text(21, 3, "BIT", start_ms)) << t->dump();
        t->pump(200);
        for (const char* s : {"\x1b]0;title ttt\x07", "\x1bPtttt\x1b\\", "\xff", "\x80", "\xff",
                              "\x80", "\x1b_ttt\x1b\\"}) {
            t->send(s);
            t->pump(60);
        }
        t->pump(400);
        EXPECT_TRUE(t->running()) << "stray bytes ended the program";
        std::ifstream printed(dir.path() / "output");
        EXPECT_FALSE(printed.good()) << "a t in a string printed a test line";
        t->send("\x1b");
        ASSERT_TRUE(t->wait_exit(step_ms));
    }
}

}  // namespace
