// SPDX-License-Identifier: MIT
// The emulated PC's own services: memory, the equipment word, the printer
// service, DOS console input and output, date and time, the printer devices,
// and the waits that stand in for busy loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/emulated_pc.h"
#include "support/temp_dir.h"

namespace {

using testing_pc::EmulatedPc;

// An address is segment times 16 plus a 16-bit offset, and a word access wraps the offset without
// touching the segment. Here the low byte lands at C7FFFh and the high byte at B8000h, not at
// C8000h.
TEST(Memory, OffsetsWrapInsideTheSegment) {
    EmulatedPc pc;
    pc::pokew({0xB800, 0xFFFF}, 0x1234);
    EXPECT_EQ(pc.machine.memory()[0xB800 * 16 + 0xFFFF], 0x34);
    EXPECT_EQ(pc.machine.memory()[0xB800 * 16 + 0x0000], 0x12) << "high byte wraps to offset 0";
    // The top segment wraps at 1 MiB like an 8086, never past emulated memory.
    pc::pokeb({0xFFFF, 0x0010}, 0x5A);
    // FFFF0h + 10h is 100000h, one past the top of 1 MiB, so the byte lands at address 0.
    EXPECT_EQ(pc.machine.memory()[0], 0x5A);
}

TEST(Equipment, PrinterCountInBits15And14) {
    for (int count = 0; count <= 3; ++count) {
        EmulatedPc pc(pc::Adapter::vga, count);
        // The shift binds tighter than the mask: the word is moved down by 14 and two bits are
        // kept, which is why 3 is the highest count.
        EXPECT_EQ(pc::_bios_equiplist() >> 14 & 3, count) << count << " printers";
    }
}

// Counting stops at the first gap, and a printer behind the gap is not installed at all. The
// machine is put together by hand because a plain number of printers cannot describe a gap.
TEST(Equipment, PortsCountOnlyFromLpt1Up) {
    testing_pc::VirtualHost host;
    pc::MachineConfig config;
    config.printers[1] = std::make_shared<testing_pc::TestPrinter>();  // LPT2 without LPT1
    pc::Machine machine(host, config);
    EXPECT_EQ(pc::_bios_equiplist() >> 14 & 3, 0);
    EXPECT_EQ(machine.printer(1), nullptr);
}

// One call of the printer service. Ports is the number of adapters from LPT1 up, printer counts
// from 0, and status is set on each of them before the call.
struct PrinterCase {
    int ports;
    std::uint16_t service, printer;
    std::uint8_t status;
    std::uint16_t expected;
};

TEST(PrinterService, StatusOrNoAdapter) {
    const PrinterCase cases[] = {
        {1, 1, 0, 0x90, 0x90},  // service 1 returns the status byte
        {1, 2, 0, 0xDF, 0xDF},  // service 2 too
        {1, 1, 1, 0x90, 0x01},  // no adapter at LPT2: AH comes back as it went in
        {0, 1, 0, 0x90, 0x01},  // no printer at all: LPT1 answers 01h
        {3, 1, 2, 0x18, 0x18}, {3, 1, 7, 0x90, 0x01},  // a printer number past LPT3
        {1, 7, 0, 0x90, 0x07},                         // an unknown service changes nothing
    };
    for (const auto& c : cases) {
        EmulatedPc pc(pc::Adapter::vga, c.ports);
        for (auto& p : pc.printers) p->set_status(c.status);
        // The service number goes in as AH, and the result is AH as it comes back. Without an
        // adapter nothing changes it, so service 1 yields 01h, which is not a status from a
        // printer, and service 7 yields 07h.
        EXPECT_EQ(pc::_bios_printer(c.service, c.printer, 0x24), c.expected)
            << "service " << c.service << " printer " << c.printer;
    }
}

TEST(PrinterService, ServiceOneDoesNotPrintOrReset) {
    EmulatedPc pc;
    // Service 1 must ignore the 24h passed as data; service 0 would print it. Each call asks the
    // device once, hence 100 polls below.
    for (int i = 0; i < 100; ++i) (void)pc::_bios_printer(1, 0, 0x24);
    EXPECT_TRUE(pc.printers[0]->jobs.empty());
    EXPECT_EQ(pc.printers[0]->polls, 100);
}

// A plain 48h would be the letter H; the 0 in front marks it as a scan code. kbhit has to stay
// true between the two halves, or the loop would end after the 0 and miss both the scan code and
// the T.
TEST(DosKeyboard, ExtendedKeyComesAsZeroThenScanCode) {
    EmulatedPc pc;
    pc.machine.keyboard().push_byte('a');
    pc.machine.keyboard().push_extended(0x48);  // up arrow
    pc.machine.keyboard().push_byte('T');
    std::vector<int> got;
    while (pc::kbhit()) got.push_back(pc::getch());
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 0x48, 'T'}));
}

