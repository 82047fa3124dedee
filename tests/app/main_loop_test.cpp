// SPDX-License-Identifier: MIT
// The monitor loop run whole on the emulated PC: keys scripted on the virtual
// clock, printers whose status the test sets, the screen read back from video
// memory while the loop runs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/monitor.h"
#include "support/emulated_pc.h"

namespace {

using testing_pc::EmulatedPc;

// Video memory of page 0 at one moment.
struct Snapshot {
    // 80 x 25 cells of two bytes, the character at the even offset and its attribute after it.
    // Cell (39, 16) is at (16 * 80 + 39) * 2 = 2638, its attribute at 2639.
    std::array<std::uint8_t, 4000> bytes{};
    // Stays false when the program ends before the scheduled moment; bytes is then all zero.
    bool taken = false;
    std::uint8_t ch(int col, int row) const {
        return bytes[static_cast<std::size_t>((row * 80 + col) * 2)];
    }
    std::uint8_t attr(int col, int row) const {
        return bytes[static_cast<std::size_t>((row * 80 + col) * 2 + 1)];
    }
    // Returns raw code page 437 bytes, so line-drawing characters are compared as escapes such as
    // \xC4.
    std::string text(int col, int row, int n) const {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ch(col + i, row)));
        return s;
    }
};

// The virtual clock counts microseconds.
constexpr std::int64_t ms = 1000;

