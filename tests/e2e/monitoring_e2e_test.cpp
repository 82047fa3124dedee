// SPDX-License-Identifier: MIT
// The real program as the monitoring tools run it: --check as a monitoring
// host runs a check (a time limit, the exit status, the first line),
// --watch's lines as simulated printers change, and the metrics file read by
// promtool and by Debian's node exporter over HTTP on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/ippeveprinter.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int start_ms = 10000;  // generous: the tests run in parallel on loaded machines
constexpr const char* promtool = "/usr/bin/promtool";
constexpr const char* node_exporter = "/usr/bin/prometheus-node-exporter";

using testing_pc::TempDir;

// A printer folder with its status file.
std::string sim_printer(const TempDir& dir, const std::string& name, const std::string& status) {
    std::filesystem::create_directories(dir / name);
    std::ofstream(dir / (name + "/status"), std::ios::trunc) << status << "\n";
    return "sim:" + (dir / name);
}

void set_status(const TempDir& dir, const std::string& name, const std::string& status) {
    std::ofstream(dir / (name + "/status"), std::ios::trunc) << status << "\n";
}

using Child = testing_pc::RunningProgram;

std::vector<std::string> vardelux(std::vector<std::string> args) {
    args.insert(args.begin(), VARDELUX_BINARY);
    return args;
}

// What a monitoring host takes from a check: its exit status and its first
// line, the command killed when it overruns its time limit.
struct CheckRun {
    int exit_code = -1;  // -1: killed by the time limit or by a signal
    std::string first_line;
};
CheckRun run_check(const std::vector<std::string>& args, int limit_ms = 20000) {
    Child child(vardelux(args));
    const std::string out = child.read_all(limit_ms);
    CheckRun run;
    run.first_line = out.substr(0, out.find('\n'));
    if (const auto status = child.wait(1000); status && WIFEXITED(*status))
        run.exit_code = WEXITSTATUS(*status);
    return run;
}