// Time is read from the virtual host, so the difference is what kbhit itself waited. It must be
// above zero, because a polling loop would otherwise never move the clock.
TEST(DosKeyboard, KbhitWithoutKeyWaitsBrieflyOnTheHost) {
    EmulatedPc pc;
    const std::int64_t before = pc.host.local_us();
    EXPECT_EQ(pc::kbhit(), 0);
    const std::int64_t waited = pc.host.local_us() - before;
    EXPECT_GT(waited, 0);
    EXPECT_LE(waited, 20'000) << "a key test must not hold the loop long";
}

TEST(DosKeyboard, KeyScheduledDuringAWaitWakesIt) {
    EmulatedPc pc;
    const std::int64_t t0 = pc.host.local_us();
    // The key falls due 3 ms into the wait. kbhit has to return at that very moment, not when its
    // wait would have run out.
    pc.host.schedule_keys(t0 + 3'000, "x");
    EXPECT_EQ(pc::kbhit(), 1);
    EXPECT_EQ(pc.host.local_us(), t0 + 3'000);
    EXPECT_EQ(pc::getch(), 'x');
}

TEST(DosKeyboard, GetchWaitsForAKey) {
    EmulatedPc pc;
    const std::int64_t t0 = pc.host.local_us();
    // Two seconds is far more than the 20 ms one key test may take, so getch has to keep waiting
    // until the key arrives.
    pc.host.schedule_keys(t0 + 2'000'000, "q");
    EXPECT_EQ(pc::getch(), 'q');
    EXPECT_GE(pc.host.local_us(), t0 + 2'000'000);
}

// Ctrl-C is noticed by a mere key test and leaves as an exception, which a caller can catch to see
// the exit code. 130 is the usual 128 + 2 for an interrupt.
TEST(DosKeyboard, CtrlCEndsTheProgram) {
    EmulatedPc pc;
    pc.machine.keyboard().push_byte(0x03);
    try {
        (void)pc::kbhit();
        FAIL() << "Ctrl-C did not end the program";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 130);
    }
    // Ctrl+2 is the extended key 0, 03h: its scan code is not a Ctrl-C.
    pc.machine.keyboard().push_extended(0x03);
    // A 0 here also shows that the earlier 03h was taken out of the buffer; if it were still
    // there, it would be met first.
    EXPECT_EQ(pc::getch(), 0);
    EXPECT_EQ(pc::getch(), 0x03);
}

TEST(DosKeyboard, FullBufferDropsKeys) {
    EmulatedPc pc;
    // Pushing into a full buffer is harmless and leaves the size at capacity. Twenty keys fill it
    // only while capacity is no more than 20.
    for (int i = 0; i < 20; ++i) pc.machine.keyboard().push_byte('a');
    EXPECT_EQ(pc.machine.keyboard().size(), pc::Machine::Keyboard::capacity);
}

TEST(DosConsole, PutchWritesAtTheCursorKeepingColours) {
    EmulatedPc pc;
    pc::Regs r;
    r.ax = 0x0200;  // cursor to row 16, column 39
    // DH holds the row, 10h = 16, and DL the column, 27h = 39.
    r.dx = 0x1027;
    pc::int86(0x10, r);
    // Each cell is a character byte followed by its colour byte, so the odd offset (16 x 80 + 39)
    // x 2 + 1 = 2639 is the colour. putch must write only the byte before it.
    pc::pokeb({0xB800, (16 * 80 + 39) * 2 + 1}, 0x76);
    pc::putch('2');
    EXPECT_EQ(pc.char_at(39, 16), '2');
    EXPECT_EQ(pc.attr_at(39, 16), 0x76);
    EXPECT_EQ(pc.machine.display().cursor_col, 40);
    EXPECT_EQ(pc.machine.display().cursor_row, 16);
}

TEST(DosClock, DateAndTimeFromTheHost) {
    EmulatedPc pc(pc::Adapter::vga, 1, {2026, 12, 31, 4, 23, 59, 58, 50});
    pc::dosdate_t d{};
    pc::dostime_t t{};
    pc::_dos_getdate(&d);
    pc::_dos_gettime(&t);
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.dayofweek, 4);  // a Thursday
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.hsecond, 50);
    // 23:59:58.50 plus 2 s is 00:00:00.50 on 1 January, so the carry has to run through day, month
    // and year.
    pc.host.advance_us(2'000'000);
    pc::_dos_getdate(&d);
    EXPECT_EQ(d.year, 2027);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
}

