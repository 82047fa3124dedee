// SPDX-License-Identifier: MIT
// The printers that live in files: sim:DIR, file:PATH and the demo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/monitor.h"
#include "host/cli/configure.h"
#include "host/printers/backend.h"
#include "host/printers/demo.h"
#include "host/printers/file_stamp.h"
#include "host/printers/printers.h"
#include "host/printers/sim.h"
#include "support/fake_device_io.h"
#include "support/temp_dir.h"

namespace {

using host::printers::DemoPrinter;
using host::printers::SimPrinter;
using testing_pc::read_file;
using testing_pc::TempDir;
using testing_pc::test_line_bytes;
using testing_pc::write_file;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(SimStatusText, ParsesTwoHexDigitsAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::uint8_t expected;
    };
    constexpr std::uint8_t previous = 0x5A;
    const Case cases[] = {
        {"90", 0x90},   {"90\n", 0x90}, {"0x28", 0x28},   {"0X28\r\n", 0x28}, {"df", 0xDF},
        {"Df\n", 0xDF}, {"00", 0x00},   {"ff", 0xFF},     {"", previous},     {"\n", previous},
        {"9", 0x08},    {"900", 0x08},  {"0x", 0x08},     {"0x9", 0x08},      {"zz", 0x08},
        {" 90", 0x08},  {"9 0", 0x08},  {"0x0x90", 0x08}, {"-1", 0x08},       {"ready", 0x08},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::printers::sim_status_from_text(c.text, previous), c.expected)
            << '"' << c.text << '"';
}

