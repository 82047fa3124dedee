// The IPP backend against a real IPP printer: ippeveprinter (Debian's
// cups-ipp-utils) on a free loopback port, without DNS-SD, with a private
// D-Bus bus because it will not start without one.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/fake_device_io.h"
#include "platform/temp_dir.h"

// Drives the IPP backend against a live printer process and checks the status byte, the delivery
// log and the spooled bytes. The fixture brings up a private bus, then start_printer picks a port
// and waits for a connection; only after that does uri() name a printer that connect_backend can
// reach. Since the printer and the backend's worker run beside the test, outcomes are awaited
// through wait_until with a time limit instead of being checked at once. The tests cause trouble
// from outside, through the printer's web form, its print command or signals, and watch what the
// port reports.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using testing_pc::TempDir;
using testing_pc::test_line_bytes;

// Returns the first executable match in PATH order, with the fixed folders tried last. An unset
// PATH counts as empty, so then only those folders are searched.
std::optional<std::string> find_program(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin";  // ippeveprinter lives in sbin
    std::size_t start = 0;
    // The last entry has no colon after it: find gives npos and min cuts that to the size. For
    // "/a:/b" the entries end at 2 and 5, then start becomes 6, which is past the size of 5 and
    // ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        // An empty entry, as in "/a::/b", is skipped, so "/name" is never tried for it.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A child process that dies with the test: killed in the destructor, and by
// the kernel should the test process die first.
class Child {
public:
    // The program in argv[0] needs its full path, because execve does not search PATH. The arrays
    // are built before the fork, so the child makes nothing but system calls until it is replaced.
    // The extra variables stand ahead of the inherited ones, so a lookup that takes the first
    // match finds them. A failed exec shows here only as a child that ended with 127; callers
    // notice it because the expected answer never comes.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          int stdout_fd, int stderr_fd) {
        std::vector<std::string> env = extra_env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Taken before the fork so that the child can tell whether its parent is still the same
        // process.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come. The
            // child then has another parent, sees the difference and ends by itself.
            if (::getppid() != parent) ::_exit(127);
            ::dup2(stdout_fd, 1);
            ::dup2(stderr_fd, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    // A copy would own the same process and kill its number a second time, when it might belong to
    // another process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The guard matters because pid_ is -1 after stop() or a failed fork, and kill with -1 would
    // signal every process the user may signal.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // SIGKILL also ends a child frozen by SIGSTOP. Waiting for it leaves no zombie and means that
    // its sockets are closed on return, so a later connection is refused. A second call does
    // nothing, which lets a test stop the child before the destructor does.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Binding to port 0 makes the kernel choose a free port, and getsockname tells which. The socket
// is closed again so that the printer can bind that port itself.
int free_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// The caller owns the returned socket and must close it; -1 means that nobody listens there.
int connect_loopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// A plain HTTP GET on loopback; the HTTP status code, or -1.
int http_get(int port, const std::string& target) {
    const int s = connect_loopback(port);
    if (s < 0) return -1;
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the printer into an error return; SIGPIPE would
    // end the whole test program.
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(s);
        return -1;
    }
    std::string reply;
    char buffer[4096];
    // Each wait for more data lasts at most 10 s. After a timeout or a closed connection the reply
    // has no full status line, and the parse below decides.
    pollfd p{s, POLLIN, 0};
    // The status line is all we need; the server may keep the connection.
    while (reply.find("\r\n") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    int code = -1;
    // For "HTTP/1.1 200 OK" the starred field swallows the minor version without being counted, so
    // one conversion means success. An empty reply gives EOF, not 1.
    if (std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &code) != 1) return -1;
    return code;
}

// The condition is tested before the clock, so one that already holds succeeds without a sleep. It
// runs again about every 20 ms and must bear repeated calls; the limit is checked only between
// calls and does not interrupt one.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ippeveprinter with everything it needs, in a scratch folder of its own.
class IppEvePrinter : public ::testing::Test {
protected:
    void SetUp() override {
        ippeveprinter_ = find_program("ippeveprinter");
        dbus_daemon_ = find_program("dbus-daemon");
        if (!ippeveprinter_)
            GTEST_SKIP() << "ippeveprinter is not installed (Debian package cups-ipp-utils)";
        if (!dbus_daemon_)
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
        ASSERT_EQ(::mkdir((dir_ / "spool").c_str(), 0700), 0);
        // The bus and the printer both write to this log; O_APPEND puts each write at its end.
        log_fd_ = ::open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(log_fd_, 0);

        // A private bus; its address is the first line it prints.
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        bus_address_ = "unix:path=" + (dir_ / "bus");
        dbus_.emplace(std::vector<std::string>{*dbus_daemon_, "--session", "--nofork",
                                               "--address=" + bus_address_, "--print-address=1"},
                      std::vector<std::string>{}, pipe_fds[1], log_fd_);
        ::close(pipe_fds[1]);
        // One byte is read at a time up to the newline. The parent has closed its write end, so a
        // daemon that dies gives end of file at once instead of costing the full 10 s.
        std::string printed;
        pollfd p{pipe_fds[0], POLLIN, 0};
        char c = 0;
        while (printed.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 &&
               ::read(pipe_fds[0], &c, 1) == 1)
            printed += c;
        ::close(pipe_fds[0]);
        // The printed line only shows that the bus is up; the printer is given bus_address_, not
        // this text.
        ASSERT_NE(printed.find("unix:"), std::string::npos) << "dbus-daemon did not start";
    }

    // Also runs after a skipped or failed SetUp, so each member may still be unset. The printer
    // ends before the bus it uses, and both have ended before the log is read.
    void TearDown() override {
        printer_.reset();
        dbus_.reset();
        if (log_fd_ >= 0) ::close(log_fd_);
        if (HasFailure())
            std::cerr << "ippeveprinter's log:\n" << testing_pc::read_file(dir_ / "log");
    }

    // Starts the printer, and returns once it takes connections.
    void start_printer(const std::vector<std::string>& extra_args = {}) {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on with its
        // next line.
        port_ = free_loopback_port();
        ASSERT_GT(port_, 0);
        // The -k option keeps job documents in the -d folder after printing; spooled_documents
        // depends on that.
        std::vector<std::string> argv{
            *ippeveprinter_,       "-r", "off",        "-n", "localhost", "-p",
            std::to_string(port_), "-f", "text/plain", "-k", "-d",        dir_ / "spool"};
        // Options have to come before the printer's name, which is the last argument.
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        argv.push_back("Vardelux Test");
        printer_.emplace(argv,
                         std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_,
                                                  "DBUS_SESSION_BUS_ADDRESS=" + bus_address_},
                         log_fd_, log_fd_);
        // The probe only opens and closes a TCP connection; no IPP request is made yet.
        ASSERT_TRUE(wait_until(
            [&] {
                const int s = connect_loopback(port_);
                if (s >= 0) ::close(s);
                return s >= 0;
            },
            std::chrono::seconds(15)))
            << "ippeveprinter does not answer on port " << port_;
    }

    std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }

    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and null
    // comes back. Callers check the port before using it.
    std::shared_ptr<pc::PrinterPort> connect_backend() {
        std::string error;
        auto port = pc::make_printer(uri(), error);
        EXPECT_TRUE(port) << error;
        return port;
    }

    // Waits until the port shows the status (the worker polls once a second).
    ::testing::AssertionResult shows(pc::PrinterPort& port,
                                     const std::function<bool(std::uint8_t)>& wanted,
                                     const char* what) {
        if (wait_until([&] { return wanted(port.status()); }, std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        // The pointer form of the cast gives null for another kind of port, and the message then
        // simply has no fault text.
        const auto* b = dynamic_cast<const pc::printers::Backend*>(&port);
        return ::testing::AssertionFailure()
               << "never " << what << "; status " << std::hex << int(port.status())
               << ", fault: " << (b ? b->fault() : "");
    }

    // The document of every kept job, in the order of the job numbers.
    std::vector<std::string> spooled_documents() const {
        std::vector<std::string> docs;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "spool"))
            if (e.path().extension() != ".prn") files.push_back(e.path());
        // The folder is listed in no particular order, so the names are sorted.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) docs.push_back(testing_pc::read_file(f));
        return docs;
    }

    // Members are destroyed in reverse order: the printer, then the bus, and the folder they write
    // to last.
    TempDir dir_;
    std::optional<std::string> ippeveprinter_, dbus_daemon_;
    std::string bus_address_;
    int log_fd_ = -1;
    int port_ = 0;
    std::optional<Child> dbus_;
    std::optional<Child> printer_;
};