// The dates sit at the calendar's edges: 2000 is a leap year, while 2100 is not, so its 1 March
// follows 28 February. The last one also ends 10 ms before midnight, where a rounding error would
// change the day.
TEST(Calendar, RoundTrip) {
    const pc::DateTime dates[] = {
        {1980, 1, 1, 2, 0, 0, 0, 0},
        {2000, 2, 29, 2, 12, 34, 56, 78},
        {2026, 12, 22, 2, 15, 35, 0, 0},
        {2100, 3, 1, 1, 23, 59, 59, 99},
    };
    for (const auto& d : dates) {
        const pc::DateTime back = pc::datetime_from_local_us(pc::local_us_from(d));
        EXPECT_EQ(back.year, d.year);
        EXPECT_EQ(back.month, d.month);
        EXPECT_EQ(back.day, d.day);
        // A count of microseconds holds no weekday, so it has to be worked out again from the
        // date.
        EXPECT_EQ(back.weekday, d.weekday) << d.year << "-" << int(d.month) << "-" << int(d.day);
        EXPECT_EQ(back.hour, d.hour);
        EXPECT_EQ(back.second, d.second);
        EXPECT_EQ(back.hundredths, d.hundredths);
    }
}

// A program that spins on the tick word would burn host time, so a repeated read of the same count
// turns into a sleep. One repeat may be answered at once; the second has to bring the new tick.
TEST(TickWord, PollingAnUnchangedCountSleepsToTheNextTick) {
    EmulatedPc pc;
    const pc::FarPtr tick{pc::bios_data_seg, pc::bda::timer_ticks};
    const std::uint16_t first = pc::peekw(tick);
    const int waits_before = pc.host.waits;
    std::uint16_t next = first;
    int reads = 0;
    while (next == first) {
        next = pc::peekw(tick);
        ++reads;
    }
    // The cast keeps the difference to 16 bits: from FFFFh to 0 it is still 1.
    EXPECT_EQ(static_cast<std::uint16_t>(next - first), 1);
    EXPECT_LE(reads, 2) << "the wait for a tick is one sleep, not a spin";
    EXPECT_GE(pc.host.waits, waits_before + 1);
}