// Each look publishes what the file says; the port's status() is that.
TEST(SimPrinter, EveryChangeOfTheStatusFileShowsAtTheNextLook) {
    TempDir dir;
    SimPrinter port(dir.path(), SimPrinter::WallClock::now, {}, false);
    EXPECT_EQ(port.describe(), "sim:" + dir.path());
    const auto look = [&] {
        (void)port.refresh();
        return port.status();
    };
    EXPECT_EQ(port.status(), 0x90) << "no status file, at the first look";
    write_file(dir / "status", "28\n");
    EXPECT_EQ(port.status(), 0x90) << "nothing changes between looks";
    EXPECT_EQ(look(), 0x28);
    write_file(dir / "status", "");  // caught between truncation and write
    EXPECT_EQ(look(), 0x28);
    write_file(dir / "status", "0xD0");
    EXPECT_EQ(look(), 0xD0);
    write_file(dir / "status", "on line");
    EXPECT_EQ(look(), 0x08);
    EXPECT_EQ(port.fault(), "") << "the printer's own I/O error";
    write_file(dir / "status", std::string(100, ' ') + "90");
    EXPECT_EQ(look(), 0x08) << "too long to be a status";
    ::unlink((dir / "status").c_str());
    EXPECT_EQ(look(), 0x90);
    ASSERT_EQ(::mkdir((dir / "status").c_str(), 0700), 0);
    EXPECT_EQ(look(), 0x08) << "unreadable status";
    EXPECT_EQ(port.fault(), "cannot read " + (dir / "status") + ": Is a directory");

    // The folder removed and made again: a fault of the backend while it is
    // gone, none once it is back.
    ASSERT_EQ(::rmdir((dir / "status").c_str()), 0);
    ASSERT_EQ(::rmdir(dir.path().c_str()), 0);
    EXPECT_EQ(look(), 0x08);
    EXPECT_EQ(port.fault(), "the folder " + dir.path() + " is missing");
    EXPECT_FALSE(port.report()->up());
    ASSERT_EQ(::mkdir(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(look(), 0x90);
    EXPECT_EQ(port.fault(), "");
    EXPECT_TRUE(port.report()->up());
}

// A wall clock that stands still where the test puts it, next to the
// timestamps the file system gave the status file.
struct FakeWallClock {
    SimPrinter::WallClock::time_point now{};
    std::function<SimPrinter::WallClock::time_point()> fn() {
        return [this] { return now; };
    }
};

SimPrinter::WallClock::time_point changed_at(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "no " << path;
    return SimPrinter::WallClock::time_point(
        std::chrono::duration_cast<SimPrinter::WallClock::duration>(
            std::chrono::seconds(st.st_ctim.tv_sec) +
            std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
}

TEST(SimPrinter, AnUnchangedStatusFileIsNotReadAgain) {
    TempDir dir;
    const std::string status = dir / "status";
    FakeWallClock clock;
    SimPrinter port(dir.path(), clock.fn(), {}, false);
    write_file(status, "28\n");
    clock.now = changed_at(status) + std::chrono::seconds(1);
    EXPECT_EQ(port.refresh(), 0x28);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(port.refresh(), 0x28);
    EXPECT_EQ(port.status_reads(), 1u);

    write_file(status, "0xD0");  // another size
    EXPECT_EQ(port.refresh(), 0xD0);
    EXPECT_EQ(port.refresh(), 0xD0);
    EXPECT_EQ(port.status_reads(), 2u);

    write_file(dir / "new", "10\n");  // another file of the same size
    ASSERT_EQ(::rename((dir / "new").c_str(), status.c_str()), 0);
    EXPECT_EQ(port.refresh(), 0x10);
    EXPECT_EQ(port.status_reads(), 3u);

    ::unlink(status.c_str());
    EXPECT_EQ(port.refresh(), 0x90);
    EXPECT_EQ(port.status_reads(), 3u) << "a missing file needs no read";
    write_file(status, "10\n");
    EXPECT_EQ(port.refresh(), 0x10);
    EXPECT_EQ(port.status_reads(), 4u) << "read again after it was missing";
}

TEST(SimPrinter, AFreshlyChangedFileIsReadUntilItSettles) {
    TempDir dir;
    const std::string status = dir / "status";
    FakeWallClock clock;
    SimPrinter port(dir.path(), clock.fn(), {}, false);
    write_file(status, "28\n");
    const auto changed = changed_at(status);
    clock.now = changed + std::chrono::milliseconds(1);
    EXPECT_EQ(port.refresh(), 0x28);
    EXPECT_EQ(port.refresh(), 0x28);
    EXPECT_EQ(port.status_reads(), 2u) << "within the file system's clock tick";
    clock.now = changed + SimPrinter::settle_time;
    EXPECT_EQ(port.refresh(), 0x28);
    EXPECT_EQ(port.refresh(), 0x28);
    EXPECT_EQ(port.status_reads(), 3u) << "read once more, then settled";
}

// A file beside status rewritten in place is truncated before it is
// written: read empty that soon after its change, it keeps what it said
// until it has settled. An empty file that has settled says nothing, and a
// file that was empty has nothing to keep.
TEST(SimPrinter, ADetailFileReadEmptyRightAfterItsChangeKeepsItsTextUntilItSettles) {
    TempDir dir;
    FakeWallClock clock;
    SimPrinter port(dir.path(), clock.fn(), {}, false);
    const std::string supplies = dir / "supplies", reasons = dir / "reasons";
    const auto names = [&] {
        std::string shown;
        const auto report = host::printers::report_of(port);
        for (const auto& supply : report->supplies) shown += supply.name + ";";
        for (const auto& word : report->states) shown += word.keyword + ";";
        return shown;
    };
    write_file(supplies, "62 toner black Black Toner\n");
    write_file(reasons, "");
    clock.now = changed_at(supplies) + SimPrinter::settle_time;
    port.refresh();
    ASSERT_EQ(names(), "Black Toner;");

    write_file(supplies, "");
    write_file(reasons, "toner-low-warning\n");
    clock.now = changed_at(supplies) + std::chrono::milliseconds(1);
    port.refresh();
    EXPECT_EQ(names(), "Black Toner;toner-low;") << "emptied just now: perhaps being written";
    clock.now = changed_at(supplies) + SimPrinter::settle_time;
    port.refresh();
    EXPECT_EQ(names(), "toner-low;") << "still empty once settled";
}

// Two writes of the same size in one tick of the file system's clock leave
// the file with the same stamp: the second must still be seen, even when the
// next poll comes long after (the monitor pauses in second 0 of a minute).
// This kernel may give a change right after a stat() a fine-grained
// timestamp; the printer is told the file system keeps whole seconds.
TEST(SimPrinter, ASameSizeRewriteRightAfterAReadIsSeen) {
    TempDir dir;
    const std::string status = dir / "status";
    // Repeated, in case one round straddles a second.
    for (int round = 0; round < 5; ++round) {
        ::unlink(status.c_str());  // the printer's first look finds none
        FakeWallClock clock;
        SimPrinter port(dir.path(), clock.fn(), std::chrono::seconds(1), false);
        write_file(status, "28\n");
        clock.now = changed_at(status) + std::chrono::milliseconds(1);
        ASSERT_EQ(port.refresh(), 0x28) << "round " << round;
        write_file(status, "90\n");
        clock.now += std::chrono::seconds(3);
        EXPECT_EQ(port.refresh(), 0x90) << "round " << round;
        EXPECT_EQ(port.refresh(), 0x90) << "round " << round;
        EXPECT_EQ(port.status_reads(), 2u) << "settled after the second read";
    }
}

TEST(SimPrinter, AReadSettlesOnceTheFilesClockHasMovedOn) {
    using std::chrono::milliseconds;
    const auto at = [](long s, long ns) { return timespec{s, ns}; };
    const auto wall = [](long s, long ms) {
        return SimPrinter::WallClock::time_point(std::chrono::seconds(s) + milliseconds(ms));
    };
    struct Case {
        const char* what;
        timespec modified, changed;
        SimPrinter::WallClock::time_point read_at;
        bool settled;
    };
    const Case cases[] = {
        {"in the same tick", at(100, 4000000), at(100, 4000000), wall(100, 5), false},
        {"just before settling", at(100, 4000000), at(100, 4000000), wall(100, 53), false},
        {"settled", at(100, 4000000), at(100, 4000000), wall(100, 54), true},
        {"ctime later than mtime counts", at(90, 4000000), at(100, 4000000), wall(100, 20), false},
        {"mtime later than ctime counts", at(100, 4000000), at(90, 4000000), wall(100, 20), false},
        {"a stamp in the future", at(200, 4000000), at(200, 4000000), wall(100, 0), false},
        {"whole seconds, 1 s on", at(100, 0), at(100, 0), wall(101, 0), false},
        {"whole seconds, 2 s on", at(100, 0), at(100, 0), wall(102, 0), true},
    };
    for (const Case& c : cases) {
        host::printers::FileStamp stamp;
        stamp.modified = c.modified;
        stamp.changed = c.changed;
        EXPECT_EQ(host::printers::sim_read_settled(stamp, c.read_at), c.settled) << c.what;
    }
}

TEST(SimPrinter, AppendsEveryJobToOutput) {
    TempDir dir;
    std::string error;
    auto port = host::printers::make_printer("sim:" + dir.path(), error);
    ASSERT_TRUE(port) << error;
    const auto line = test_line_bytes();
    ASSERT_TRUE(port->print(line));
    ASSERT_TRUE(port->print(line));
    port->finish();
    EXPECT_EQ(read_file(dir / "output"), as_text(line) + as_text(line));
    const auto& backend = dynamic_cast<host::printers::Backend&>(*port);
    EXPECT_EQ(backend.log().sent, 2);
}

// Whoever may write in a sim: folder could put a link to any file of ours
// at its output, for T to append to: such a folder is refused, after links
// to it are followed, with its owner and mode named.
TEST(SimFolder, OnlyOneOfOursOrRootsThatOnlyItsOwnerWritesIsUsed) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;          // chown'd to when not ours (needs root)
        bool via_link;        // the SPEC names a link to the folder
        const char* refusal;  // "" when taken
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"private", 0700, me, false, ""},
        {"readable by all", 0755, me, false, ""},
        {"a link to a good folder", 0755, me, true, ""},
        {"root's", 0755, 0, false, ""},
        {"writable by all", 0777, me, false, "mode 0777"},
        {"writable by all, sticky", 01777, me, false, "mode 1777"},
        {"writable by its group", 0775, me, false, "mode 0775"},
        {"a link to a folder writable by all", 0777, me, true, "mode 0777"},
        {"another user's", 0755, 65534, false, "uid 65534"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir / "printer";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owner != me && ::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            std::printf("skipped %s: %s\n", c.what, std::strerror(errno));
            continue;
        }
        std::string spec = "sim:" + folder;
        if (c.via_link) {
            ASSERT_EQ(::symlink(folder.c_str(), (dir / "link").c_str()), 0);
            spec = "sim:" + (dir / "link");
        }
        std::string error;
        const auto port = host::printers::make_printer(spec, error);
        if (*c.refusal == '\0') {
            EXPECT_TRUE(port) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(port) << c.what;
        EXPECT_TRUE(error.starts_with("refusing " + spec + ": the folder belongs to ")) << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("uid " + std::to_string(c.owner)), std::string::npos) << error;
    }
}

// The output is opened in the folder without following a link, and only
// while the folder is still a safe one; the status file may be a link.
TEST(SimFolder, TheOutputIsNeverALinksTarget) {
    TempDir dir;
    const std::string folder = dir / "printer";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    write_file(dir / "private", "kept\n");
    write_file(dir / "status", "28\n");
    ASSERT_EQ(::symlink((dir / "status").c_str(), (folder + "/status").c_str()), 0);
    std::string error;
    auto port = host::printers::make_printer("sim:" + folder, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->status(), 0x28) << "a status file that is a link is read";
    const auto& backend = dynamic_cast<const host::printers::Backend&>(*port);

    struct Case {
        const char* what;
        std::function<void()> act;
        const char* reason;
    };
    const Case cases[] = {
        {"output a link to another file",
         [&] { ASSERT_EQ(::symlink((dir / "private").c_str(), (folder + "/output").c_str()), 0); },
         "it is a symbolic link"},
        {"output a dangling link",
         [&] {
             ASSERT_EQ(::unlink((folder + "/output").c_str()), 0);
             ASSERT_EQ(::symlink((dir / "new").c_str(), (folder + "/output").c_str()), 0);
         },
         "it is a symbolic link"},
        {"the folder opened to all after the start",
         [&] {
             ASSERT_EQ(::unlink((folder + "/output").c_str()), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         "mode 0777"},
    };
    int failed = 0;
    for (const Case& c : cases) {
        c.act();
        ASSERT_TRUE(port->print(test_line_bytes()));
        port->finish();
        EXPECT_EQ(backend.log().failed, ++failed) << c.what;
        EXPECT_NE(backend.log().last_error.find(c.reason), std::string::npos)
            << c.what << ": " << backend.log().last_error;
    }
    EXPECT_EQ(read_file(dir / "private"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/output"));
    EXPECT_EQ(backend.log().sent, 0);
}

TEST(FilePrinters, WriteFailuresAreReportedAndNotCounted) {
    TempDir dir;
    std::string error;
    // sim: whose output cannot be created.
    auto sim = host::printers::make_printer("sim:" + dir.path(), error);
    ASSERT_TRUE(sim) << error;
    ASSERT_EQ(::mkdir((dir / "output").c_str(), 0700), 0);
    EXPECT_TRUE(sim->print(test_line_bytes())) << "taken, and failed later";
    // file: on a full disk.
    auto full = host::printers::make_printer("file:/dev/full", error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->status(), 0x90);
    EXPECT_TRUE(full->print(test_line_bytes()));
    for (auto* port : {sim.get(), full.get()}) {
        port->finish();
        const auto log = dynamic_cast<const host::printers::Backend&>(*port).log();
        EXPECT_EQ(log.sent, 0) << port->describe();
        EXPECT_EQ(log.failed, 1) << port->describe();
        EXPECT_FALSE(log.last_error.empty());
    }
    EXPECT_NE(
        dynamic_cast<const host::printers::Backend&>(*full).log().last_error.find("0 of 79 bytes"),
        std::string::npos);
}

TEST(FilePrinters, FilePrinterAppends) {
    TempDir dir;
    write_file(dir / "out.txt", "before\n");
    std::string error;
    auto port = host::printers::make_printer("file:" + (dir / "out.txt"), error);
    ASSERT_TRUE(port) << error;
    ASSERT_TRUE(port->print(test_line_bytes()));
    port->finish();
    EXPECT_EQ(read_file(dir / "out.txt"), "before\n" + as_text(test_line_bytes()));
}

struct FakeClock {
    DemoPrinter::Clock::time_point now{};
    std::function<DemoPrinter::Clock::time_point()> fn() {
        return [this] { return now; };
    }
};

TEST(DemoPrinter, TakesALineThenBusyThenAcknowledgeThenReady) {
    TempDir dir;
    std::string error;
    auto folder = host::printers::open_private_folder(dir / "demo", error);
    ASSERT_TRUE(folder) << error;
    FakeClock clock;
    DemoPrinter printer(folder, dir / "demo", "lpt1.txt", host::printers::demo_idle_status[0],
                        clock.fn());
    EXPECT_EQ(printer.status(), 0x90);
    const auto line = test_line_bytes();
    ASSERT_TRUE(printer.print(line));
    EXPECT_EQ(printer.status(), DemoPrinter::busy_status);
    clock.now += DemoPrinter::busy_time;
    EXPECT_EQ(printer.status(), DemoPrinter::busy_status) << "published only at the step";
    printer.step();
    EXPECT_EQ(printer.status(), DemoPrinter::ack_status);
    clock.now += DemoPrinter::ack_time;
    printer.step();
    EXPECT_EQ(printer.status(), 0x90);
    EXPECT_EQ(read_file(dir / "demo/lpt1.txt"), as_text(line));
    // A line handed over while it is busy is printed after the first, and
    // starts the pulse again.
    ASSERT_TRUE(printer.print(line));
    clock.now += DemoPrinter::busy_time / 2;
    ASSERT_TRUE(printer.print(line));
    clock.now += DemoPrinter::busy_time / 2;
    printer.step();
    EXPECT_EQ(printer.status(), DemoPrinter::busy_status);
    EXPECT_EQ(read_file(dir / "demo/lpt1.txt"), as_text(line) + as_text(line) + as_text(line));
    EXPECT_EQ(printer.log().sent, 3);
    EXPECT_EQ(printer.log().failed, 0);
}

TEST(DemoPrinter, OffLineAndOutOfPaperPrintersTakeTheLineButDoNotPrintIt) {
    TempDir dir;
    std::string error;
    auto folder = host::printers::open_private_folder(dir.path(), error);
    ASSERT_TRUE(folder) << error;
    for (int i : {1, 2}) {
        DemoPrinter printer(folder, dir.path(), "lpt.txt", host::printers::demo_idle_status[i]);
        EXPECT_FALSE(app::port_ready_for_test(printer.status()));
        EXPECT_TRUE(printer.print(test_line_bytes())) << "the port takes the bytes";
        EXPECT_EQ(printer.status(), host::printers::demo_idle_status[i]) << "no pulse";
        EXPECT_EQ(printer.log().sent, 0);
        EXPECT_EQ(printer.log().failed, 1);
        EXPECT_NE(printer.log().last_error.find(i == 1 ? "off line" : "out of paper"),
                  std::string::npos)
            << printer.log().last_error;
    }
    EXPECT_EQ(host::printers::demo_idle_status[1] & 0x10, 0) << "off line: not selected";
    EXPECT_EQ(host::printers::demo_idle_status[2] & 0x20, 0x20) << "out of paper";
    EXPECT_EQ(::access((dir / "lpt.txt").c_str(), F_OK), -1);
}

TEST(DemoFolder, RefusesFoldersThatAreNotPrivate) {
    TempDir dir;
    std::string error;
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(host::printers::open_private_folder(dir / "link", error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
    EXPECT_FALSE(host::printers::open_private_folder(dir / "open", error));
    EXPECT_NE(error.find("other users"), std::string::npos) << error;

    write_file(dir / "file", "x");
    EXPECT_FALSE(host::printers::open_private_folder(dir / "file", error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

    ASSERT_TRUE(host::printers::open_private_folder(dir / "new", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DemoFolder, DemoPrintersWriteWhereTheHelpSays) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // An earlier run's folder, with its lines.
    ASSERT_EQ(::mkdir((dir / "vardelux-demo").c_str(), 0700), 0);
    write_file(dir / "vardelux-demo/lpt1.txt", "an earlier run's line\r\n");
    host::cli::Options options;
    options.demo = true;
    pc::MachineConfig config;
    std::string error;
    const bool ok = host::cli::configure(options, config, error);
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(read_file(dir / "vardelux-demo/lpt1.txt"), "") << "emptied at start";
    ASSERT_TRUE(config.printers[0] && config.printers[1] && config.printers[2]);
    EXPECT_EQ(config.printers[0]->status(), 0x90);
    EXPECT_EQ(config.printers[1]->status(), host::printers::demo_idle_status[1]);
    EXPECT_EQ(config.printers[2]->status(), host::printers::demo_idle_status[2]);
    ASSERT_TRUE(config.printers[0]->print(test_line_bytes()));
    EXPECT_EQ(read_file(dir / "vardelux-demo/lpt1.txt"), as_text(test_line_bytes()));
    EXPECT_EQ(read_file(dir / "vardelux-demo/lpt2.txt"), "") << "created empty, to be followed";
}

}  // namespace
