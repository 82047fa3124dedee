// SPDX-License-Identifier: MIT
// The real program in a terminal against printers that fail: FIFOs nobody
// reads, a full device, a vanished sim: folder, network printers that answer
// slowly or freeze. The monitor goes on answering (the clock moves, ESC
// exits), and a line that did not reach its printer is named when the
// program ends, with exit status 3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>

#include "pty_terminal.h"
#include "support/fake_ipp_server.h"
#include "support/ippeveprinter.h"
#include "support/silent_listener.h"

namespace {

using e2e::PtyTerminal;

constexpr int start_ms = 5000;  // generous: the tests run in parallel on loaded machines
constexpr int step_ms = 3000;
// A file line is given 10 s, a network request a few; well within this.
constexpr int printer_ms = 20000;

// st_ready is st_not_busy plus 0x10, so comparing with it exactly also proves that the error bit
// is clear: an error on a ready printer reads 0x90 | 0x08 = 0x98.
constexpr int st_io_error = 0x08, st_not_busy = 0x80, st_ready = 0x90;

struct StatusRow {
    int row;
    int mask;
};
// One bit per screen row. 0x02 and 0x04 have no row here, so a status from shown_status can't
// contain them.
constexpr StatusRow status_rows[] = {{4, 0x01}, {5, 0x08}, {6, 0x10},
                                     {7, 0x20}, {8, 0x40}, {9, 0x80}};

// The status byte the rows show, or -1 while a row reads neither value.
int shown_status(const PtyTerminal& t) {
    int s = 0;
    for (const StatusRow& r : status_rows) {
        // Both spellings fill 15 columns, which is why TRUE carries a trailing space. A half-drawn
        // row matches neither and makes the whole status unknown.
        const std::string value = t.text(43, r.row, 15);
        if (value == "    1     TRUE ")
            s |= r.mask;
        else if (value != "    0     FALSE")
            return -1;
    }
    // Callers testing a single bit must rule out -1 first: it has every bit set, so -1 & 0x08
    // would pass for an I/O error.
    return s;
}

// Death by a signal gives -1, which can't be confused with the expected codes 0 and 3.
int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Runs the program in a pseudo-terminal and keeps both the screen and the raw output. Tests
// prepare the FIFO, folder or server first, because start_monitor passes its address on the
// command line.
class PrinterFaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // our own end of a FIFO
    }
    void TearDown() override {
        // term_ is null when a test fails or skips before start_monitor. The dump has to come
        // before the reset below, which discards the screen.
        if (HasFailure() && term_)
            std::cerr << "screen:\n" << term_->dump() << "\nwritten:\n" << written_;
        term_.reset();
        if (reader_ >= 0) ::close(reader_);
        if (writer_ >= 0) ::close(writer_);
    }

    // The program on LPT1 of spec, with the monitor loop running.
    PtyTerminal& start_monitor(const std::string& spec) {
        e2e::Launch launch;
        launch.args = {"--lpt1", spec};
        // A second call replaces the earlier terminal, so references returned before are dead.
        // written_ isn't cleared and goes on collecting.
        term_ = std::make_unique<PtyTerminal>(VARDELUX_BINARY, launch);
        PtyTerminal& t = *term_;
        t.on_output = [this](std::string_view s) { written_.append(s); };
        // The helper returns a reference, so it can't use the ASSERT macros, which need a void
        // function. After a failed start the test carries on with this terminal.
        EXPECT_TRUE(t.wait_text(18, 13, " Hit ESC to exit, any other key to continue. ", start_ms));
        t.send(" ");
        static const std::regex hhmmss("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
        // The loop counts as running once the label, a complete clock and the cursor at column 39,
        // row 16 are all there. That cursor position is where expect_answering later looks for its
        // digit.
        EXPECT_TRUE(t.wait_until(
            [&] {
                return t.text(21, 3, 3) == "BIT" && std::regex_match(t.text(72, 24, 8), hhmmss) &&
                       t.cursor().col == 39 && t.cursor().row == 16;
            },
            start_ms));
        return t;
    }

    ::testing::AssertionResult shows(PtyTerminal& t, const std::function<bool(int)>& wanted) {
        // The predicate is called with -1 too, while the rows are unreadable. On a timeout the
        // message reads the rows afresh, so it gives the final state.
        if (t.wait_until([&] { return wanted(shown_status(t)); }, printer_ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the rows read " << shown_status(t);
    }

    // The loop answers: the clock moves on, and a digit typed shows.
    static void expect_answering(PtyTerminal& t) {
        const std::string clock = t.text(72, 24, 8);
        EXPECT_TRUE(t.wait_until([&] { return t.text(72, 24, 8) != clock; }, step_ms))
            << "the clock stopped at " << clock;
        t.send("1");
        EXPECT_TRUE(t.wait_text(39, 16, "1", step_ms)) << "the digit did not show";
    }

    // ESC, then the program's end: its exit code, or -1.
    int escape_and_exit(PtyTerminal& t) {
        t.send("\x1b");
        // The long limit is needed because the program may first wait out a pending line's 10 s
        // before it ends.
        const auto status = t.wait_exit(printer_ms);
        EXPECT_TRUE(status) << "still running after ESC";
        return status ? exit_code(*status) : -1;
    }

    // Searches the raw output and not the screen, so text counts even after it has been
    // overwritten or scrolled away.
    bool written(const std::string& part) const { return written_.find(part) != std::string::npos; }

    std::string fifo_with_reader() {
        const std::string path = dir_ / "fifo";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Without O_NONBLOCK this open would block until a writer came. O_CLOEXEC keeps the
        // program from inheriting the descriptor; an inherited copy would leave the FIFO with a
        // reader after close_reader.
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader_, 0);
        return path;
    }
    void fill_fifo(const std::string& path) {
        // A non-blocking open for writing fails with ENXIO when there is no reader, so
        // fifo_with_reader has to come first.
        writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        const std::string chunk(4096, 'x');
        // Ends when the pipe is full and write returns -1 instead of blocking. With Linux's
        // default capacity of 64 KiB that is after 16 chunks.
        while (::write(writer_, chunk.data(), chunk.size()) > 0) {
        }
    }
    void close_reader() {
        ::close(reader_);
        // Keeps TearDown from closing the same number again, which by then could belong to another
        // file.
        reader_ = -1;
    }
    // Whether the program has path open.
    bool program_has_open(const std::string& path) const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(term_->pid()) + "/fd", ec)) {
            std::error_code link_ec;
            // The link's text is compared as it stands, so path must be absolute and free of
            // symlinks. A descriptor closed since the listing only sets link_ec and doesn't match.
            if (std::filesystem::read_symlink(e.path(), link_ec) == path) return true;
        }
        return false;
    }

    testing_pc::TempDir dir_;
    std::unique_ptr<PtyTerminal> term_;
    // Filled by the on_output callback. TearDown resets term_ first, so the callback can't outlive
    // this string.
    std::string written_;
    int reader_ = -1, writer_ = -1;
};

