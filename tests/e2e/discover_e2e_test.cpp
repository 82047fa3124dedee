// SPDX-License-Identifier: MIT
// The search of --discover against real daemons: inside private network and
// mount namespaces of the test's own (loopback with multicast, /run a fresh
// tmpfs), a private system bus, avahi-daemon and two ippeveprinter
// instances that announce themselves over DNS-SD, found by --discover. The
// file written must give both to --status --printers, up. Then the same
// search with the Avahi daemon missing, and with it and the CUPS server
// frozen.
//
// Needs root for the namespaces; nothing leaves them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/printers_file.h"
#include "support/ippeveprinter.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_pc::Child;
using testing_pc::find_program;
using testing_pc::read_file;
using testing_pc::TempDir;
using testing_pc::wait_until;
using testing_pc::write_file;

const std::string bus_socket = "/run/dbus/system_bus_socket";
const std::string bus_address = "unix:path=" + bus_socket;

// The whole test process moves into new namespaces: every daemon it starts
// and every program it runs shares them. Empty when it did, else why not.
std::string enter_private_namespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    // The bus socket, avahi-daemon's pid file and socket, and no cupsd.
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return std::string("a tmpfs on /run: ") + std::strerror(errno);
    ::mkdir("/run/dbus", 0755);
    ::mkdir("/run/avahi-daemon", 0755);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST),
                     ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    const int error = errno;
    ::close(s);
    if (!up) return std::string("bringing lo up with multicast: ") + std::strerror(error);
    return {};
}

struct Ran {
    std::string out, err;
    int status = -1;
    Clock::duration took{};
};

