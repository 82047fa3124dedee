// SPDX-License-Identifier: MIT
// The Linux parallel and USB printer devices over the fake device layer:
// status mappings, the write path and its failures, unplugging, the open
// errors and the search for devices.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/monitor.h"
#include "host/printers/backend.h"
#include "host/printers/device.h"
#include "support/fake_device_io.h"
#include "support/worker_steps.h"

namespace {

using host::printers::DeviceKind;
using host::printers::DevicePrinter;
using testing_pc::FakeDeviceIo;
using testing_pc::test_line_bytes;
using testing_pc::WorkerSteps;

constexpr int idle_parallel =
    0xDF;                       // not busy, no ACK, paper, selected, no error; bits 0-2 float high
constexpr int idle_usb = 0x18;  // selected, not error

// Opens one fake device through the real open path. The test and the printer share io, so a test
// can change the device's state, script its answers and move its clock while the printer stays
// open. The kind sets both the path and the major number given to the fake, and these have to
// agree for the open to succeed.
struct Rig {
    explicit Rig(DeviceKind kind, int raw)
        : io(std::make_shared<FakeDeviceIo>()),
          path(kind == DeviceKind::parallel ? "/dev/lp0" : "/dev/usb/lp0") {
        io->add(
            path,
            kind == DeviceKind::parallel ? host::printers::lp_major : host::printers::usblp_major,
            raw);
        std::string error;
        printer = host::printers::open_device_printer(io, path, error);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(printer) << error;
    }
    // Steps the printer by hand instead of calling start(), so the status returned is the one left
    // by exactly this poll and no test here has to wait for a thread.
    std::uint8_t poll() {
        WorkerSteps::poll(*printer);
        return printer->status();
    }
    std::shared_ptr<FakeDeviceIo> io;
    std::string path;
    std::shared_ptr<DevicePrinter> printer;
};

// Pairs a raw status byte from the driver with the byte status() has to return. In the result 0x80
// is not busy, 0x40 acknowledge, 0x20 paper out, 0x10 selected, 0x08 I/O error and 0x01 time-out.
struct StatusCase {
    const char* what;
    int raw;
    std::uint8_t bios;
};

// The port reports ACK and ERROR as active low, so those two bits are inverted, and bits 0-2 are
// dropped. BUSY is low when active too, but the result wants "not busy" there, so it passes
// unchanged. For example 0xD7 with 0x48 flipped is 0x9F, and without the low three bits 0x98: not
// busy, selected, error.
TEST(ParallelDevice, EachStatusLineAloneAndTogether) {
    const StatusCase cases[] = {
        {"idle and on line", 0xDF, 0x90},
        {"idle, reserved bits 0-2 low", 0xD8, 0x90},
        {"BUSY", 0x5F, 0x10},
        {"ACK pulse", 0x9F, 0xD0},
        {"paper out", 0xFF, 0xB0},
        {"not selected", 0xCF, 0x80},
        {"ERROR", 0xD7, 0x98},
        {"off line: busy, error, deselected", 0x47, 0x08},
        {"out of paper: busy, paper out, error, deselected", 0x67, 0x28},
        {"every line active", 0x37, 0x78},
    };
    Rig rig(DeviceKind::parallel, idle_parallel);
    for (const StatusCase& c : cases) {
        rig.io->set_raw(rig.path, c.raw);
        EXPECT_EQ(rig.poll(), c.bios) << c.what;
    }
    // One printer served all ten polls, so a count of 1 also shows that polling does not set the
    // flag again.
    EXPECT_EQ(rig.io->aborts_set(), 1) << "LPABORT must be set when the device is opened";
}

// The USB port status has only paper empty (0x20), selected (0x10) and not error (0x08). It has no
// busy line, so an idle printer always gets 0x80 added. For example 0x38 keeps 0x30 once the error
// bit is inverted and becomes 0xB0. In the last case 0xDF is cut to 0x18 and gives the idle
// result.
TEST(UsbDevice, EachPortStatusBit) {
    const StatusCase cases[] = {
        {"selected, no error", 0x18, 0x90},
        {"not selected", 0x08, 0x80},
        {"error", 0x10, 0x98},
        {"paper empty", 0x38, 0xB0},
        {"nothing set", 0x00, 0x88},
        {"undefined bits ignored", 0xDF, 0x90},
    };
    Rig rig(DeviceKind::usb, idle_usb);
    for (const StatusCase& c : cases) {
        rig.io->set_raw(rig.path, c.raw);
        EXPECT_EQ(rig.poll(), c.bios) << c.what;
    }
}

TEST(UsbDevice, BusyWhileTheLineIsInFlightThenOneAcknowledge) {
    Rig rig(DeviceKind::usb, idle_usb);
    ASSERT_EQ(rig.poll(), 0x90);
    std::vector<std::uint8_t> seen_while_writing;
    // The hook runs inside the device write, so status() has to stay callable while the worker is
    // in the middle of sending.
    rig.io->on_write = [&] { seen_while_writing.push_back(rig.printer->status()); };
    rig.io->script_waits({0, 0, 1});  // the transfer completes on the third look
    const auto line = test_line_bytes();
    EXPECT_TRUE(WorkerSteps::send(*rig.printer, line));
    ASSERT_EQ(seen_while_writing.size(), 1u);
    EXPECT_EQ(seen_while_writing[0], 0x10) << "selected, busy";
    EXPECT_EQ(rig.io->written(), line);
    EXPECT_EQ(rig.printer->status(), 0xD0) << "not busy, acknowledge, selected";
    // The acknowledge bit lasts only until the next poll, which puts the plain device status back.
    EXPECT_EQ(rig.poll(), 0x90);
    EXPECT_EQ(rig.printer->log().sent, 1);
    EXPECT_EQ(rig.printer->log().failed, 0);
}

TEST(UsbDevice, TransferThatNeverCompletesIsCancelledAndNotCounted) {
    Rig rig(DeviceKind::usb, idle_usb);
    rig.io->wait_otherwise = 0;  // the driver never reports the transfer done
    EXPECT_FALSE(WorkerSteps::send(*rig.printer, test_line_bytes()));
    EXPECT_EQ(rig.io->closes(), 1) << "closing cancels the transfer";
    const host::printers::PrintLog log = rig.printer->log();
    EXPECT_EQ(log.sent, 0);
    EXPECT_EQ(log.failed, 1);
    EXPECT_NE(log.last_error.find("did not take the data"), std::string::npos) << log.last_error;
    // The last good status stays visible under the fault: 0x90 with the time-out bit 0x01 gives
    // 0x91.
    EXPECT_EQ(rig.printer->status(), 0x91) << "time-out shown on top of a ready printer";
    // The fault is held for a fixed time on the fake's clock. Moving that clock lets the next poll
    // reopen the device without a real wait.
    rig.io->advance_ms(DevicePrinter::fault_hold_ms);
    EXPECT_EQ(rig.poll(), 0x90) << "the fault fades and the device is opened again";
}

// The script holds the results of successive writes: a positive number is the count of bytes
// taken, a negative one an errno value. Once the script runs out, each further write gets the
// value of otherwise.
struct WriteCase {
    const char* what;
    std::vector<long> script;
    long otherwise;
    const char* error_part;
    std::uint8_t fault_bit;
};

// Whatever part of the line was taken, a failed line counts once as failed and not at all as sent,
// and the message gives the bytes taken so far. In the third case 10 and 20 are accepted before
// EIO, hence "30 of 79 bytes". A driver error shows as I/O error 0x08, running into the deadline
// as time-out 0x01.
TEST(ParallelDevice, WriteFailuresAreNeverCountedAsSent) {
    const long eagain = -EAGAIN;
    const WriteCase cases[] = {
        {"EIO at once (off line)", {-EIO}, FakeDeviceIo::take_all, "0 of 79 bytes", 0x08},
        {"ENOSPC half way (paper ran out)",
         {40, -ENOSPC},
         FakeDeviceIo::take_all,
         "40 of 79 bytes",
         0x08},
        {"short writes, then EIO", {10, 20, -EIO}, FakeDeviceIo::take_all, "30 of 79 bytes", 0x08},
        {"unplugged half way", {30, -ENODEV}, FakeDeviceIo::take_all, "30 of 79 bytes", 0x08},
        {"no progress until the deadline", {25}, eagain, "took no data", 0x01},
    };
    for (const WriteCase& c : cases) {
        // A new rig for each case starts the log at zero and leaves no fault held over from the
        // case before.
        Rig rig(DeviceKind::parallel, idle_parallel);
        for (long r : c.script) rig.io->script_writes({r});
        rig.io->write_otherwise = c.otherwise;
        EXPECT_FALSE(WorkerSteps::send(*rig.printer, test_line_bytes())) << c.what;
        const host::printers::PrintLog log = rig.printer->log();
        EXPECT_EQ(log.sent, 0) << c.what;
        EXPECT_EQ(log.failed, 1) << c.what;
        EXPECT_NE(log.last_error.find(c.error_part), std::string::npos)
            << c.what << ": " << log.last_error;
        EXPECT_EQ(rig.printer->status() & c.fault_bit, c.fault_bit) << c.what;
        // The raw status is still idle here, so it is the fault bit alone that makes the port
        // count as not ready.
        EXPECT_FALSE(app::port_ready_for_test(rig.printer->status())) << c.what;
    }
}

TEST(ParallelDevice, PartialWritesAndWaitsStillDeliverTheWholeLine) {
    Rig rig(DeviceKind::parallel, idle_parallel);
    // A result of 0, EAGAIN or EINTR means try again and not failure. Writing has to resume at the
    // first byte not yet taken: 30 and then 20 are accepted, and the last write takes the
    // remaining 29 of 79.
    rig.io->script_writes({30, -EAGAIN, 0, -EINTR, 20, FakeDeviceIo::take_all});
    const auto line = test_line_bytes();
    EXPECT_TRUE(WorkerSteps::send(*rig.printer, line));
    EXPECT_EQ(rig.io->written(), line);
    EXPECT_EQ(rig.printer->log().sent, 1);
    EXPECT_EQ(rig.printer->status(), 0x90) << "no acknowledge is made up for a parallel port";
}

TEST(ParallelDevice, UnpluggedThenPluggedInAgain) {
    Rig rig(DeviceKind::parallel, idle_parallel);
    ASSERT_EQ(rig.poll(), 0x90);
    rig.io->with_device(rig.path, [](FakeDeviceIo::Device& d) { d.status_error = ENODEV; });
    // With the device gone there is no line status to keep, so the result is just 0x08 and 0x01
    // together.
    EXPECT_EQ(rig.poll(), 0x09) << "time-out and I/O error";
    EXPECT_NE(rig.printer->fault().find("No such device"), std::string::npos)
        << rig.printer->fault();
    EXPECT_EQ(rig.io->closes(), 1);
    // From here opening fails as well, as it does once the device node has disappeared.
    rig.io->with_device(rig.path, [](FakeDeviceIo::Device& d) { d.open_error = ENOENT; });
    EXPECT_EQ(rig.poll(), 0x09);
    EXPECT_FALSE(WorkerSteps::send(*rig.printer, test_line_bytes()));
    // Two polls have failed by now as well, but only the line that could not be sent is counted.
    EXPECT_EQ(rig.printer->log().failed, 1);
    // Plugging in again replaces the whole device record except its node, which clears both errors
    // set above. The printer still reports the fault until the hold time has passed.
    rig.io->with_device(rig.path, [](FakeDeviceIo::Device& d) {
        d = {d.node, 0, idle_parallel, 0};
    });
    rig.io->advance_ms(DevicePrinter::fault_hold_ms);
    EXPECT_EQ(rig.poll(), 0x90);
    EXPECT_EQ(rig.printer->fault(), "");
}

// Each case expects no printer and an error text containing all the listed parts, so a user can
// tell a missing device from one that is busy or not permitted.
TEST(DeviceOpen, OpenErrorsNameTheDeviceAndTheCure) {
    struct Case {
        const char* what;
        std::function<void(FakeDeviceIo&)> setup;
        const char* path;
        std::vector<const char*> parts;
    };
    const Case cases[] = {
        {"missing", [](FakeDeviceIo&) {}, "/dev/usb/lp0", {"/dev/usb/lp0 does not exist"}},
        {"no permission",
         [](FakeDeviceIo& io) {
             io.add("/dev/usb/lp0", host::printers::usblp_major, idle_usb);
             io.with_device("/dev/usb/lp0", [](FakeDeviceIo::Device& d) { d.open_error = EACCES; });
         },
         "/dev/usb/lp0",
         {"/dev/usb/lp0", "permission denied", "group lp"}},
        {"in use",
         [](FakeDeviceIo& io) {
             io.add("/dev/lp0", host::printers::lp_major, idle_parallel);
             io.with_device("/dev/lp0", [](FakeDeviceIo::Device& d) { d.open_error = EBUSY; });
         },
         "/dev/lp0",
         {"/dev/lp0 is busy"}},
        {"no port behind the node",
         [](FakeDeviceIo& io) {
             io.add("/dev/lp1", host::printers::lp_major, idle_parallel);
             io.with_device("/dev/lp1", [](FakeDeviceIo::Device& d) { d.open_error = ENXIO; });
         },
         "/dev/lp1",
         {"/dev/lp1 has no printer port"}},
        {"another character device",
         [](FakeDeviceIo& io) { io.add("/dev/tty0", 4, 0); },
         "/dev/tty0",
         {"/dev/tty0 is not a parallel or USB printer device"}},
        {"a USB device that is no printer",
         [](FakeDeviceIo& io) { io.add("/dev/usb/hiddev0", host::printers::usblp_major, 0, 96); },
         "/dev/usb/hiddev0",
         {"not a parallel or USB printer device"}},
    };
    for (const Case& c : cases) {
        auto io = std::make_shared<FakeDeviceIo>();
        c.setup(*io);
        std::string error;
        EXPECT_FALSE(host::printers::open_device_printer(io, c.path, error)) << c.what;
        for (const char* part : c.parts)
            EXPECT_NE(error.find(part), std::string::npos) << c.what << ": " << error;
    }
}

// Devices that fail to open are skipped without using up one of the three places, and gaps in the
// numbering do not end the search. Here lp0 and usb/lp1 fail, lp2, usb/lp3 and usb/lp9 are taken,
// and usb/lp15 would be a fourth.
TEST(DeviceOpen, DetectionTakesParallelThenUsbDevicesThatOpenUpToThree) {
    auto io = std::make_shared<FakeDeviceIo>();
    io->add("/dev/lp0", host::printers::lp_major, idle_parallel);
    io->with_device("/dev/lp0",
                    [](FakeDeviceIo::Device& d) { d.open_error = ENXIO; });  // no hardware
    io->add("/dev/lp2", host::printers::lp_major, idle_parallel);
    io->add("/dev/usb/lp1", host::printers::usblp_major, idle_usb, 1);
    io->with_device("/dev/usb/lp1", [](FakeDeviceIo::Device& d) { d.open_error = EACCES; });
    io->add("/dev/usb/lp3", host::printers::usblp_major, idle_usb, 3);
    io->add("/dev/usb/lp9", host::printers::usblp_major, idle_usb, 9);
    io->add("/dev/usb/lp15", host::printers::usblp_major, idle_usb, 15);
    const auto found = host::printers::detect_device_printers(io);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->describe(), "/dev/lp2");
    EXPECT_EQ(found[0]->kind(), DeviceKind::parallel);
    EXPECT_EQ(found[1]->describe(), "/dev/usb/lp3");
    EXPECT_EQ(found[1]->kind(), DeviceKind::usb);
    EXPECT_EQ(found[2]->describe(), "/dev/usb/lp9");
    EXPECT_TRUE(host::printers::detect_device_printers(std::make_shared<FakeDeviceIo>()).empty());
}

// The one test that runs the real worker thread, so it waits on real time with generous limits.
TEST(DeviceWorker, PollsAndSendsOffTheCallersThread) {
    auto io = std::make_shared<FakeDeviceIo>();
    io->add("/dev/usb/lp0", host::printers::usblp_major, 0x38);  // paper empty
    std::string error;
    auto printer = host::printers::open_device_printer(io, "/dev/usb/lp0", error);
    ASSERT_TRUE(printer) << error;
    // Until a poll has succeeded, the status is a bare time-out, so the port does not look ready.
    EXPECT_EQ(printer->status(), 0x01) << "no answer before the first poll";
    printer->start();
    ASSERT_TRUE(printer->wait_for_first_answer(10000));
    EXPECT_EQ(printer->status(), 0xB0);
    const auto line = test_line_bytes();
    // print() accepts the line although the status says paper out, and the worker does the sending
    // later.
    ASSERT_TRUE(printer->print(line));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends as soon as the line is logged as sent. The time limit turns a stuck worker
    // into a failed check below instead of a hang.
    while (printer->log().sent == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(printer->log().sent, 1);
    EXPECT_EQ(io->written(), line);
}

}  // namespace
