// SPDX-License-Identifier: MIT
// Printer faults against the real backends: file and sim: printers on FIFOs,
// full devices and vanished folders, and network printers that answer
// slowly, refuse or fall silent (a fake IPP server of the test's own). Each
// line ends sent, failed or unknown, never silently, and the caller's
// thread never waits for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "host/cli/configure.h"
#include "host/cli/status.h"
#include "host/printers/backend.h"
#include "host/printers/file.h"
#include "host/printers/ipp.h"
#include "host/printers/printers.h"
#include "support/fake_device_io.h"
#include "support/fake_ipp_server.h"
#include "support/ippeveprinter.h"
#include "support/temp_dir.h"

namespace {

using testing_pc::FakeIppServer;
using testing_pc::TempDir;
using testing_pc::test_line_bytes;
using testing_pc::wait_until;

constexpr std::uint8_t io_error = 0x08, not_busy = 0x80;

// How many descriptors of this process are open on path.
int open_descriptors_of(const std::string& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
    }
    return n;
}

// What a case sets up and what it does once the line is on its way.
struct Scene {
    TempDir dir;
    std::string fifo = dir / "fifo";
    int reader = -1, writer = -1;
    rlimit saved_limit{};
    bool limited = false;
    ~Scene() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
        restore_limit();
    }
    void make_fifo_with_reader() {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    // Fills the FIFO's buffer from a writer of the test's own.
    void fill_fifo() {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string chunk(4096, 'x');
        while (::write(writer, chunk.data(), chunk.size()) > 0) {
        }
    }
    void close_reader() {
        ::close(reader);
        reader = -1;
    }
    void restore_limit() {
        if (limited) ::setrlimit(RLIMIT_FSIZE, &saved_limit);
        limited = false;
    }
};

struct FileFault {
    const char* what;
    std::function<std::string(Scene&)> setup;    // the printer's spec
    std::function<void(Scene&)> before_print;    // once the printer is made
    std::function<void(Scene&)> while_printing;  // once the line is on its way
    const char* error_part;
    // A file: printer's time limit for the line: short where the case waits
    // it out.
    std::chrono::milliseconds line_limit = host::printers::AppendingPrinter::line_time_limit;
};

constexpr std::chrono::milliseconds short_limit{300};

TEST(FilePrinterFaults, EveryFailedLineIsNamedAndShowsAnIoError) {
    // A reader that leaves gives EPIPE, as in the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const FileFault cases[] = {
        {"a FIFO whose reader has gone",
         [](Scene& s) {
             s.make_fifo_with_reader();
             return "file:" + s.fifo;
         },
         [](Scene& s) { s.close_reader(); }, nullptr, "nobody read", short_limit},
        {"a FIFO whose reader stopped reading",
         [](Scene& s) {
             s.make_fifo_with_reader();
             s.fill_fifo();
             return "file:" + s.fifo;
         },
         nullptr, nullptr, "took no more data for 0.3 s; 0 of 79 bytes", short_limit},
        {"a FIFO whose reader leaves while the line waits for room",
         [](Scene& s) {
             s.make_fifo_with_reader();
             s.fill_fifo();
             return "file:" + s.fifo;
         },
         nullptr,
         [](Scene& s) {
             // Once the printer has the FIFO open beside our two ends.
             ASSERT_TRUE(wait_until([&] { return open_descriptors_of(s.fifo) == 3; },
                                    std::chrono::seconds(10)));
             s.close_reader();
         },
         "Broken pipe"},
        {"a full device", [](Scene&) { return std::string("file:/dev/full"); }, nullptr, nullptr,
         "0 of 79 bytes: No space left on device"},
        {"a file system that fills up half way",
         [](Scene& s) {
             ::getrlimit(RLIMIT_FSIZE, &s.saved_limit);
             rlimit small = s.saved_limit;
             small.rlim_cur = 40;
             EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
             s.limited = true;
             return "file:" + (s.dir / "out.txt");
         },
         nullptr, nullptr, "40 of 79 bytes"},
        {"a sim: folder removed",
         [](Scene& s) {
             ::mkdir((s.dir / "sim").c_str(), 0700);
             return "sim:" + (s.dir / "sim");
         },
         [](Scene& s) { std::filesystem::remove_all(s.dir / "sim"); }, nullptr,
         "No such file or directory"},
    };
    for (const FileFault& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const std::string spec = c.setup(scene);
        std::string error;
        std::shared_ptr<pc::PrinterPort> port;
        if (spec.starts_with("file:") && c.line_limit != FileFault{}.line_limit)
            port = std::make_shared<host::printers::FilePrinter>(spec.substr(5), c.line_limit);
        else
            port = host::printers::make_printer(spec, error);
        ASSERT_TRUE(port) << error;
        if (c.before_print) c.before_print(scene);
        ASSERT_TRUE(port->print(test_line_bytes())) << "the port takes the line at once";
        // A line that fails at once (a full device) may have ended already;
        // until it has, the port reads busy.
        const bool busy = (port->status() & not_busy) == 0;
        EXPECT_TRUE(busy || port->lines_waiting() == 0) << "busy while the line is on its way";
        if (c.while_printing) c.while_printing(scene);
        port->finish();
        scene.restore_limit();
        EXPECT_EQ(port->lines_waiting(), 0u);
        EXPECT_NE(port->status() & io_error, 0) << "bit 3 after the failed line";
        const auto lost = port->lines_not_printed();
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_FALSE(lost[0].maybe_printed);
        EXPECT_NE(lost[0].why.find(c.error_part), std::string::npos) << lost[0].why;
        const auto log = dynamic_cast<const host::printers::Backend&>(*port).log();
        EXPECT_EQ(log.sent, 0);
        EXPECT_EQ(log.failed, 1);
    }
}