// ---------------------------------------------------------------- file and sim: printers

TEST_F(PrinterFaults, AFifoWhoseReaderHasGone) {
    const std::string fifo = fifo_with_reader();
    PtyTerminal& t = start_monitor("file:" + fifo);
    // The reader is there during start-up and leaves before T, so the line finds a FIFO that
    // nobody has open for reading.
    close_reader();
    t.send("t");
    ASSERT_TRUE(shows(t, [](int s) { return s >= 0 && (s & st_not_busy) == 0; }))
        << "not busy while the line waits";
    expect_answering(t);
    EXPECT_EQ(escape_and_exit(t), 3);
    EXPECT_TRUE(written("vardelux: waiting for LPT1 to take the test line")) << written_;
    EXPECT_TRUE(written("vardelux: LPT1: the test line was not printed: nobody read " + fifo))
        << written_;
}

TEST_F(PrinterFaults, ASignalEndsTheWaitForALineAtOnce) {
    const std::string fifo = fifo_with_reader();
    PtyTerminal& t = start_monitor("file:" + fifo);
    close_reader();
    t.send("t");
    ASSERT_TRUE(shows(t, [](int s) { return s >= 0 && (s & st_not_busy) == 0; }));
    t.send("\x1b");
    // The message proves the program has entered its wait; a signal sent earlier would test
    // something else.
    ASSERT_TRUE(t.wait_until([&] { return written("waiting for LPT1"); }, step_ms)) << written_;
    t.signal(SIGTERM);
    // Well before the line's 10 s are up.
    const auto status = t.wait_exit(step_ms);
    ASSERT_TRUE(status) << "the wait went on";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

TEST_F(PrinterFaults, AFifoWhoseReaderStoppedReading) {
    const std::string fifo = fifo_with_reader();
    // The reader stays open but takes nothing, so the line meets a full pipe and not a broken one.
    fill_fifo(fifo);
    PtyTerminal& t = start_monitor("file:" + fifo);
    t.send("t");
    expect_answering(t);
    // Failed after its 10 s: an I/O error for a while.
    ASSERT_TRUE(shows(t, [](int s) { return s >= 0 && (s & st_io_error) != 0; }));
    EXPECT_EQ(escape_and_exit(t), 3);
    EXPECT_TRUE(written("vardelux: LPT1: the test line was not printed: " + fifo +
                        " took no more data for 10 s"))
        << written_;
}

TEST_F(PrinterFaults, AReaderThatLeavesFailsTheLineNotTheProgram) {
    const std::string fifo = fifo_with_reader();
    fill_fifo(fifo);
    PtyTerminal& t = start_monitor("file:" + fifo);
    t.send("t");
    // The program must hold the FIFO open before the reader leaves. Otherwise its open would find
    // no reader, which is the "nobody read" case, and not a write that breaks off.
    ASSERT_TRUE(t.wait_until([&] { return program_has_open(fifo); }, printer_ms));
    close_reader();
    ASSERT_TRUE(shows(t, [](int s) { return s >= 0 && (s & st_io_error) != 0; }));
    expect_answering(t);
    EXPECT_EQ(escape_and_exit(t), 3);
    EXPECT_TRUE(written("vardelux: LPT1: the test line was not printed: writing " + fifo +
                        " stopped after 0 of 79 bytes: Broken pipe"))
        << written_;
}

TEST_F(PrinterFaults, AFullDeviceShowsAnIoErrorAndTheLineIsNamed) {
    PtyTerminal& t = start_monitor("file:/dev/full");
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; }));
    t.send("t");
    // /dev/full opens normally and fails each write with ENOSPC, so the error bit joins the ready
    // bits: 0x98. The exit status is still 3 after the bit has faded.
    ASSERT_TRUE(shows(t, [](int s) { return s == (st_ready | st_io_error); }));
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; })) << "the error fades";
    EXPECT_EQ(escape_and_exit(t), 3);
    EXPECT_TRUE(
        written("vardelux: LPT1: the test line was not printed: writing /dev/full "
                "stopped after 0 of 79 bytes: No space left on device"))
        << written_;
}

