// SPDX-License-Identifier: MIT
// The real program in a terminal, watching a real IPP printer on loopback
// (support/ippeveprinter.h): what the user sees in the status rows and on
// the message line as the printer prints, runs out of paper, pauses,
// freezes and ends, and what reaches its spool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "pty_terminal.h"
#include "support/ippeveprinter.h"

namespace {

using e2e::PtyTerminal;

constexpr int start_ms = 5000;  // generous: the tests run in parallel on loaded machines
constexpr int step_ms = 3000;
// The background poll asks once a second and gives up on a request after a
// few seconds; a new state shows well within this.
constexpr int printer_ms = 15000;

constexpr int x_red = 124, x_grey = 248;  // xterm 256-colour indices of RED and WHITE

const std::string test_line =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 1234567890 @#$%^&*()+?\r\n\r";
const std::string blank_message(18, ' ');
const std::string failed_message = "- Printer failed -";

// The six status rows: screen row and status bit.
struct StatusRow {
    int row;
    int mask;
};
constexpr StatusRow status_rows[] = {{4, 0x01}, {5, 0x08}, {6, 0x10},
                                     {7, 0x20}, {8, 0x40}, {9, 0x80}};
constexpr int status_col = 43;
constexpr int st_timeout = 0x01, st_selected = 0x10, st_paper_out = 0x20, st_ready = 0x90;

// The status byte the rows show (bits 1 and 2 never do), or -1 while a row
// reads neither value.
int shown_status(const PtyTerminal& t) {
    int s = 0;
    for (const StatusRow& r : status_rows) {
        const std::string value = t.text(status_col, r.row, 15);
        if (value == "    1     TRUE ")
            s |= r.mask;
        else if (value != "    0     FALSE")
            return -1;
    }
    return s;
}

// The rows are complete and show the bit set.
bool bit_shown(const PtyTerminal& t, int mask) {
    const int s = shown_status(t);
    return s >= 0 && (s & mask) != 0;
}

// Keeps the screen up to date for the whole time, however much arrives.
void pump_for(PtyTerminal& t, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) t.pump(20);
}

std::string hex(int s) {
    std::ostringstream o;
    o << std::hex << std::setw(2) << std::setfill('0') << s << "h";
    return o.str();
}

class IppTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = printer_.unavailable()) GTEST_SKIP() << *why;
    }
    void TearDown() override {
        if (HasFailure()) {
            if (term_) std::cerr << "screen:\n" << term_->dump();
            std::cerr << "ippeveprinter's log:\n" << printer_.log();
        }
        term_.reset();
    }

    // The program on LPT1 of the printer, past its title screen, with the
    // monitor loop running (the clock shows).
    PtyTerminal& start_monitor() {
        e2e::Launch launch;
        launch.args = {"--lpt1", printer_.uri()};
        term_ = std::make_unique<PtyTerminal>(VARDELUX_BINARY, launch);
        PtyTerminal& t = *term_;
        EXPECT_TRUE(t.wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", start_ms));
        t.send(" ");
        static const std::regex hhmmss("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
        EXPECT_TRUE(t.wait_until(
            [&] {
                return t.text(21, 3, 3) == "BIT" && std::regex_match(t.text(72, 24, 8), hhmmss);
            },
            start_ms));
        return t;
    }

    ::testing::AssertionResult shows(PtyTerminal& t, int wanted_status) {
        if (t.wait_until([&] { return shown_status(t) == wanted_status; }, printer_ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the rows never read " << hex(wanted_status)
                                             << "; they read " << hex(shown_status(t));
    }

    // T refused: the framed message in red on light grey, one bell, and
    // nothing more in the spool. A job sent by mistake would be in well
    // within the wait on loopback.
    void expect_refused(PtyTerminal& t) {
        const auto spooled = printer_.spooled_documents();
        const int bells = t.bells();
        t.send("T");
        ASSERT_TRUE(t.wait_text(31, 20, failed_message, step_ms));
        for (int col = 31; col <= 48; ++col) {
            EXPECT_EQ(t.fg_index(col, 20), x_red) << "column " << col;
            EXPECT_EQ(t.bg_index(col, 20), x_grey) << "column " << col;
        }
        EXPECT_TRUE(t.wait_until([&] { return t.bells() > bells; }, step_ms)) << "no bell";
        pump_for(t, 1500);
        EXPECT_EQ(t.bells(), bells + 1);
        EXPECT_EQ(printer_.spooled_documents(), spooled) << "a refused test reached the printer";
    }

    testing_pc::LocalIppPrinter printer_;
    std::unique_ptr<PtyTerminal> term_;
};

TEST_F(IppTerminal, ReadyPrinterTakesTheTestLineByteForByte) {
    ASSERT_TRUE(printer_.start());
    PtyTerminal& t = start_monitor();
    ASSERT_TRUE(shows(t, st_ready));
    t.send("t");
    ASSERT_TRUE(testing_pc::wait_until([&] { return !printer_.spooled_documents().empty(); },
                                       std::chrono::milliseconds(printer_ms)))
        << "no job reached the printer";
    EXPECT_EQ(printer_.spooled_documents(), std::vector<std::string>{test_line});
    pump_for(t, 300);
    EXPECT_EQ(t.text(31, 20, 18), blank_message);
    EXPECT_EQ(t.bells(), 0);
    EXPECT_TRUE(shows(t, st_ready)) << "ready again once the job is through";
}

TEST_F(IppTerminal, PaperRunningOutShowsBit5AndRefusesTheTest) {
    ASSERT_TRUE(printer_.start());
    PtyTerminal& t = start_monitor();
    ASSERT_TRUE(shows(t, st_ready));
    ASSERT_TRUE(printer_.empty_paper());
    ASSERT_TRUE(shows(t, st_ready | st_paper_out));
    expect_refused(t);
    EXPECT_TRUE(printer_.spooled_documents().empty());
}

TEST_F(IppTerminal, PausedPrinterReadsNotSelectedAndRefusesTheTest) {
    ASSERT_TRUE(printer_.start(printer_.pausing_command()));
    PtyTerminal& t = start_monitor();
    ASSERT_TRUE(shows(t, st_ready));
    // The job that makes it pause.
    t.send("t");
    ASSERT_TRUE(t.wait_until([&] { return shown_status(t) >= 0 && !bit_shown(t, st_selected); },
                             printer_ms))
        << "never paused";
    EXPECT_EQ(shown_status(t) & (st_timeout | st_paper_out), 0);
    expect_refused(t);
}

// Frozen, the printer takes connections and never answers: the background
// poll hangs until it gives up, and the keys must not wait for it.
TEST_F(IppTerminal, FrozenPrinterTimesOutWhileTheKeysAnswer) {
    ASSERT_TRUE(printer_.start());
    PtyTerminal& t = start_monitor();
    ASSERT_TRUE(shows(t, st_ready));
    printer_.signal(SIGSTOP);
    // Let a poll start and hang; it gives up only seconds later.
    pump_for(t, 1000);
    t.send("1");
    ASSERT_TRUE(t.wait_text(39, 16, "1", step_ms)) << "the digit did not show";
    EXPECT_FALSE(bit_shown(t, st_timeout))
        << "the digit came only with the poll's answer: the keys waited for the printer";
    EXPECT_EQ(t.text(36, 11, 7), " LPT1: ");

    ASSERT_TRUE(t.wait_until([&] { return bit_shown(t, st_timeout); }, printer_ms))
        << "no time-out";
    expect_refused(t);
    // ESC ends the program at once though a request hangs.
    t.send("\x1b");
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "still running after ESC";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

TEST_F(IppTerminal, EndedPrinterReadsTimeOutAlone) {
    ASSERT_TRUE(printer_.start());
    PtyTerminal& t = start_monitor();
    ASSERT_TRUE(shows(t, st_ready));
    printer_.stop();
    EXPECT_TRUE(shows(t, st_timeout));
    expect_refused(t);
}

// What a monitoring host gets from --check: the first line and the exit
// status.
struct CheckRun {
    int exit_code = -1;
    std::string line;
};
CheckRun run_check(const std::string& uri) {
    const std::string command = std::string(VARDELUX_BINARY) + " --check --lpt1 '" + uri + "'";
    CheckRun run;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out))
        if (run.line.empty()) run.line = buffer;
    const int status = ::pclose(out);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (!run.line.empty() && run.line.back() == '\n') run.line.pop_back();
    return run;
}

// ippeveprinter's supplies, set through its web form: supply0 is its waste
// tank, supply1 its black toner. The waste tank at 25 % is no concern.
TEST(IppCheck, TheBlackTonerDecidesAndTheWasteTankAtAQuarterDoesNot) {
    testing_pc::LocalIppPrinter printer;
    if (auto why = printer.unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(printer.start());
    struct Case {
        int toner;
        int exit_code;
        std::string state;
    };
    const Case cases[] = {
        {50, 0, "VARDELUX OK - LPT1 ready"},
        {3, 1, "VARDELUX WARNING - LPT1 ready, "},
        {0, 2, "VARDELUX CRITICAL - LPT1 ready, "},
    };
    for (const Case& c : cases) {
        const std::string form = "/supplies?supply0=25&supply1=" + std::to_string(c.toner);
        ASSERT_EQ(testing_pc::http_get(printer.port(), form), 200) << form;
        const CheckRun run = run_check(printer.uri());
        SCOPED_TRACE(run.line);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_TRUE(run.line.starts_with(c.state));
        const std::string text = run.line.substr(0, run.line.find(" | "));
        const std::string perf = run.line.substr(run.line.find(" | ") + 1);
        // The toner is named when it is low, the waste tank never.
        EXPECT_EQ(text.find(" " + std::to_string(c.toner) + " %") != std::string::npos,
                  c.exit_code != 0);
        EXPECT_EQ(text.find("full"), std::string::npos);
        // Both are graphed, each at its level.
        EXPECT_NE(perf.find("=" + std::to_string(c.toner) + "%;@"), std::string::npos);
        EXPECT_NE(perf.find("=25%;@"), std::string::npos);
    }
}

}  // namespace