// One hour is 3600 x 18.2065, about 65543 ticks, or 10007h. That no longer fits in 16 bits, so CX
// is 1 and DX is 7, and the high word is tested too.
TEST(TickWord, CountsFromLocalMidnight) {
    EmulatedPc pc(pc::Adapter::vga, 1, {2026, 6, 15, 1, 1, 0, 0, 0});  // 01:00:00
    pc::Regs r;
    r.ax = 0x0000;
    pc::int86(0x1A, r);
    const std::uint32_t ticks = static_cast<std::uint32_t>(r.cx) << 16 | r.dx;
    EXPECT_NEAR(static_cast<double>(ticks), 3600 * 18.2065, 1.0);
    // The order of these two reads matters. The first gives the low word INT 1Ah has just
    // reported, 7, and the second gives 8 after the sleep.
    EXPECT_EQ(pc::peekw({pc::bios_data_seg, pc::bda::timer_ticks}) & 0xFFFF, ticks & 0xFFFF)
        << "the first repeat is answered at once";
    EXPECT_EQ(pc::peekw({pc::bios_data_seg, pc::bda::timer_ticks}) & 0xFFFF, (ticks + 1) & 0xFFFF)
        << "the next read of the same word sleeps to the next tick";
}

// The LF gains a CR in front, while the CR that follows passes unchanged: "AB\n\r" becomes A, B,
// CR, LF, CR. All of it arrives as one job, on LPT2 only.
TEST(PrinterDevice, TextModeTurnsLfIntoCrLf) {
    EmulatedPc pc(pc::Adapter::vga, 2);
    pc::Stream* s = pc::fopen("lpt2", "w");
    ASSERT_NE(s, nullptr);
    pc::fprintf(s, "%s\n\r", "AB");
    EXPECT_EQ(pc::fclose(s), 0);
    ASSERT_EQ(pc.printers[1]->jobs.size(), 1u);
    EXPECT_EQ(pc.printers[1]->jobs[0], (std::vector<std::uint8_t>{'A', 'B', '\r', '\n', '\r'}));
    EXPECT_TRUE(pc.printers[0]->jobs.empty());
}

// The name is accepted in capitals and with its colon, and "b" switches the LF translation off.
TEST(PrinterDevice, BinaryModePassesBytes) {
    EmulatedPc pc;
    pc::Stream* s = pc::fopen("LPT1:", "wb");
    ASSERT_NE(s, nullptr);
    pc::fputs("A\n", s);
    EXPECT_EQ(pc::fclose(s), 0);
    ASSERT_EQ(pc.printers[0]->jobs.size(), 1u);
    EXPECT_EQ(pc.printers[0]->jobs[0], (std::vector<std::uint8_t>{'A', '\n'}));
}