// Runs the program with the title screen passed at once; events are offsets
// from the start in milliseconds. Returns the exit code.
class MonitorRun {
public:
    // The resets clear what an earlier run in the same process left behind, and the status is set
    // before the program can poll. All printers get it, also those beyond the ports counted, so a
    // test can check that these receive nothing.
    explicit MonitorRun(int ports = 1, std::uint8_t status = 0x90) : pc(pc::Adapter::vga, ports) {
        scr_library_reset();
        app::reset_state();
        for (auto& p : pc.printers) p->set_status(status);
        t0 = pc.host.local_us();
        pc.host.schedule_keys(t0, " ");  // waiting before the title is drawn: no flash
    }
    void keys(std::int64_t at_ms, std::string bytes) {
        pc.host.schedule_keys(t0 + at_ms * ms, std::move(bytes));
    }
    void at(std::int64_t at_ms, std::function<void()> fn) {
        pc.host.schedule(t0 + at_ms * ms, std::move(fn));
    }
    // Schedules a copy of video memory and returns where it will land; the contents are valid only
    // after run(). shots is a deque because the callback and the caller hold on to the element:
    // growing a vector would move it, while emplace_back on a deque leaves earlier elements in
    // place.
    Snapshot& snapshot(std::int64_t at_ms) {
        shots.emplace_back();
        Snapshot* s = &shots.back();
        at(at_ms, [this, s] {
            const auto mem = pc.machine.memory();
            // B8000h is where colour text memory begins, which is page 0.
            std::copy_n(mem.begin() + 0xB8000, s->bytes.size(), s->bytes.begin());
            s->taken = true;
        });
        return *s;
    }
    // Blocks until the program exits, so keys, events and snapshots must be scheduled first, among
    // them the ESC that ends the loop. A plain return from app::main() gives -1, which no test
    // here accepts.
    int run() {
        try {
            app::main();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
    // at() throws when the job does not exist, so a test that expects one should check the count
    // first.
    std::vector<std::uint8_t> job(int port, std::size_t n) const {
        return pc.printers[port]->jobs.at(n);
    }

    EmulatedPc pc;
    std::int64_t t0 = 0;
    std::deque<Snapshot> shots;
};

// The line as the printer receives it: the text, CR LF and one more CR. With the 79 bytes checked
// below, the text itself is 76 characters.
const std::vector<std::uint8_t> expected_test_line = [] {
    const std::string line = std::string(app::TEST_LINE) + "\r\n\r";
    return std::vector<std::uint8_t>(line.begin(), line.end());
}();

TEST(StatusRows, EachShownBitAtItsRow) {
    // Both strings are 15 cells wide, the blank after TRUE covering the last letter of an earlier
    // FALSE.
    const char* set = "    1     TRUE ";
    const char* clear = "    0     FALSE";
    // bit order of the rows: 0, 3, 4, 5, 6, 7
    struct Case {
        std::uint8_t status;
        const char* rows;
    };  // '1' where the row reads TRUE
    // Reading 29h as an example: bits 0, 3 and 5 are set, which are the first, second and fourth
    // rows, hence "110100".
    const Case cases[] =
        {
            {0x00, "000000"}, {0x01, "100000"}, {0x08, "010000"},
            {0x10, "001000"}, {0x20, "000100"}, {0x40, "000010"},
            {0x80, "000001"}, {0xFF, "111111"}, {0x06, "000000"},  // bits 1, 2 never show
            {0x10, "001000"},                                      // selected but busy
            {0x90, "001001"}, {0xDF, "111011"}, {0x29, "110100"},
        };
    for (const Case& c : cases) {
        MonitorRun run(1, c.status);
        // Taken before the ESC at 200 ms, because leaving the program sets the video mode again.
        Snapshot& shot = run.snapshot(100);
        run.keys(200, "\x1b");
        EXPECT_EQ(run.run(), 0);
        ASSERT_TRUE(shot.taken);
        for (int i = 0; i < 6; ++i) {
            const std::string want = c.rows[i] == '1' ? set : clear;
            EXPECT_EQ(shot.text(43, 4 + i, 15), want)
                << "status " << std::hex << int(c.status) << " row " << 4 + i;
            // The colours are the same for TRUE and FALSE, so the value shows in the text alone.
            for (int col = 43; col < 58; ++col) EXPECT_EQ(shot.attr(col, 4 + i), 0x70);
        }
    }
}

TEST(StatusRows, FollowThePrinterLive) {
    MonitorRun run(1, 0x90);
    Snapshot& ready = run.snapshot(100);
    // 90h has bits 7 and 4 set, 30h has bits 5 and 4. Bit 5 therefore turns TRUE in row 7, and bit
    // 7 turns FALSE in row 9.
    run.at(150, [&] { run.pc.printers[0]->set_status(0x30); });  // out of paper, busy
    Snapshot& empty = run.snapshot(200);
    run.keys(300, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(ready.text(43, 7, 15), "    0     FALSE");
    EXPECT_EQ(empty.text(43, 7, 15), "    1     TRUE ");
    EXPECT_EQ(empty.text(43, 9, 15), "    0     FALSE");
}

TEST(TestPrint, SendsTheLineOncePerPress) {
    MonitorRun run(1, 0x90);
    // Both cases of the letter are commands. The 200 ms between the presses leave room for several
    // passes, which would show up as extra jobs if a press were acted on again.
    run.keys(100, "t");
    run.keys(300, "T");
    run.keys(500, "\x1b");
    EXPECT_EQ(run.run(), 0);
    const auto& jobs = run.pc.printers[0]->jobs;
    ASSERT_EQ(jobs.size(), 2u) << "each press prints once, not on every pass";
    EXPECT_EQ(jobs[0].size(), 79u);
    EXPECT_EQ(jobs[0], expected_test_line);
    EXPECT_EQ(jobs[1], expected_test_line);
}

TEST(TestPrint, GoesToTheChosenPort) {
    MonitorRun run(3, 0x90);
    run.keys(100, "2");
    run.keys(200, "t");
    run.keys(300, "3");
    run.keys(400, "t");
    // Going back to 1 last shows that the first port can be chosen again after the others. One job
    // on each printer also rules out a line sent to the wrong port.
    run.keys(500, "1");
    run.keys(600, "t");
    run.keys(700, "\x1b");
    EXPECT_EQ(run.run(), 0);
    for (int port = 0; port < 3; ++port) {
        ASSERT_EQ(run.pc.printers[port]->jobs.size(), 1u) << "LPT" << port + 1;
        EXPECT_EQ(run.job(port, 0), expected_test_line);
    }
}

TEST(TestPrint, ReadyNeedsSelectedNotBusyAndNoFault) {
    struct Case {
        std::uint8_t status;
        bool prints;
    };
    // The cases fit the rule (status & B9h) == 90h: bits 7 and 4 set, bits 5, 3 and 0 clear. D6h &
    // B9h is 90h and prints; B0h keeps bit 5 and is refused.
    const Case cases[] = {
        {0x90, true},  {0xD6, true},  // bits 1, 2 and 6 are not looked at
        {0x91, false}, {0x98, false}, {0x80, false}, {0xB0, false}, {0x10, false}, {0x00, false},
    };
    for (const Case& c : cases) {
        MonitorRun run(1, c.status);
        run.keys(100, "t");
        run.keys(300, "\x1b");
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.pc.printers[0]->jobs.size(), c.prints ? 1u : 0u) << std::hex << int(c.status);
        // The beep is the other half of the decision: a press gives either a job or one tone.
        EXPECT_EQ(run.pc.machine.tones().size(), c.prints ? 0u : 1u) << std::hex << int(c.status);
    }
}

TEST(TestPrint, RefusedShowsFramedMessageAndBeepsOnce) {
    MonitorRun run(1, 0x10);  // selected but busy
    run.keys(100, "t");
    Snapshot& refused = run.snapshot(300);
    run.keys(400, "1");
    Snapshot& chosen = run.snapshot(500);
    run.keys(600, "\x1b");
    EXPECT_EQ(run.run(), 0);

    // The message fills the 18 cells from column 31 to 48.
    EXPECT_EQ(refused.text(31, 20, 18), "- Printer failed -");
    for (int col = 31; col <= 48; ++col) EXPECT_EQ(refused.attr(col, 20), 0x74) << col;
    ASSERT_EQ(run.pc.machine.tones().size(), 1u) << "one beep per press, not continuous";
    const pc::Tone tone = run.pc.machine.tones()[0];
    // The PC timer divides 1193182 Hz by a whole number: 1193182 / 2982 is 400.13, while the next
    // divisor, 2983, gives 399.99. The tolerance is narrow enough to tell them apart.
    EXPECT_NEAR(tone.hz, 400.13, 0.01);
    EXPECT_GT(tone.stop_us, tone.start_us);
    EXPECT_TRUE(run.pc.printers[0]->jobs.empty());

    // Choosing a port wipes the message with blanks whose foreground equals their background, so
    // the colours must be checked as well as the text.
    EXPECT_EQ(chosen.text(31, 20, 18), std::string(18, ' '));
    for (int col = 31; col <= 48; ++col) EXPECT_EQ(chosen.attr(col, 20), 0x77) << col;
}

TEST(TestPrint, LaterSuccessClearsTheMessage) {
    MonitorRun run(1, 0x88);  // not busy but I/O error
    run.keys(100, "t");
    // The change comes between the two presses, so the first is refused and the second prints; the
    // single job belongs to the second.
    run.at(200, [&] { run.pc.printers[0]->set_status(0x90); });
    run.keys(300, "t");
    Snapshot& after = run.snapshot(400);
    run.keys(500, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(after.text(31, 20, 18), std::string(18, ' '));
    EXPECT_EQ(run.pc.printers[0]->jobs.size(), 1u);
}

TEST(TestPrint, UnopenableDeviceSendsNothingAndDoesNotCrash) {
    MonitorRun run(1, 0x90);
    // The status still reads ready, so the press gets past the status check and the refusal comes
    // from the device itself.
    run.pc.printers[0]->accept = false;
    run.keys(100, "t");
    run.keys(200, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_TRUE(run.pc.printers[0]->jobs.empty());
}

TEST(PortChoice, EchoesDigitAndDrawsLabel) {
    struct Case {
        const char* key;
        int port;
        const char* label;
    };
    const Case cases[] = {{"1", 0, " LPT1: "}, {"2", 1, " LPT2: "}, {"3", 2, " LPT3: "}};
    for (const Case& c : cases) {
        MonitorRun run(3);
        Snapshot& before = run.snapshot(50);
        run.keys(100, c.key);
        Snapshot& after = run.snapshot(200);
        run.keys(300, "\x1b");
        EXPECT_EQ(run.run(), 0);
        // C4h is the horizontal line of the frame: until a digit is pressed, the border runs on
        // unbroken where the label will go.
        EXPECT_EQ(before.text(35, 11, 9), std::string(9, '\xC4')) << "no label before a digit";
        EXPECT_EQ(after.ch(39, 16), c.key[0]);
        EXPECT_EQ(after.attr(39, 16), 0x76) << "the echo keeps the field's colours";
        // The label replaces nine border cells: B4h and C3h end the line on either side, with
        // seven cells of text between them in columns 36 to 42.
        EXPECT_EQ(after.text(35, 11, 9), std::string("\xB4") + c.label + "\xC3");
        EXPECT_EQ(after.attr(35, 11), 0x71);
        EXPECT_EQ(after.attr(43, 11), 0x71);
        for (int col = 36; col <= 42; ++col) EXPECT_EQ(after.attr(col, 11), 0x17) << col;
        // the poll follows the choice
        int last_port = -1;
        // INT 17h takes the port number in DX, counted from 0. The last call in the log is a poll
        // made after the digit, so it shows the port in use at the end.
        for (const auto& e : run.pc.log.entries())
            if (e.kind == pc::BusEvent::Kind::interrupt && e.number == 0x17) last_port = e.in.dx;
        EXPECT_EQ(last_port, c.port);
    }
}

TEST(PortChoice, DigitBeyondTheCountIsIgnored) {
    MonitorRun run(1);
    run.keys(100, "1");
    // The refused 2 comes between a valid choice and the print, so a port that had changed anyway
    // would send the job to the second printer or lose it.
    run.keys(200, "2");
    run.keys(300, "t");
    Snapshot& after = run.snapshot(400);
    run.keys(500, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(after.ch(39, 16), '1') << "the field keeps its previous digit";
    EXPECT_EQ(after.text(36, 11, 7), " LPT1: ");
    EXPECT_EQ(run.pc.printers[0]->jobs.size(), 1u);
    EXPECT_TRUE(run.pc.printers[1]->jobs.empty());
}

TEST(PortChoice, NoPortsMeansNoDigitWorksButLpt1IsPolled) {
    MonitorRun run(0);
    run.keys(100, "1");
    Snapshot& after = run.snapshot(200);
    run.keys(300, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(after.ch(39, 16), ' ');
    // LPT1 with no adapter answers 01h: only the time-out row reads TRUE.
    EXPECT_EQ(after.text(43, 4, 15), "    1     TRUE ");
    EXPECT_EQ(after.text(43, 9, 15), "    0     FALSE");
}

// An extended key is 0 and then its scan code; neither is a command, even
// where the scan code has the value of one (Shift+F1 54h is "T", Alt+N 31h
// is "1", Alt+M 32h is "2").
TEST(ExtendedKeys, NoneActsAsTheCharacterOfItsScanCode) {
    // The length is given because the string starts with a zero byte, which would otherwise end it
    // at once.
    const std::pair<const char*, std::string> keys[] = {
        {"Shift+F1", std::string("\0\x54", 2)},
        {"Alt+N", std::string("\0\x31", 2)},
        {"Alt+M", std::string("\0\x32", 2)},
    };
    for (const auto& [name, bytes] : keys) {
        SCOPED_TRACE(name);
        MonitorRun run(3);
        // LPT3 is chosen first so that a scan code taken for "1" or "2" would visibly change the
        // port.
        run.keys(100, "3");
        run.keys(200, bytes);
        Snapshot& after = run.snapshot(300);
        run.keys(400, "\x1b");
        EXPECT_EQ(run.run(), 0);
        for (const auto& printer : run.pc.printers) EXPECT_TRUE(printer->jobs.empty());
        EXPECT_EQ(after.ch(39, 16), '3') << "the port stays LPT3";
        int last_port = -1;
        for (const auto& e : run.pc.log.entries())
            if (e.kind == pc::BusEvent::Kind::interrupt && e.number == 0x17) last_port = e.in.dx;
        EXPECT_EQ(last_port, 2);
    }
}

// A plain key after an extended one still acts.
TEST(ExtendedKeys, TheNextPlainKeyActs) {
    MonitorRun run(2);
    // The three bytes arrive together: 0 and 54h must be consumed as one key, leaving "t" as the
    // next. One job means that "t" acted and that 54h did not print as "T".
    run.keys(100, std::string("\0\x54", 2) + "t");
    run.keys(300, "\x1b");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.pc.printers[0]->jobs.size(), 1u);
}

// The calls of one pass in order: clock, cursor, key, poll, and after ESC
// the pass still polls before the loop ends.
TEST(Loop, PassOrderAndEscEndsAfterItsPass) {
    MonitorRun run(1);
    run.keys(100, "\x1b");
    EXPECT_EQ(run.run(), 0);
    std::vector<std::string> calls;
    bool after_esc = false;
    for (const auto& e : run.pc.log.entries()) {
        if (e.kind != pc::BusEvent::Kind::interrupt) continue;
        // INT 21h function 08h returns the key in AL, so recording starts when the program takes
        // the ESC, not when it was typed.
        if (e.number == 0x21 && e.in.ah() == 0x08 && e.out.al() == 0x1B) after_esc = true;
        if (!after_esc) continue;
        if (e.number == 0x17) calls.push_back("poll");
        if (e.number == 0x21 && e.in.ah() == 0x2C) calls.push_back("time");
        if (e.number == 0x10 && e.in.ah() == 0x00) calls.push_back("mode set");
    }
    // No "time" between the two entries means that no further pass began.
    EXPECT_EQ(calls, (std::vector<std::string>{"poll", "mode set"}));

    // The first pass of the loop: time, cursor to (39, 16), key test, poll.
    std::vector<std::string> pass;
    for (const auto& e : run.pc.log.entries()) {
        if (e.kind != pc::BusEvent::Kind::interrupt) continue;
        // The time read marks the start of a pass, and nothing is collected before it. In the
        // cursor call, DX 1027h is row 10h = 16 and column 27h = 39.
        if (e.number == 0x21 && e.in.ah() == 0x2C)
            pass.push_back("time");
        else if (pass.empty())
            continue;  // the title screen's key tests come before the loop
        else if (e.number == 0x10 && e.in.ah() == 0x02 && e.in.dx == 0x1027)
            pass.push_back("cursor");
        else if (e.number == 0x21 && e.in.ah() == 0x0B)
            pass.push_back("key test");
        else if (e.number == 0x17)
            pass.push_back("poll");
        // Stops after one pass, since later ones would repeat the same calls.
        if (pass.size() == 4) break;
    }
    EXPECT_EQ(pass, (std::vector<std::string>{"time", "cursor", "key test", "poll"}));
}

}  // namespace