TEST_F(PrinterFaults, ARemovedSimFolderReadsAsAnIoError) {
    const std::string folder = dir_ / "sim";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    PtyTerminal& t = start_monitor("sim:" + folder);
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; }));
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    // Exactly 0x08: both ready bits are gone as well, so the printer also reads as busy.
    ASSERT_TRUE(shows(t, [](int s) { return s == st_io_error; }));
    t.send("t");
    EXPECT_TRUE(t.wait_text(31, 20, "- Printer failed -", step_ms)) << "T refused";
    expect_answering(t);
    EXPECT_EQ(escape_and_exit(t), 0) << "no line was taken";
}

// ---------------------------------------------------------------- network printers

TEST_F(PrinterFaults, AStatusAnswerSlowerThanThePollIntervalLetsTheLineGo) {
    testing_pc::FakeIppServer server({1500, testing_pc::FakeIppServer::JobAnswer::accept});
    PtyTerminal& t = start_monitor(server.uri());
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; }));
    t.send("t");
    ASSERT_TRUE(testing_pc::wait_until([&] { return server.jobs_received() == 1; },
                                       std::chrono::milliseconds(printer_ms)))
        << "the line never went out";
    expect_answering(t);
    EXPECT_EQ(escape_and_exit(t), 0);
    // Counted again after the exit, to catch a line sent twice.
    EXPECT_EQ(server.jobs_received(), 1);
}