TEST(PrinterDevice, NamesThatAreNotAConfiguredPrinterFail) {
    const auto cwd = std::filesystem::current_path();
    // A folder of its own: another build's suite may run this test beside it.
    const testing_pc::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    std::filesystem::current_path(dir);
    EmulatedPc pc(pc::Adapter::vga, 1);
    // A relative name handed on to the host would create a file in the current folder, which is
    // why that folder is an empty one and is checked at the end.
    for (const char* name : {"lpt2", "lpt3", "lpt4", "readme.txt", "lpt", "com1"})
        EXPECT_EQ(pc::fopen(name, "w"), nullptr) << name;
    EXPECT_EQ(pc::fopen("lpt1", "r"), nullptr) << "a printer cannot be read";
    pc::Stream* s = pc::fopen("lpt1", "w");
    ASSERT_NE(s, nullptr);
    pc::fputs("x", s);
    EXPECT_EQ(pc::fclose(s), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no device name may reach the host's files";
    // The current folder belongs to the whole process. It is set back before scratch goes out of
    // scope, so later tests do not start in a folder that is gone.
    std::filesystem::current_path(cwd);
}

// Opening succeeds even though the printer will refuse the data; the refusal is reported by
// fclose. "prn" is a second name for the first printer.
TEST(PrinterDevice, RefusedDataIsReportedAsNotSent) {
    EmulatedPc pc;
    pc.printers[0]->accept = false;
    pc::Stream* s = pc::fopen("prn", "w");
    ASSERT_NE(s, nullptr);
    pc::fputs("x\n", s);
    EXPECT_EQ(pc::fclose(s), -1);
    EXPECT_TRUE(pc.printers[0]->jobs.empty());
}

TEST(CallLog, RecordsInterruptsWithRegisters) {
    EmulatedPc pc;
    // Drops whatever the setup logged, so that entry 0 is the call made here.
    pc.log.clear();
    (void)pc::_bios_printer(1, 0, 0x24);
    ASSERT_EQ(pc.log.entries().size(), 1u);
    const pc::BusEvent& e = pc.log.entries()[0];
    EXPECT_EQ(e.kind, pc::BusEvent::Kind::interrupt);
    EXPECT_EQ(e.number, 0x17);
    // AH holds service 1 and AL the data byte 24h. The registers are kept from before and after
    // the call, so the status in the result does not overwrite the request.
    EXPECT_EQ(e.in.ax, 0x0124);
    EXPECT_EQ(e.in.dx, 0);
    EXPECT_EQ(e.out.ah(), 0x90);
}

TEST(VirtualClock, ForgottenExitHitsTheTimeLimit) {
    EmulatedPc pc;
    // The limit is a point on the virtual clock, here 1 s ahead. Each key test moves the clock a
    // little, so the endless loop below must reach it.
    pc.host.limit_us = pc.host.local_us() + 1'000'000;
    EXPECT_THROW(
        {
            for (;;) (void)pc::kbhit();
        },
        testing_pc::VirtualHost::TimeLimit);
}

}  // namespace

namespace key_test {

using testing_pc::EmulatedPc;

constexpr std::int64_t second_us = 1'000'000;

// The key tests of a loop that polls and does nothing else sleep until the
// next second; whatever else the program did since the previous key test
// makes the next one wait a moment, as always.
TEST(KeyTest, SleepsToTheNextSecondOnlyInAPurePollingLoop) {
    // The top left cell, which the cases read and write to change the picture or leave it as it
    // was.
    const pc::FarPtr screen{pc::colour_text_seg, 0};
    // One thing done between two key tests, and whether the second may still sleep to the next
    // second.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool sleeps;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"DOS time read",
         [] {
             pc::dostime_t t;
             pc::_dos_gettime(&t);
         },
         true},
        {"printer status read", [] { (void)pc::_bios_printer(2, 0, 0); }, true},
        {"the same character again", [=] { pc::pokeb(screen, pc::peekb(screen)); }, true},
        {"the cursor set where it stands",
         [] {
             // Apart from AX the registers are zero, so this asks for row 0, column 0, where the
             // loop below has already put the cursor.
             pc::Regs r;
             r.ax = 0x0200;
             pc::int86(0x10, r);
         },
         true},
        {"the cursor moved",
         [] {
             pc::Regs r;
             r.ax = 0x0200;
             r.dx = 0x0505;
             pc::int86(0x10, r);
         },
         false},
        {"a character changed", [=] { pc::pokeb(screen, 'X'); }, false},
        {"a character blanked and written again",
         [=] {
             // The cell ends as it began. What counts is the screen's content at the next key
             // test, not that it was written to.
             const std::uint8_t was = pc::peekb(screen);
             pc::pokeb(screen, 'X');
             pc::pokeb(screen, was);
         },
         true},
        {"the tick word read",
         [] {
             (void)pc::peekw({pc::bios_data_seg, pc::bda::timer_ticks});
         },
         false},
        {"the time of day read",
         [] {
             pc::Regs r;
             pc::int86(0x1A, r);
         },
         false},
        {"timer channel 0 read", [] { (void)pc::inp(0x40); }, false},
        {"the speaker switched", [] { pc::outp(0x61, 0x03); }, false},
        {"a byte printed", [] { (void)pc::_bios_printer(0, 0, 'A'); }, false},
        {"a stream printed",
         [] {
             pc::Stream* s = pc::fopen("lpt1", "w");
             pc::fputs("x", s);
             (void)pc::fclose(s);
         },
         false},
    };
    for (const Case& c : cases) {
        EmulatedPc pc;  // 10:30:15.00
        // Gives each case a known cursor position, which the two cursor cases rely on.
        pc::Regs home;
        home.ax = 0x0200;
        pc::int86(0x10, home);
        EXPECT_FALSE(pc.machine.dos_key_waiting());  // the display is new: a short wait
        EXPECT_EQ(pc.host.second_waits, 0) << c.what;
        EXPECT_FALSE(pc.machine.dos_key_waiting());  // nothing since: sleeps
        // These two are ASSERTs because the rest builds on them: one long sleep is done and the
        // clock stands on a whole second, so the next one must last exactly 1,000,000 us.
        ASSERT_EQ(pc.host.second_waits, 1) << c.what;
        ASSERT_EQ(pc.host.local_us() % second_us, 0) << c.what;
        c.act();
        const std::int64_t before = pc.host.local_us();
        EXPECT_FALSE(pc.machine.dos_key_waiting());
        // The count goes from 1 to 2 only if the key test after the act slept to the next second;
        // a short wait leaves it at 1.
        EXPECT_EQ(pc.host.second_waits, c.sleeps ? 2 : 1) << c.what;
        if (c.sleeps)
            EXPECT_EQ(pc.host.local_us(), before + second_us) << c.what;
        else
            EXPECT_LE(pc.host.local_us(), before + 10'000 + 200) << c.what;
    }
}