TEST(FilePrinterFaults, AMissingSimFolderReadsAsAnIoError) {
    TempDir dir;
    const std::string folder = dir / "sim";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string error;
    auto port = host::printers::make_printer("sim:" + folder, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->status(), 0x90) << "no status file: ready";
    // The printer's folder watch publishes each change from its thread.
    const auto shows = [&](std::uint8_t s) {
        return wait_until([&] { return port->status() == s; }, std::chrono::seconds(10));
    };
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    EXPECT_TRUE(shows(io_error));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(shows(0x90)) << "back again";
}

TEST(StatusReport, AStatusQueryCreatesNoFiles) {
    TempDir dir;
    host::cli::Options options;
    options.status = true;
    options.lpt[0] = "file:" + (dir / "printed.txt");
    options.lpt[1] = "sim:" + dir.path();
    pc::MachineConfig config;
    std::string error;
    ASSERT_TRUE(host::cli::configure(options, config, error)) << error;
    const std::string report =
        host::cli::status_report(config, false, std::chrono::steady_clock::now());
    EXPECT_NE(report.find("LPT1 file:"), std::string::npos) << report;
    config = {};
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the query wrote into " << dir.path();
    // The check before the screen is taken still refuses what cannot be
    // created.
    EXPECT_FALSE(host::printers::make_printer("file:" + (dir / "no/such/folder.txt"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// ---------------------------------------------------------------- network printers

struct IppCase {
    const char* what;
    FakeIppServer::Behaviour behaviour;
    int sent, failed, unknown;
    const char* error_part;  // of the lost line; "" when it printed
    bool io_error_bit;
};

// The printer asked and its requests given up sooner than in the program, so
// that no case waits out the real limits; the server's slow answers scale
// with them.
const host::printers::IppTimes short_ipp_times{std::chrono::milliseconds(100),
                                               std::chrono::milliseconds(500)};

TEST(IppPrinterFaults, EachLineEndsSentFailedOrUnknown) {
    const IppCase cases[] = {
        {"accepted", {0, FakeIppServer::JobAnswer::accept}, 1, 0, 0, "", false},
        {"refused", {0, FakeIppServer::JobAnswer::refuse}, 0, 1, 0, "refused the job", true},
        {"taken and never answered",
         {0, FakeIppServer::JobAnswer::never},
         0,
         0,
         1,
         "the printer may have printed it",
         false},
        // Every status answer takes longer than the poll interval.
        {"accepted while each status answer is slower than the poll interval",
         {150, FakeIppServer::JobAnswer::accept},
         1,
         0,
         0,
         "",
         false},
    };
    for (const IppCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeIppServer server(c.behaviour);
        std::string error;
        auto port = host::printers::make_ipp_printer(server.uri(), error, short_ipp_times);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(port->wait_for_first_answer(20000));
        ASSERT_EQ(port->status(), 0x90);
        ASSERT_TRUE(port->print(test_line_bytes()));
        ASSERT_TRUE(
            wait_until([&] { return port->lines_waiting() == 0; }, std::chrono::seconds(30)))
            << "the line never went out";
        EXPECT_EQ(server.jobs_received(), 1);
        EXPECT_EQ((port->status() & io_error) != 0, c.io_error_bit) << int(port->status());
        const auto log = dynamic_cast<const host::printers::Backend&>(*port).log();
        EXPECT_EQ(log.sent, c.sent);
        EXPECT_EQ(log.failed, c.failed);
        EXPECT_EQ(log.unknown, c.unknown);
        const auto lost = port->lines_not_printed();
        ASSERT_EQ(lost.size(), c.sent == 1 ? 0u : 1u);
        if (!lost.empty()) {
            EXPECT_EQ(lost[0].maybe_printed, c.unknown == 1);
            EXPECT_NE(lost[0].why.find(c.error_part), std::string::npos) << lost[0].why;
        }
        // Two more polls: a line is never sent twice.
        const int polls = server.status_requests();
        ASSERT_TRUE(wait_until([&] { return server.status_requests() >= polls + 2; },
                               std::chrono::seconds(30)));
        EXPECT_EQ(server.jobs_received(), 1);
    }
}

TEST(IppPrinterFaults, FaultTextsComeFromTheCallThatFailed) {
    {
        // Nobody listens: the connection is refused.
        const int port_number = testing_pc::free_loopback_port();
        std::string error;
        auto port = host::printers::make_ipp_printer(
            "ipp://127.0.0.1:" + std::to_string(port_number) + "/ipp/print", error,
            short_ipp_times);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(port->wait_for_first_answer(20000));
        EXPECT_EQ(port->status(), 0x01);
        const std::string fault = port->fault();
        EXPECT_NE(fault.find("cannot connect to 127.0.0.1"), std::string::npos) << fault;
        EXPECT_EQ(fault.find("Bad file descriptor"), std::string::npos) << fault;
        ASSERT_TRUE(port->print(test_line_bytes()));
        port->finish();
        const auto lost = port->lines_not_printed();
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_FALSE(lost[0].maybe_printed);
        EXPECT_EQ(lost[0].why.find("Bad file descriptor"), std::string::npos) << lost[0].why;
    }
    {
        // A server that takes the request and says nothing.
        FakeIppServer server({60000, FakeIppServer::JobAnswer::accept});
        std::string error;
        auto port = host::printers::make_ipp_printer(server.uri(), error, short_ipp_times);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(wait_until([&] { return port->fault() != ""; }, std::chrono::seconds(30)));
        const std::string fault = port->fault();
        EXPECT_NE(fault.find("no answer within 0.5 s"), std::string::npos) << fault;
        EXPECT_EQ(fault.find("Success"), std::string::npos) << fault;
    }
}

}  // namespace