TEST(CheckCommand, ExitStatusAndFirstLineAsAMonitoringHostReadsThem) {
    TempDir dir;
    struct Case {
        std::vector<std::string> statuses;  // one sim printer per status, LPT1 up
        std::vector<std::string> options;   // after --check and the printers
        int exit_code;
        std::string line;
    };
    const std::string demo_perf =
        " | LPT1=144;;;0;255 'LPT1 Black Toner'=62%;@10;@0;0;100 LPT2=8;;;0;255 LPT3=40;;;0;255 "
        "'LPT3 Toner Cartridge'=3%;@10;@0;0;100";
    const Case cases[] = {
        {{"90"}, {}, 0, "VARDELUX OK - LPT1 ready | LPT1=144;;;0;255"},
        {{"90", "10"},
         {},
         0,
         "VARDELUX OK - LPT1 ready, LPT2 busy printing | LPT1=144;;;0;255 LPT2=16;;;0;255"},
        {{"80"}, {}, 1, "VARDELUX WARNING - LPT1 off line | LPT1=128;;;0;255"},
        {{"90", "00", "28"},
         {},
         2,
         "VARDELUX CRITICAL - LPT1 ready, LPT2 off line, LPT3 out of paper | LPT1=144;;;0;255 "
         "LPT2=0;;;0;255 LPT3=40;;;0;255"},
        // A parallel printer raises ERROR whenever it goes off line.
        {{"08"}, {}, 1, "VARDELUX WARNING - LPT1 off line | LPT1=8;;;0;255"},
        {{"98"}, {}, 2, "VARDELUX CRITICAL - LPT1 I/O error | LPT1=152;;;0;255"},
        {{"01"}, {}, 2, "VARDELUX CRITICAL - LPT1 timed out | LPT1=1;;;0;255"},
        // The demo's LPT2 and LPT3 give words, as sim: printers with a
        // reasons file do: they are judged by them and by their supplies.
        {{},
         {"--demo"},
         2,
         "VARDELUX CRITICAL - LPT1 ready, LPT2 offline, LPT3 media-empty, toner-low, Toner "
         "Cartridge 3 %" +
             demo_perf},
        {{},
         {"--demo", "--ignore", "paper"},
         1,
         "VARDELUX WARNING - LPT1 ready, LPT2 offline, LPT3 media-empty (ignored), toner-low, "
         "Toner Cartridge 3 %" +
             demo_perf},
        {{},
         {"--demo", "--ignore=offline,paper,supplies"},
         0,
         "VARDELUX OK - LPT1 ready, LPT2 offline (ignored), LPT3 media-empty (ignored), "
         "toner-low (ignored), Toner Cartridge 3 % (ignored)" +
             demo_perf},
        // What an item does not name stays as it is.
        {{"01", "98"},
         {"--ignore", "unreachable,offline"},
         2,
         "VARDELUX CRITICAL - LPT1 timed out (ignored), LPT2 I/O error | LPT1=1;;;0;255 "
         "LPT2=152;;;0;255"},
        // Thresholds change nothing for a printer without supplies.
        {{"90"},
         {"--supply-warning", "50", "--supply-critical", "20"},
         0,
         "VARDELUX OK - LPT1 ready | LPT1=144;;;0;255"},
        // Bad thresholds and lists are told on the one line.
        {{"90"},
         {"--supply-warning", "101"},
         3,
         "VARDELUX UNKNOWN - invalid percentage '101' for '--supply-warning': use a whole "
         "number from 0 to 100"},
        {{"90"},
         {"--supply-critical", "-1"},
         3,
         "VARDELUX UNKNOWN - invalid percentage '-1' for '--supply-critical': use a whole "
         "number from 0 to 100"},
        {{"90"},
         {"--supply-warning", "5", "--supply-critical", "10"},
         3,
         "VARDELUX UNKNOWN - --supply-critical 10 is above --supply-warning 5: a supply is "
         "critical at or below it"},
        {{"90"},
         {"--ignore", "offline,toner"},
         3,
         "VARDELUX UNKNOWN - unknown item 'toner' in --ignore: use offline, paper, supplies or "
         "unreachable"},
        {{"90"},
         {"--ignore", "paper", "--ignore", "offline"},
         3,
         "VARDELUX UNKNOWN - option '--ignore' may be given only once"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--check"};
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            args.push_back("--lpt" + n);
            args.push_back(sim_printer(dir, "p" + n, c.statuses[i]));
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CheckRun run = run_check(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.line;
        EXPECT_EQ(run.first_line, c.line);
    }
}

TEST(CheckCommand, UnknownWhenItCannotLookAtThePrinters) {
    TempDir dir;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--check", "--bogus"}, "VARDELUX UNKNOWN - unrecognized option '--bogus'"},
        {{"--bogus", "--check"}, "VARDELUX UNKNOWN - unrecognized option '--bogus'"},
        {{"--check", "--lpt1", "sim:" + (dir / "missing")},
         "VARDELUX UNKNOWN - --lpt1: the folder " + (dir / "missing") +
             " of sim:" + (dir / "missing") + " does not exist (create it first)"},
    };
    for (const auto& [args, line] : cases) {
        const CheckRun run = run_check(args);
        EXPECT_EQ(run.exit_code, 3) << line;
        EXPECT_EQ(run.first_line, line);
    }
    // --status keeps its exit status for the same mistakes.
    EXPECT_EQ(run_check({"--status", "--bogus"}).exit_code, 2);
}

TEST(CheckCommand, APrinterThatDoesNotAnswerIsCritical) {
    // A loopback port nobody listens on.
    const CheckRun run = run_check({"--check", "--lpt1", "ipp://127.0.0.1:1/ipp/print"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.first_line.starts_with("VARDELUX CRITICAL - LPT1 ")) << run.first_line;
    EXPECT_TRUE(run.first_line.ends_with(" | LPT1=1;;;0;255")) << run.first_line;
}

// Whatever the printers do, --status and --check end within their 5 s; here
// the servers take the connection and never say a word: an ipps:// printer
// that never completes the TLS handshake, and a CUPS server asked about
// three queues, or about more queues than the printers are made on threads.
TEST(CheckCommand, StatusAndCheckEndWithinFiveSecondsOfSilentServers) {
    const testing_pc::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const std::string ipps = "ipps://" + silent.host_port() + "/ipp/print";
    const std::string ipp = "ipp://" + silent.host_port() + "/ipp/print";
    TempDir dir;
    constexpr std::size_t queues = 12;
    {
        std::ofstream file(dir / "printers");
        for (std::size_t i = 0; i < queues; ++i) file << "q" << i << " cups:Q" << i << "\n";
    }
    const std::pair<std::vector<std::string>, std::size_t> printers[] = {
        {{"--lpt1", ipps}, 1},
        {{"--lpt1", "cups:A", "--lpt2", "cups:B", "--lpt3", "cups:C"}, 3},
        {{"--lpt1", ipps, "--lpt2", "cups:A", "--lpt3", ipp}, 3},
        {{"--printers", dir / "printers"}, queues},
    };
    for (const auto& [ports, count] : printers)
        for (const std::string form : {"--check", "--status"}) {
            std::vector<std::string> args = {"/usr/bin/env", "CUPS_SERVER=" + silent.host_port(),
                                             VARDELUX_BINARY, form};
            args.insert(args.end(), ports.begin(), ports.end());
            SCOPED_TRACE(form + " " + ports[1]);
            const auto started = Clock::now();
            Child child(args);
            const std::string out = child.read_all(30000);
            const auto status = child.wait(15000);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            ASSERT_TRUE(status && WIFEXITED(*status)) << out;
            EXPECT_LT(took.count(), 5000) << out;
            if (form == "--check") {
                EXPECT_EQ(WEXITSTATUS(*status), 2) << out;
                EXPECT_TRUE(out.starts_with("VARDELUX CRITICAL - ")) << out;
                EXPECT_NE(out.find(" no answer"), std::string::npos) << out;
            } else {
                EXPECT_EQ(WEXITSTATUS(*status), 0) << out;
                std::size_t timed_out = 0;
                for (std::size_t at = out.find(" status=01 "); at != std::string::npos;
                     at = out.find(" status=01 ", at + 1))
                    ++timed_out;
                EXPECT_EQ(timed_out, count) << out;
            }
        }
}

// The threads of the whole process, sampled every 10 ms from the start:
// within 16 while printers are still being made (cups: queues looked up on
// a CUPS server that says nothing) and the pool's workers already poll
// printers that never answer.
TEST(WatchCommand, StaysWithinSixteenThreadsAtStart) {
    const testing_pc::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    TempDir dir;
    {
        std::ofstream file(dir / "printers");
        for (int i = 0; i < 20; ++i)
            file << "n" << i << " ipp://" << silent.host_port() << "/p" << i << "\n";
        for (int i = 0; i < 20; ++i) file << "q" << i << " cups:Q" << i << "\n";
    }
    Child watch({"/usr/bin/env", "CUPS_SERVER=" + silent.host_port(), VARDELUX_BINARY, "--watch",
                 "--printers", dir / "printers"});
    const std::string tasks = "/proc/" + std::to_string(watch.pid()) + "/task";
    std::size_t most = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(4); Clock::now() < until;) {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(tasks, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++count;
        most = std::max(most, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(most, 5u);  // it was seen working: the pool and the makers
    EXPECT_LE(most, 16u);
    watch.signal(SIGTERM);
    const auto status = watch.wait(start_ms);
    EXPECT_TRUE(status && WIFEXITED(*status));
}

const std::regex text_line(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (LPT\d) \S+ status=([0-9A-F]{2}) .* ready=[01] reasons=\S+(?: supply\.\S+)*)");

TEST(WatchCommand, OneLineAPortAtStartThenOneAChange) {
    TempDir dir;
    Child watch(vardelux({"--watch", "--lpt1", sim_printer(dir, "p1", "90"), "--lpt2",
                          sim_printer(dir, "p2", "28")}));
    // The next line's port and status byte.
    std::string line;
    std::smatch m;
    const auto next = [&] {
        line = watch.read_line(start_ms).value_or("(no line)");
        EXPECT_TRUE(std::regex_match(line, m, text_line)) << line;
        return m.size() == 3 ? m[1].str() + " " + m[2].str() : line;
    };
    EXPECT_EQ(next(), "LPT1 90");
    EXPECT_EQ(next(), "LPT2 28");

    // The same status written again is no change; give the watch time to
    // look at it before the real change comes.
    set_status(dir, "p1", "90");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    set_status(dir, "p2", "90");
    EXPECT_EQ(next(), "LPT2 90");
    set_status(dir, "p1", "10");
    EXPECT_EQ(next(), "LPT1 10");

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.read_all(start_ms), "");
    const auto status = watch.wait(start_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST(WatchCommand, JsonLinesAndDeathBySigint) {
    TempDir dir;
    Child watch(vardelux({"--watch", "--format", "json", "--lpt1", sim_printer(dir, "p1", "80")}));
    const std::regex json_line(
        R"(\{"time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", "port": "LPT1", )"
        R"("printer": "sim:[^"]+", "status": (\d+), .*"ready": (true|false), "up": (true|false), .*"pages": [^,]+\})");
    std::smatch m;
    const std::string first = watch.read_line(start_ms).value_or("(none)");
    ASSERT_TRUE(std::regex_match(first, m, json_line)) << first;
    EXPECT_EQ(m[1], "128");
    set_status(dir, "p1", "90");
    const std::string second = watch.read_line(start_ms).value_or("(none)");
    ASSERT_TRUE(std::regex_match(second, m, json_line)) << second;
    EXPECT_EQ(m[1], "144");
    EXPECT_EQ(m[2], "true");
    EXPECT_EQ(m[3], "true");

    watch.signal(SIGINT);
    const auto status = watch.wait(start_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
}

// A folder that is not there, or something at FILE that the rename would
// replace (a link, a FIFO): exit 2 before the watch starts, nothing changed.
TEST(WatchCommand, AMetricsFileItCannotWriteEndsItAtOnce) {
    TempDir dir;
    std::ofstream(dir / "target") << "kept\n";
    std::filesystem::create_symlink(dir / "target", dir / "link.prom");
    ASSERT_EQ(::mkfifo((dir / "fifo.prom").c_str(), 0600), 0);
    const std::string printer = sim_printer(dir, "p1", "90");
    for (const char* name : {"missing/vardelux.prom", "link.prom", "fifo.prom"}) {
        const CheckRun run = run_check(
            {"--watch", "--format", "prometheus", "--output", dir / name, "--lpt1", printer},
            start_ms);
        EXPECT_EQ(run.exit_code, 2) << name;
        EXPECT_EQ(run.first_line, "") << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.prom"));
    EXPECT_EQ(testing_pc::read_file(dir / "target"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.prom"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fifo.prom", "link.prom", "p1", "target"}));
}

// How a watch should end on each signal: exit 0, or death by SIGINT as
// shells expect of Ctrl-C.
struct SignalEnd {
    int signal;
    bool dies;
};
constexpr SignalEnd signal_ends[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};

::testing::AssertionResult ended_as(const std::optional<int>& status, const SignalEnd& e) {
    if (!status) return ::testing::AssertionFailure() << "still running";
    if (e.dies ? WIFSIGNALED(*status) && WTERMSIG(*status) == e.signal
               : WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "wait status " << *status << " after " << strsignal(e.signal);
}

// A reader that has stopped reading holds the watch in a write; a signal
// still ends it as documented, the line that did not go dropped.
TEST(WatchCommand, ASignalEndsItWhileItWaitsForASlowReader) {
    for (const SignalEnd& end : signal_ends) {
        TempDir dir;
        Child watch(vardelux({"--watch", "--lpt1", sim_printer(dir, "p1", "90")}));
        // A small pipe (four pages), filled by a hundred lines or so.
        constexpr int pipe_size = 4 * 4096;
        ASSERT_EQ(::fcntl(watch.out_fd(), F_SETPIPE_SZ, pipe_size), pipe_size);
        ASSERT_TRUE(watch.read_line(start_ms)) << "the first line";
        // Changes until ten in a row add nothing to the pipe: the watch
        // waits to write.
        int waiting = 0, unchanged = 0;
        for (int i = 0; i < 2000 && unchanged < 10; ++i) {
            set_status(dir, "p1", i % 2 ? "90" : "28");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int now = 0;
            ASSERT_EQ(::ioctl(watch.out_fd(), FIONREAD, &now), 0);
            unchanged = now == waiting ? unchanged + 1 : 0;
            waiting = now;
        }
        ASSERT_EQ(unchanged, 10) << "the pipe never filled";
        ASSERT_GT(waiting, 4096);
        watch.signal(end.signal);
        EXPECT_TRUE(ended_as(watch.wait(start_ms), end)) << strsignal(end.signal);
    }
}

// Standard output closed: the same reason as --status gives.
TEST(WatchCommand, AClosedStandardOutputIsABadDescriptor) {
    TempDir dir;
    Child watch({"/bin/sh", "-c",
                 std::string("exec '") + VARDELUX_BINARY + "' --watch --lpt1 '" +
                     sim_printer(dir, "p1", "90") + "' 2>&1 >&-"});
    EXPECT_EQ(watch.read_all(start_ms),
              "vardelux: cannot write to standard output: Bad file descriptor.\n");
    const auto status = watch.wait(start_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

// A printer named by a link to its folder: the link pointed at another
// folder raises no event in the old one, and the watch still tells.
TEST(WatchCommand, ALinkToTheFolderPointedElsewhereIsFollowed) {
    TempDir dir;
    sim_printer(dir, "a", "90");
    sim_printer(dir, "b", "28");
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
    Child watch(vardelux({"--watch", "--lpt1", "sim:" + (dir / "link")}));
    std::smatch m;
    std::string line = watch.read_line(start_ms).value_or("(no line)");
    ASSERT_TRUE(std::regex_match(line, m, text_line)) << line;
    EXPECT_EQ(m[2], "90");
    std::filesystem::create_directory_symlink(dir / "b", dir / "link.new");
    std::filesystem::rename(dir / "link.new", dir / "link");
    line = watch.read_line(start_ms).value_or("(no line)");
    ASSERT_TRUE(std::regex_match(line, m, text_line)) << line;
    EXPECT_EQ(m[2], "28");
    set_status(dir, "b", "90");
    line = watch.read_line(start_ms).value_or("(no line)");
    ASSERT_TRUE(std::regex_match(line, m, text_line)) << line;
    EXPECT_EQ(m[2], "90") << "a change in the folder the link leads to now";
}

// Loopback HTTP: the body of GET path, or none.
std::optional<std::string> http_get(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char chunk[8192];
            ssize_t n;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                response.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.") || response.find(" 200 ") != 8 ||
        body == std::string::npos)
        return std::nullopt;
    return response.substr(body + 4);
}

// A loopback port free right now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The value of the sample that starts with series ("name{labels}"), or none.
std::optional<std::string> sample(const std::string& metrics, const std::string& series) {
    const auto at = metrics.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + series.size() + 2;
    return metrics.substr(from, metrics.find('\n', from) - from);
}

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// The folder of a sim: printer removed under a running watch, and made
// again: the port reads 08 and is not up while it is gone, in the JSON lines
// and in the metrics file alike.
TEST(WatchCommand, AFolderRemovedIsAFaultUntilItIsBack) {
    TempDir dir, textfiles;
    const std::string spec = sim_printer(dir, "p1", "90");
    const std::string metrics_file = textfiles / "vardelux.prom";
    Child json(vardelux({"--watch", "--format", "json", "--lpt1", spec}));
    Child metrics(
        vardelux({"--watch", "--format", "prometheus", "--output", metrics_file, "--lpt1", spec}),
        false);
    const std::string series = "{port=\"LPT1\",printer=\"" + spec + "\"}";
    // Waits for the metrics file to show status and up.
    const auto file_shows = [&](const std::string& status, const std::string& up) {
        const auto until = Clock::now() + std::chrono::milliseconds(start_ms);
        std::string text;
        while (Clock::now() < until) {
            text = "\n" + testing_pc::read_file(metrics_file);
            if (sample(text, "vardelux_printer_status" + series) == status &&
                sample(text, "vardelux_printer_up" + series) == up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "status " << status << ", up " << up << " not shown:" << text;
        return false;
    };
    const std::string first = json.read_line(start_ms).value_or("(none)");
    EXPECT_NE(first.find("\"status\": 144, "), std::string::npos) << first;
    EXPECT_TRUE(
        first.ends_with("\"ready\": true, \"up\": true, \"supplies\": [], \"supplies_changed_at\": "
                        "null, \"reasons\": [], \"message\": null, \"model\": null, "
                        "\"queued_jobs\": null, \"pages\": null}"))
        << first;
    ASSERT_TRUE(file_shows("144", "1"));

    std::filesystem::remove_all(dir / "p1");
    const std::string gone = json.read_line(start_ms).value_or("(none)");
    EXPECT_NE(gone.find("\"status\": 8, "), std::string::npos) << gone;
    EXPECT_TRUE(gone.ends_with(
        "\"up\": false, \"fault\": \"the folder " + (dir / "p1") +
        " is missing\", \"supplies\": [], \"supplies_changed_at\": null, \"reasons\": [], "
        "\"message\": null, \"model\": null, \"queued_jobs\": null, \"pages\": null}"))
        << gone;
    file_shows("8", "0");

    sim_printer(dir, "p1", "90");
    const std::string back = json.read_line(start_ms).value_or("(none)");
    EXPECT_TRUE(
        back.ends_with("\"ready\": true, \"up\": true, \"supplies\": [], \"supplies_changed_at\": "
                       "null, \"reasons\": [], \"message\": null, \"model\": null, "
                       "\"queued_jobs\": null, \"pages\": null}"))
        << back;
    file_shows("144", "1");
}

TEST(MetricsFile, PromtoolAcceptsWhatStatusAndWatchWrite) {
    if (!executable(promtool))
        GTEST_SKIP() << promtool << " is missing (Debian package prometheus)";
    TempDir dir, textfiles;
    const std::string p1 = sim_printer(dir, "p1", "90"), p2 = sim_printer(dir, "p2 \"odd\\", "28");
    // Every family with samples: two supplies of one name (one label set
    // each), a level unknown, words of each severity, a name that needs
    // escaping, the counts.
    std::ofstream(dir / "p1/supplies") << "62 toner black Black Toner\n"
                                       << "40 toner black Black Toner\n"
                                       << "? waste-toner none Waste \"Box\" \\ \xC3\xA9\xFF\n";
    std::ofstream(dir / "p1/reasons") << "toner-low-report\nmedia-jam-error\npaused\n";
    std::ofstream(dir / "p1/pages") << "1234\n";
    std::ofstream(dir / "p1/jobs") << "2\n";
    // --status: promtool reads standard input.
    Child status(vardelux({"--status", "--format", "prometheus", "--lpt1", p1, "--lpt2", p2}));
    const std::string once = status.read_all(start_ms);
    ASSERT_NE(sample(once, "vardelux_printer_status{port=\"LPT1\",printer=\"" + p1 + "\"}"),
              std::nullopt)
        << once;
    EXPECT_EQ(sample(once, "vardelux_printer_supply_level_percent{port=\"LPT1\",printer=\"" + p1 +
                               "\",supply=\"Black Toner 2\",kind=\"toner\",color=\"black\"}"),
              "40")
        << once;
    EXPECT_EQ(sample(once, "vardelux_printer_pages_total{port=\"LPT1\",printer=\"" + p1 + "\"}"),
              "1234");
    std::ofstream(textfiles / "status.prom") << once;

    Child watch(vardelux({"--watch", "--format", "prometheus", "--output",
                          textfiles / "vardelux.prom", "--lpt1", p1, "--lpt2", p2}),
                false);
    const auto until = Clock::now() + std::chrono::milliseconds(start_ms);
    while (!std::filesystem::exists(textfiles / "vardelux.prom") && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(textfiles / "vardelux.prom"));

    for (const char* name : {"status.prom", "vardelux.prom"}) {
        Child check({"/bin/sh", "-c",
                     std::string(promtool) + " check metrics < '" + (textfiles / name) + "' 2>&1"});
        EXPECT_EQ(check.read_all(start_ms), "") << name << ":\n"
                                                << testing_pc::read_file(textfiles / name);
        const auto status_code = check.wait(start_ms);
        ASSERT_TRUE(status_code);
        EXPECT_TRUE(WIFEXITED(*status_code) && WEXITSTATUS(*status_code) == 0) << name;
    }
}

// A signal in the middle of the rewrites (a status that changes all the
// time) ends the watch as documented and leaves no temporary file.
TEST(MetricsFile, NoSignalLeavesATemporaryFileBehind) {
    for (const SignalEnd& end : signal_ends) {
        TempDir dir, textfiles;
        const std::string spec = sim_printer(dir, "p1", "90");
        const std::string prom = textfiles / "vardelux.prom";
        Child watch(
            vardelux({"--watch", "--format", "prometheus", "--output", prom, "--lpt1", spec}),
            false);
        const auto until = Clock::now() + std::chrono::milliseconds(start_ms);
        while (!std::filesystem::exists(prom) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(prom));
        for (int i = 0; i < 200; ++i) {
            set_status(dir, "p1", i % 2 ? "90" : "28");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        watch.signal(end.signal);
        for (int i = 0; i < 50; ++i) set_status(dir, "p1", i % 2 ? "90" : "28");
        EXPECT_TRUE(ended_as(watch.wait(start_ms), end)) << strsignal(end.signal);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(textfiles.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"vardelux.prom"}) << strsignal(end.signal);
    }
}

// Debian's node exporter with only its textfile collector, on a free
// loopback port, for the length of a test.
class NodeExporter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!executable(node_exporter))
            GTEST_SKIP() << node_exporter
                         << " is missing (Debian package prometheus-node-exporter)";
        port_ = free_port();
        ASSERT_GT(port_, 0);
        exporter_ = std::make_unique<Child>(
            std::vector<std::string>{node_exporter, "--collector.disable-defaults",
                                     "--collector.textfile", "--log.level=error",
                                     "--collector.textfile.directory=" + textfiles_.path(),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
            false);
        const auto until = Clock::now() + std::chrono::milliseconds(start_ms);
        while (!metrics() && Clock::now() < until && !exporter_->wait(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(metrics()) << "node exporter did not answer on 127.0.0.1:" << port_;
    }
    void TearDown() override { exporter_.reset(); }  // killed and reaped

    std::optional<std::string> metrics() const { return http_get(port_, "/metrics"); }

    TempDir textfiles_, printers_;
    int port_ = 0;
    std::unique_ptr<Child> exporter_;
};

TEST_F(NodeExporter, ServesTheWatchedStatusAndItsChange) {
    const std::string spec = sim_printer(printers_, "p1", "90");
    Child watch(vardelux({"--watch", "--format", "prometheus", "--output",
                          textfiles_ / "vardelux.prom", "--lpt1", spec}),
                false);
    const std::string series = "vardelux_printer_status{port=\"LPT1\",printer=\"" + spec + "\"}";
    // Waits for the series to show value; returns how long it took.
    const auto shows = [&](const std::string& value, int limit_ms) -> std::optional<double> {
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::milliseconds(limit_ms)) {
            if (const auto m = metrics(); m && sample(*m, series) == value)
                return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    };
    ASSERT_TRUE(shows("144", start_ms)) << metrics().value_or("(no answer)");

    set_status(printers_, "p1", "28");
    // Expected within two seconds; the limit is wider so that a loaded
    // machine does not fail the test, and the time taken is recorded.
    const auto took_ms = shows("40", start_ms);
    ASSERT_TRUE(took_ms) << metrics().value_or("(no answer)");
    RecordProperty("status_change_to_node_exporter_ms", std::to_string(*took_ms));
    std::printf("status change to node exporter: %.0f ms\n", *took_ms);

    const std::string m = metrics().value_or("");
    // The collector took the file without complaint.
    EXPECT_EQ(sample(m, "node_textfile_scrape_error"), "0") << m;
    EXPECT_EQ(sample(m, "vardelux_printer_up{port=\"LPT1\",printer=\"" + spec + "\"}"), "1") << m;
    EXPECT_EQ(sample(m, "vardelux_printer_out_of_paper{port=\"LPT1\",printer=\"" + spec + "\"}"),
              "1")
        << m;
    // Nothing but the file itself in the folder: the temporary files were
    // renamed into it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(textfiles_.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vardelux.prom"});

    watch.signal(SIGTERM);
    const auto status = watch.wait(start_ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace

namespace {

// The first line of lines that holds every one of parts; waits up to
// limit_ms for it. nullopt when none came.
std::optional<std::string> line_with(Child& child, const std::vector<std::string>& parts,
                                     int limit_ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < until) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        const std::optional<std::string> line = child.read_line(std::max(left, 1));
        if (!line) return std::nullopt;
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const std::string& p) { return line->find(p) != std::string::npos; }))
            return line;
    }
    return std::nullopt;
}

}  // namespace

// A real IPP printer whose supplies change through its own web form: the new
// level and its own word show in --watch within two seconds, and in
// --status's JSON and metrics.
TEST(IppSupplies, ALevelSetThroughThePrintersFormShowsInEveryForm) {
    testing_pc::LocalIppPrinter printer;
    if (auto why = printer.unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(printer.start()) << printer.log();
    Child watch(vardelux({"--watch", "--format", "json", "--lpt1", printer.uri()}));
    const auto first = line_with(watch, {"\"up\": true", "\"name\": \"Black Toner\""}, start_ms);
    ASSERT_TRUE(first) << printer.log();
    EXPECT_EQ(first->find("toner-low"), std::string::npos) << *first;

    ASSERT_EQ(testing_pc::http_get(printer.port(), "/supplies?supply0=25&supply1=3"), 200);
    const std::string black =
        "{\"name\": \"Black Toner\", \"kind\": \"toner\", \"color\": \"black\", \"level\": 3, "
        "\"state\": \"low\"}";
    const std::string word = "{\"reason\": \"toner-low\", \"severity\": \"report\"}";
    const auto changed = line_with(watch, {black, word}, 2000);
    EXPECT_TRUE(changed) << "no --watch line with the new level within two seconds";
    if (changed) {
        EXPECT_NE(changed->find("\"level\": 25"), std::string::npos) << *changed;
    }

    Child json(vardelux({"--status", "--json", "--lpt1", printer.uri()}));
    const std::string document = json.read_all(start_ms);
    EXPECT_NE(document.find(black), std::string::npos) << document;
    EXPECT_NE(document.find(word), std::string::npos) << document;
    EXPECT_NE(document.find("\"model\": \""), std::string::npos) << document;

    Child metrics(vardelux({"--status", "--format", "prometheus", "--lpt1", printer.uri()}));
    const std::string text = metrics.read_all(start_ms);
    const std::string labels = "{port=\"LPT1\",printer=\"" + printer.uri() + "\"";
    EXPECT_EQ(sample(text, "vardelux_printer_supply_level_percent" + labels +
                               ",supply=\"Black Toner\",kind=\"toner\",color=\"black\"}"),
              "3")
        << text;
    EXPECT_EQ(sample(text, "vardelux_printer_supply_low" + labels +
                               ",supply=\"Black Toner\",kind=\"toner\",color=\"black\"}"),
              "1")
        << text;
    EXPECT_EQ(sample(text, "vardelux_printer_state_reason" + labels +
                               ",reason=\"toner-low\",severity=\"report\"}"),
              "1")
        << text;
}

// The files beside a sim: printer's status in every form, re-read on their
// change; the page count moves the metrics but writes no --watch line.
TEST(SimDetails, TheFilesBesideStatusShowInEveryForm) {
    TempDir dir;
    const std::string p1 = sim_printer(dir, "p1", "90");
    // Each file replaced whole, written beside it and renamed over: written
    // in place it is read truncated first (an empty file is one that says
    // nothing), which would be a line of its own.
    const auto put = [&](const std::string& name, const std::string& text) {
        const std::filesystem::path part = dir / ("p1/." + name + ".part");
        std::ofstream(part, std::ios::trunc) << text;
        std::filesystem::rename(part, dir / ("p1/" + name));
    };
    put("supplies", "62 toner black Black Toner\n? waste-toner none Waste Box\n");
    put("reasons", "toner-low-warning\n");
    put("message", "Toner low\n");
    put("model", "Sim Laser \"9\"\n");
    put("pages", "1200\n");
    put("jobs", "3\n");

    Child text(vardelux({"--status", "--lpt1", p1}));
    EXPECT_EQ(text.read_all(start_ms),
              "LPT1 " + p1 +
                  " status=90 timed-out=0 io-error=0 selected=1 out-of-paper=0 acknowledge=0 "
                  "not-busy=1 ready=1 reasons=toner-low supply.black-toner=62 "
                  "supply.waste-box=?\n");
    Child json(vardelux({"--status", "--json", "--lpt1", p1}));
    const std::string document = json.read_all(start_ms);
    EXPECT_NE(
        document.find("\"supplies\": [{\"name\": \"Black Toner\", \"kind\": \"toner\", \"color\": "
                      "\"black\", \"level\": 62, \"state\": \"ok\"}, {\"name\": \"Waste Box\", "
                      "\"kind\": \"waste-toner\", \"color\": \"none\", \"level\": null, \"state\": "
                      "\"unknown\"}], \"supplies_changed_at\": null, \"reasons\": [{\"reason\": "
                      "\"toner-low\", \"severity\": \"warning\"}], \"message\": \"Toner low\", "
                      "\"model\": \"Sim Laser \\\"9\\\"\", \"queued_jobs\": 3, \"pages\": 1200}"),
        std::string::npos)
        << document;

    Child watch(vardelux({"--watch", "--lpt1", p1}));
    ASSERT_TRUE(line_with(watch, {"supply.black-toner=62"}, start_ms));
    // Pages and the message alone write no line; the level that comes after
    // them does, and is the next line.
    put("pages", "1201\n");
    put("message", "Printing\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    put("supplies", "61 toner black Black Toner\n? waste-toner none Waste Box\n");
    const std::optional<std::string> next = watch.read_line(start_ms);
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("supply.black-toner=61"), std::string::npos) << *next;
    put("reasons", "");
    const std::optional<std::string> cleared = watch.read_line(start_ms);
    ASSERT_TRUE(cleared);
    EXPECT_NE(cleared->find(" reasons=none "), std::string::npos) << *cleared;

    Child metrics(vardelux({"--status", "--format", "prometheus", "--lpt1", p1}));
    const std::string m = metrics.read_all(start_ms);
    const std::string labels = "{port=\"LPT1\",printer=\"" + p1 + "\"";
    EXPECT_EQ(sample(m, "vardelux_printer_pages_total" + labels + "}"), "1201") << m;
    EXPECT_EQ(sample(m, "vardelux_printer_queued_jobs" + labels + "}"), "3") << m;
    EXPECT_EQ(sample(m, "vardelux_printer_supply_low" + labels +
                            ",supply=\"Waste Box\",kind=\"waste-toner\",color=\"none\"}"),
              "0")
        << m;
    // An unknown level has no sample.
    EXPECT_EQ(m.find("vardelux_printer_supply_level_percent" + labels + ",supply=\"Waste Box\""),
              std::string::npos)
        << m;
}

// The demo printers carry every new field.
TEST(SimDetails, TheDemoPrintersShowTheirSuppliesAndWords) {
    Child text(vardelux({"--demo", "--status"}));
    const std::string lines = text.read_all(start_ms);
    EXPECT_NE(lines.find(" ready=1 reasons=none supply.black-toner=62\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find(" reasons=media-empty,toner-low supply.toner-cartridge=3\n"),
              std::string::npos)
        << lines;
    Child json(vardelux({"--demo", "--status", "--json"}));
    const std::string document = json.read_all(start_ms);
    EXPECT_NE(document.find("{\"reason\": \"toner-low\", \"severity\": \"warning\"}"),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("\"pages\": 4711"), std::string::npos) << document;
    Child metrics(vardelux({"--demo", "--status", "--format", "prometheus"}));
    const std::string m = metrics.read_all(start_ms);
    EXPECT_NE(m.find("vardelux_printer_supply_low{port=\"LPT3\","), std::string::npos) << m;
    EXPECT_NE(m.find("supply=\"Toner Cartridge\",kind=\"toner\",color=\"black\"} 1\n"),
              std::string::npos)
        << m;
}