// Runs argv with extra_env, killed should it outlive limit.
Ran run(const TempDir& dir, const std::vector<std::string>& argv,
        const std::vector<std::string>& extra_env, Clock::duration limit) {
    const int out =
        ::open((dir / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err =
        ::open((dir / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Ran ran;
    const auto start = Clock::now();
    {
        Child child(argv, extra_env, out, err);
        while (Clock::now() - start < limit) {
            int status = 0;
            if (::waitpid(child.pid(), &status, WNOHANG) == child.pid()) {
                ran.status = status;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        ran.took = Clock::now() - start;
        if (ran.status == -1) child.stop();
    }
    ::close(out);
    ::close(err);
    ran.out = read_file(dir / "run.out");
    ran.err = read_file(dir / "run.err");
    return ran;
}

// A line of the file for the printer announced as service, by address or,
// when this machine resolves .local names, by host name.
std::regex file_line_for(const std::string& name, int port) {
    return std::regex("(^|\n)" + name + " ipps://(127\\.0\\.0\\.1|vardelux-test\\.local):" +
                      std::to_string(port) + "/ipp/print\n");
}

class DiscoverE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the test makes private network and mount namespaces";
        for (const char* program : {"dbus-daemon", "avahi-daemon", "ippeveprinter"}) {
            auto path = find_program(program);
            if (!path) GTEST_SKIP() << program << " is not installed (scripts/deps.sh installs it)";
            programs_.push_back(*path);
        }
        if (const std::string why = enter_private_namespaces(); !why.empty())
            GTEST_SKIP() << "no private namespaces here: " << why;
        log_ =
            ::open((dir_ / "daemons.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        write_file(dir_ / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>system</type>\n  <listen>" +
                       bus_address +
                       "</listen>\n  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                       "    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
                       "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n");
        bus_.emplace(std::vector<std::string>{programs_[0], "--nofork",
                                              "--config-file=" + dir_ / "bus.conf"},
                     std::vector<std::string>{}, log_, log_);
        ASSERT_TRUE(wait_until([] { return ::access(bus_socket.c_str(), F_OK) == 0; }, 10s))
            << read_file(dir_ / "daemons.log");
    }
    void TearDown() override {
        printers_.clear();
        avahi_.reset();
        bus_.reset();
        if (log_ >= 0) ::close(log_);
    }

    void start_avahi() {
        // Only loopback, IPv4, nothing of its own published: the two printers
        // are all there is to find.
        write_file(dir_ / "avahi.conf",
                   "[server]\nhost-name=vardelux-test\nuse-ipv4=yes\nuse-ipv6=no\n"
                   "allow-interfaces=lo\nenable-dbus=yes\nratelimit-interval-usec=0\n"
                   "[wide-area]\nenable-wide-area=no\n"
                   "[publish]\npublish-workstation=no\npublish-hinfo=no\n");
        const int avahi_log =
            ::open((dir_ / "avahi.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        avahi_.emplace(std::vector<std::string>{programs_[1], "--no-drop-root", "--no-chroot",
                                                "--no-rlimits", "-f", dir_ / "avahi.conf"},
                       env(), avahi_log, avahi_log);
        ::close(avahi_log);
        ASSERT_TRUE(wait_until(
            [&] {
                return read_file(dir_ / "avahi.log").find("Server startup complete") !=
                       std::string::npos;
            },
            10s))
            << read_file(dir_ / "avahi.log");
    }

    // An ippeveprinter announcing itself as name, with TLS keys of its own
    // so that its IPPS URI answers.
    int start_printer(const std::string& name, const std::string& folder) {
        const int port = testing_pc::free_loopback_port();
        ::mkdir((dir_ / folder).c_str(), 0700);
        ::mkdir((dir_ / (folder + "-keys")).c_str(), 0700);
        printers_.emplace_back(std::make_unique<Child>(
            std::vector<std::string>{programs_[2], "-p", std::to_string(port), "-f",
                                     "application/pdf,text/plain", "-k", "-d", dir_ / folder, "-K",
                                     dir_ / (folder + "-keys"), name},
            env(), log_, log_));
        EXPECT_TRUE(wait_until(
            [&] {
                const int s = testing_pc::connect_loopback(port);
                if (s >= 0) ::close(s);
                return s >= 0;
            },
            10s))
            << read_file(dir_ / "daemons.log");
        return port;
    }

    // The bus for everyone, and a home of the test's own for libcups' files.
    std::vector<std::string> env() const {
        return {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address, "HOME=" + dir_.path()};
    }
    Ran discover(std::chrono::milliseconds time, const std::vector<std::string>& extra = {},
                 bool json = false) {
        const std::string fraction = std::to_string(1000 + time.count() % 1000).substr(1);
        const std::string seconds =
            "--discover=" + std::to_string(time.count() / 1000) + "." + fraction;
        std::vector<std::string> argv{VARDELUX_BINARY, seconds};
        if (json) argv.insert(argv.end(), {"--format", "json"});
        std::vector<std::string> e = env();
        e.insert(e.end(), extra.begin(), extra.end());
        return run(dir_, argv, e, time + 10s);
    }

    TempDir dir_;
    std::vector<std::string> programs_;
    int log_ = -1;
    std::optional<Child> bus_, avahi_;
    std::vector<std::unique_ptr<Child>> printers_;
};

// What "within its time" allows beyond the time given: starting a process.
constexpr auto slack = 1500ms;

TEST_F(DiscoverE2e, FindsBothPrintersAnnouncedAndEndsInTimeWhenDaemonsAreMissingOrHang) {
    // No Avahi daemon yet, and never a CUPS server: it says so and ends.
    const Ran alone = discover(2000ms);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_LT(alone.took, 2000ms + slack);
    EXPECT_NE(alone.err.find("the Avahi daemon (Debian package avahi-daemon) cannot be reached"),
              std::string::npos)
        << alone.err;
    EXPECT_NE(alone.err.find("no CUPS queue is listed"), std::string::npos) << alone.err;
    EXPECT_NE(alone.out.find("# No printer was found."), std::string::npos) << alone.out;

    start_avahi();
    const int port_a = start_printer("Vardelux Test A", "a");
    const int port_b = start_printer("Vardelux Test B", "b");
    ASSERT_FALSE(HasFailure());

    // A printer is browsable once the daemon has probed its name, a second
    // or so after it registered: search again until both are in.
    Ran found;
    const auto until = Clock::now() + 12s;
    do {
        found = discover(3000ms);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_LT(found.took, 3000ms + slack);
    } while (!(std::regex_search(found.out, file_line_for("Vardelux-Test-A", port_a)) &&
               std::regex_search(found.out, file_line_for("Vardelux-Test-B", port_b))) &&
             Clock::now() < until);
    EXPECT_TRUE(std::regex_search(found.out, file_line_for("Vardelux-Test-A", port_a)))
        << found.out << found.err << read_file(dir_ / "avahi.log");
    EXPECT_TRUE(std::regex_search(found.out, file_line_for("Vardelux-Test-B", port_b)))
        << found.out << found.err;
    EXPECT_NE(found.out.find("# Vardelux Test A: Example Printer, address 127.0.0.1"),
              std::string::npos)
        << found.out;

    // The file as --printers reads it, every printer in it answering the
    // program's --status.
    const auto file = host::cli::parse_printers_file(found.out, "found");
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.printers.size(), 2u) << found.out;
    const std::string path = dir_ / "printers";
    {
        std::ofstream out(path);
        out << found.out;
    }
    const Ran status = run(
        dir_, {VARDELUX_BINARY, "--status", "--format", "json", "--printers", path}, env(), 20s);
    EXPECT_EQ(status.status, 0) << status.err;
    const auto report = nlohmann::json::parse(status.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << status.out << status.err;
    ASSERT_EQ(report["ports"].size(), 2u) << status.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report["ports"][i]["port"], file.printers[i].name) << status.out;
        EXPECT_EQ(report["ports"][i]["up"], true) << status.out << status.err;
    }

    const Ran json = discover(3000ms, {}, true);
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["printers"].size(), 2u) << json.out;
    EXPECT_EQ(doc["printers"][0]["service"], "Vardelux Test A");
    EXPECT_EQ(doc["printers"][0]["port"], port_a);
    EXPECT_EQ(doc["printers"][1]["source"], "dns-sd");
    EXPECT_EQ(doc["printers"][1]["make_and_model"], "Example Printer");

    // A CUPS server that takes the connection and never answers, and an
    // Avahi daemon that is frozen: both are left at the deadline.
    testing_pc::SilentListener silent_cups;
    ASSERT_GT(silent_cups.port(), 0);
    avahi_->signal(SIGSTOP);
    const Ran hung = discover(1500ms, {"CUPS_SERVER=" + silent_cups.host_port()});
    avahi_->signal(SIGCONT);
    EXPECT_EQ(hung.status, 0) << hung.err;
    EXPECT_LT(hung.took, 1500ms + slack);
    EXPECT_NE(hung.err.find("the CUPS server did not answer within 1.5 s"), std::string::npos)
        << hung.err;
    EXPECT_NE(hung.err.find("the Avahi daemon did not answer within 1.5 s"), std::string::npos)
        << hung.err;
}

}  // namespace