// Ready is 90h exactly, bits 7 and 4. Equality also rules out bit 5 (out of paper) and bit 0
// (time-out).
TEST_F(IppEvePrinter, ReadsReadyAndTheTestLineArrivesByteForByte) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->describe(), uri());
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    const auto line = test_line_bytes();
    ASSERT_TRUE(port->print(line));
    const auto& backend = dynamic_cast<const pc::printers::Backend&>(*port);
    // print() only takes the line over; delivery shows later in the log. Waiting for either
    // counter lets a failure end the wait at once, with last_error as the message.
    ASSERT_TRUE(wait_until([&] { return backend.log().sent + backend.log().failed > 0; },
                           std::chrono::seconds(20)));
    EXPECT_EQ(backend.log().sent, 1) << backend.log().last_error;
    ASSERT_TRUE(wait_until([&] { return !spooled_documents().empty(); }, std::chrono::seconds(20)));
    // Comparing the whole list also proves that there was exactly one job.
    EXPECT_EQ(spooled_documents(), std::vector<std::string>{std::string(line.begin(), line.end())});
}

TEST_F(IppEvePrinter, OutOfPaperThroughTheMediaFormShowsBit5) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    ASSERT_EQ(http_get(port_, "/media?size1=na_letter_8.5x11in&level1=0"), 200);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return (s & 0x20) != 0; }, "out of paper"));
    EXPECT_FALSE(pc::printers::ready_for_test(port->status()));
}