TEST_F(PrinterFaults, TThenEscDuringAPollStillDeliversTheLine) {
    testing_pc::FakeIppServer server({1500, testing_pc::FakeIppServer::JobAnswer::accept});
    PtyTerminal& t = start_monitor(server.uri());
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; }));
    // Both keys go in one write, so ESC follows T without waiting for the line to leave. Exit code
    // 0 must then mean delivered, not forgotten.
    t.send("t\x1b");
    const auto status = t.wait_exit(printer_ms);
    ASSERT_TRUE(status) << "still running after ESC";
    EXPECT_EQ(exit_code(*status), 0);
    EXPECT_EQ(server.jobs_received(), 1) << "the line was dropped";
    EXPECT_FALSE(written("was not printed")) << written_;
}

TEST_F(PrinterFaults, AStoppedPrinterLeavesTheLineUnknownAndItMayPrintLater) {
    testing_pc::LocalIppPrinter printer;
    if (auto why = printer.unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(printer.start());
    PtyTerminal& t = start_monitor(printer.uri());
    ASSERT_TRUE(shows(t, [](int s) { return s == st_ready; }));
    // A stopped process keeps its sockets and the kernel still accepts data for them, so the
    // program can't tell whether the line arrived. Hence "may not have been printed" in place of
    // "was not printed".
    printer.signal(SIGSTOP);
    t.send("t");
    expect_answering(t);
    EXPECT_EQ(escape_and_exit(t), 3);
    EXPECT_TRUE(written("vardelux: LPT1: the test line may not have been printed: ")) << written_;
    EXPECT_TRUE(written("the printer may have printed it")) << written_;
    // The program has already ended; what the printer still holds in its sockets is enough for it
    // to spool the document.
    printer.signal(SIGCONT);
    EXPECT_TRUE(testing_pc::wait_until([&] { return printer.spooled_documents().size() == 1; },
                                       std::chrono::milliseconds(printer_ms)))
        << "an unknown line is one the printer may still print";
}

// ESC while a poll hangs: on a printer that never completes the TLS
// handshake, and on one that takes the request and never answers, the
// process ends within a second of giving the terminal back.
TEST_F(PrinterFaults, EscEndsTheProcessWithinASecondWhateverAPollIsDoing) {
    const testing_pc::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    for (const std::string scheme : {"ipps", "ipp"}) {
        SCOPED_TRACE(scheme);
        PtyTerminal& t = start_monitor(scheme + "://" + silent.host_port() + "/ipp/print");
        // Polls start at once and hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) t.pump(20);
        t.send("\x1b");
        ASSERT_TRUE(t.wait_until([&] { return !t.altscreen(); }, printer_ms, false))
            << "the terminal was not given back";
        // The clock starts when the alternate screen is left, so the time spent reacting to ESC
        // isn't part of the one-second limit.
        const auto given_back = std::chrono::steady_clock::now();
        const auto status = t.wait_exit(printer_ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - given_back);
        ASSERT_TRUE(status) << "still running after ESC";
        EXPECT_EQ(exit_code(*status), 0);
        EXPECT_LT(took.count(), 1000);
        // Drops this round's terminal before the next scheme starts a new program.
        term_.reset();
    }
}

}  // namespace
