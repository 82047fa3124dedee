// SPDX-License-Identifier: MIT
// The IPP backend against a real IPP printer: ippeveprinter on a free
// loopback port (support/ippeveprinter.h).
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>

#include "app/monitor.h"
#include "host/printers/backend.h"
#include "host/printers/ipp.h"
#include "host/printers/printers.h"
#include "support/fake_device_io.h"
#include "support/ippeveprinter.h"

namespace {

using testing_pc::test_line_bytes;
using testing_pc::wait_until;

class IppEvePrinter : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = printer_.unavailable()) GTEST_SKIP() << *why;
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "ippeveprinter's log:\n" << printer_.log();
    }

    void start_printer(const std::vector<std::string>& extra_args = {}) {
        ASSERT_TRUE(printer_.start(extra_args));
    }

    std::string uri() const { return printer_.uri(); }

    // The backend as make_printer builds it, asking and giving up sooner, so
    // that a frozen printer is seen without waiting out the real limits.
    std::shared_ptr<pc::PrinterPort> connect_backend() {
        std::string error;
        auto port = host::printers::make_ipp_printer(
            uri(), error, {std::chrono::milliseconds(200), std::chrono::milliseconds(1000)});
        EXPECT_TRUE(port) << error;
        return port;
    }

    // Waits until the port shows the status (the worker polls five times a second).
    ::testing::AssertionResult shows(pc::PrinterPort& port,
                                     const std::function<bool(std::uint8_t)>& wanted,
                                     const char* what) {
        if (wait_until([&] { return wanted(port.status()); }, std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "never " << what << "; status " << std::hex
                                             << int(port.status()) << ", fault: " << port.fault();
    }

    std::vector<std::string> spooled_documents() const { return printer_.spooled_documents(); }

    testing_pc::LocalIppPrinter printer_;
};

TEST_F(IppEvePrinter, ReadsReadyAndTheTestLineArrivesByteForByte) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->describe(), uri());
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    const auto line = test_line_bytes();
    ASSERT_TRUE(port->print(line));
    const auto& backend = dynamic_cast<const host::printers::Backend&>(*port);
    ASSERT_TRUE(wait_until([&] { return backend.log().sent + backend.log().failed > 0; },
                           std::chrono::seconds(20)));
    EXPECT_EQ(backend.log().sent, 1) << backend.log().last_error;
    ASSERT_TRUE(wait_until([&] { return !spooled_documents().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(spooled_documents(), std::vector<std::string>{std::string(line.begin(), line.end())});
}

TEST_F(IppEvePrinter, OutOfPaperThroughTheMediaFormShowsBit5) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    ASSERT_TRUE(printer_.empty_paper());
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return (s & 0x20) != 0; }, "out of paper"));
    EXPECT_FALSE(app::port_ready_for_test(port->status()));
}

TEST_F(IppEvePrinter, PausedByItsPrintCommandShowsNotSelected) {
    // The print command reports the printer paused, as a real one would
    // after a job went wrong.
    start_printer(printer_.pausing_command());
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    ASSERT_TRUE(port->print(test_line_bytes()));
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return (s & 0x10) == 0 && (s & 0x01) == 0; }, "paused"));
    EXPECT_FALSE(app::port_ready_for_test(port->status()));
}

TEST_F(IppEvePrinter, AStoppedPrinterShowsTimeOutWhileStatusKeepsAnswering) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));

    // Frozen: connections are still accepted by the kernel, nothing answers.
    printer_.signal(SIGSTOP);
    int answers = 0;
    EXPECT_TRUE(shows(
        *port,
        [&](std::uint8_t s) {
            ++answers;
            return (s & 0x01) != 0;
        },
        "timed out"));
    EXPECT_GT(answers, 1) << "status() went on answering while the request hung";
    const auto& backend = dynamic_cast<const host::printers::Backend&>(*port);
    EXPECT_NE(backend.fault(), "");

    printer_.signal(SIGCONT);
    EXPECT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready again"));

    // Gone: the connection is refused.
    printer_.stop();
    EXPECT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x01; }, "timed out after the printer ended"));
    ASSERT_TRUE(port->print(test_line_bytes()));
    ASSERT_TRUE(wait_until([&] { return backend.log().failed > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(backend.log().sent, 0) << "a line that did not arrive is not sent";
}

TEST_F(IppEvePrinter, ACupsQueueTheServerDoesNotKnowIsAnError) {
    start_printer();
    // The server CUPS clients would ask, pointed at our printer, which knows
    // no /printers/ queues.
    cupsSetServer(("localhost:" + std::to_string(printer_.port())).c_str());
    std::string error;
    const auto port = host::printers::make_printer("cups:NoSuchQueue", error);
    cupsSetServer(nullptr);
    EXPECT_FALSE(port);
    EXPECT_NE(error.find("has no queue named 'NoSuchQueue'"), std::string::npos) << error;
}

}  // namespace