// What ends the sleep: a key, a printer's change, a step of the wall clock.
TEST(KeyTest, SleepEndsAtAKeyAPrinterChangeOrAClockStep) {
    struct Case {
        const char* what;
        // Gets the machine as an argument because each case runs on a fresh one; at is the moment
        // in the middle of the sleep when the event is due.
        std::function<void(EmulatedPc&, std::int64_t at)> schedule;
        bool key;
        std::int64_t clock_after;  // from at
    };
    const Case cases[] = {
        {"key", [](EmulatedPc& pc, std::int64_t at) { pc.host.schedule_keys(at, "a"); }, true, 0},
        {"printer",
         [](EmulatedPc& pc, std::int64_t at) {
             pc.host.schedule(at, [&pc] { pc.printers[0]->set_status(0x10); });
         },
         false, 0},
        {"clock step back",
         [](EmulatedPc& pc, std::int64_t at) {
             // After a step back of an hour, the second being waited for lies more than an hour
             // ahead; a sleep that ignored the step would last that long.
             pc.host.schedule_clock_step(at, -3600 * second_us);
         },
         false, -3600 * second_us},
        {"clock step on",
         [](EmulatedPc& pc, std::int64_t at) { pc.host.schedule_clock_step(at, 3600 * second_us); },
         false, 3600 * second_us},
    };
    for (const Case& c : cases) {
        EmulatedPc pc;
        EXPECT_FALSE(pc.machine.dos_key_waiting());
        EXPECT_FALSE(pc.machine.dos_key_waiting());  // sleeps to 10:30:16
        // 300 ms into the second that starts at 10:30:16, well before the sleep would end by
        // itself at 10:30:17.
        const std::int64_t at = pc.host.local_us() + 300'000;
        c.schedule(pc, at);
        // Only the key case may report a key; the other events end the sleep early and still
        // answer that none is waiting.
        EXPECT_EQ(pc.machine.dos_key_waiting(), c.key) << c.what;
        // The sleep ends at the event itself. After a clock step the local time has moved as well,
        // so at 10:30:16.30 a step back of an hour leaves 9:30:16.30.
        EXPECT_EQ(pc.host.local_us(), at + c.clock_after) << c.what;
        // One long sleep from the preparation and the one cut short; the early end must not lead
        // to a third within the same key test.
        EXPECT_EQ(pc.host.second_waits, 2) << c.what;
    }
}

}  // namespace key_test