TEST_F(IppEvePrinter, PausedByItsPrintCommandShowsNotSelected) {
    // The print command reports the printer paused, as a real one would
    // after a job went wrong.
    const std::string command = dir_ / "pause";
    // The printer reads STATE lines from the command's standard error. Exit code 0 keeps the job
    // itself successful, so the pause is the only trouble reported.
    testing_pc::write_file(command, "#!/bin/sh\necho 'STATE: +paused' >&2\nexit 0\n");
    ASSERT_EQ(::chmod(command.c_str(), 0700), 0);
    start_printer({"-c", command});
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));
    // The command runs only for a job, so something must be printed before the pause can appear.
    ASSERT_TRUE(port->print(test_line_bytes()));
    // A printer that timed out shows 01h, which lacks bit 4 as well; the test of bit 0 keeps that
    // from passing as paused.
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return (s & 0x10) == 0 && (s & 0x01) == 0; }, "paused"));
    EXPECT_FALSE(pc::printers::ready_for_test(port->status()));
}

TEST_F(IppEvePrinter, AStoppedPrinterShowsTimeOutWhileStatusKeepsAnswering) {
    start_printer();
    auto port = connect_backend();
    ASSERT_TRUE(port);
    ASSERT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready"));

    // Frozen: connections are still accepted by the kernel, nothing answers.
    printer_->signal(SIGSTOP);
    // Counts how often status() returned during the wait. A status() that blocked until the
    // request timed out would give the wanted bit on the first call and leave this at 1.
    int answers = 0;
    EXPECT_TRUE(shows(
        *port,
        [&](std::uint8_t s) {
            ++answers;
            return (s & 0x01) != 0;
        },
        "timed out"));
    EXPECT_GT(answers, 1) << "status() went on answering while the request hung";
    const auto& backend = dynamic_cast<const pc::printers::Backend&>(*port);
    EXPECT_NE(backend.fault(), "");

    // The same port has to recover once the printer runs again, without a new connect_backend.
    printer_->signal(SIGCONT);
    EXPECT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x90; }, "ready again"));

    // Gone: the connection is refused.
    printer_->stop();
    EXPECT_TRUE(shows(
        *port, [](std::uint8_t s) { return s == 0x01; }, "timed out after the printer ended"));
    // print() still accepts a line while the printer is gone; the loss shows up only in the failed
    // counter.
    ASSERT_TRUE(port->print(test_line_bytes()));
    ASSERT_TRUE(wait_until([&] { return backend.log().failed > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(backend.log().sent, 0) << "a line that did not arrive is not sent";
}

TEST_F(IppEvePrinter, ACupsQueueTheServerDoesNotKnowIsAnError) {
    start_printer();
    // The server CUPS clients would ask, pointed at our printer, which knows
    // no /printers/ queues.
    cupsSetServer(("localhost:" + std::to_string(port_)).c_str());
    std::string error;
    const auto port = pc::make_printer("cups:NoSuchQueue", error);
    // The server name is library state that would outlast this test; nullptr brings the default
    // back.
    cupsSetServer(nullptr);
    EXPECT_FALSE(port);
    EXPECT_NE(error.find("has no queue named 'NoSuchQueue'"), std::string::npos) << error;
}

}  // namespace
