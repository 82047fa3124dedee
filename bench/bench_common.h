// SPDX-License-Identifier: MIT
// bench_common.h - what the terminal benchmarks share: the real binary on a
// pseudo-terminal brought to its monitor screen, the child's CPU time and
// memory from /proc, and percentiles.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pty_terminal.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Args {
    bool busy = false;  // VARDELUX_BUSY_WAIT=1: the naive port's busy loop
    int seconds = 0;
    int runs = 0;
    int cols = 80, rows = 25;  // the terminal's size
    // bench_idle: a command run on a pty of its own beside vardelux, for the
    // ratio ("" for none).
    std::string compare = "watch -n1 date";
    // No printer option: the program finds its own (devices, CUPS queues).
    bool default_printers = false;
};

inline Args parse_args(int argc, char** argv, int default_seconds, int default_runs) {
    Args a;
    a.seconds = default_seconds;
    a.runs = default_runs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0)
            a.busy = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            a.seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            a.runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                 std::sscanf(argv[++i], "%dx%d", &a.cols, &a.rows) == 2 && a.cols >= 80 &&
                 a.rows >= 24)
            continue;
        else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc)
            a.compare = argv[++i];
        else if (std::strcmp(argv[i], "--default-printers") == 0)
            a.default_printers = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--busy] [--seconds N] [--runs N] [--size COLSxROWS] "
                         "[--compare COMMAND] [--default-printers]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return a;
}

// A temporary folder for the simulated printers.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vardelux-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::exit(1);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline e2e::Launch launch_for(const Args& a, const std::filesystem::path& dir,
                              bool two_ports = false) {
    e2e::Launch l;
    l.cols = a.cols;
    l.rows = a.rows;
    if (!a.default_printers) {
        l.args = {"--lpt1", "sim:" + (dir / "lpt1").string()};
        std::filesystem::create_directories(dir / "lpt1");
    }
    if (two_ports && !a.default_printers) {
        l.args.push_back("--lpt2");
        l.args.push_back("sim:" + (dir / "lpt2").string());
        std::filesystem::create_directories(dir / "lpt2");
    }
    if (a.busy) l.env.push_back({"VARDELUX_BUSY_WAIT", "1"});
    return l;
}

// Where the terminal shows the screen's top left cell: the 80x25 screen
// stands in the middle of the terminal, and without its top row at 24 rows.
struct At {
    int col = 0, row = 0;
};
inline At screen_at(const e2e::Launch& l) {
    return {(l.cols - 80) / 2, l.rows == 24 ? -1 : (l.rows - 25) / 2};
}

inline bool title_complete(const e2e::PtyTerminal& t, At at = {}) {
    return t.text(18 + at.col, 13 + at.row, 45) == " Hit ESC to exit, any other key to continue. ";
}

inline bool monitor_running(const e2e::PtyTerminal& t, At at = {}) {
    static const std::regex hhmmss("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    return t.text(21 + at.col, 3 + at.row, 3) == "BIT" &&
           std::regex_match(t.text(72 + at.col, 24 + at.row, 8), hhmmss);
}

inline std::unique_ptr<e2e::PtyTerminal> start_monitor(const e2e::Launch& launch) {
    auto t = std::make_unique<e2e::PtyTerminal>(VARDELUX_BINARY, launch);
    const At at = screen_at(launch);
    if (!t->wait_until([&] { return title_complete(*t, at); }, 10000)) {
        std::fprintf(stderr, "the title screen did not appear:\n%s", t->dump().c_str());
        std::exit(1);
    }
    t->send(" ");
    if (!t->wait_until([&] { return monitor_running(*t, at); }, 10000)) {
        std::fprintf(stderr, "the monitor screen did not appear:\n%s", t->dump().c_str());
        std::exit(1);
    }
    return t;
}

// The process's threads (/proc/PID/task/*).
inline std::vector<std::filesystem::path> tasks_of(pid_t pid) {
    std::vector<std::filesystem::path> tasks;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tasks.push_back(e.path());
    return tasks;
}

// CPU time every thread of the process has used, in nanoseconds
// (schedstat's run time).
inline double cpu_ns(pid_t pid) {
    double total = 0;
    for (const auto& task : tasks_of(pid)) {
        std::ifstream in(task / "schedstat");
        double run_ns = 0;
        in >> run_ns;
        total += run_ns;
    }
    return total;
}

// utime + stime of every thread, in seconds (/proc/PID/stat counts in
// clock ticks).
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int field = 3; field <= 15 && fields >> f; ++field)
        if (field >= 14) ticks += std::atof(f.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the process and of the children it has reaped (a command that
// starts a child a second, as watch does): schedstat of its threads plus
// cutime and cstime of /proc/PID/stat, which count in clock ticks.
inline double cpu_with_children_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');  // the command name may hold blanks
    double children_ticks = 0;
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        // Fields 3.. after the name; cutime and cstime are fields 16 and 17.
        for (int field = 3; field <= 17 && fields >> f; ++field)
            if (field >= 16) children_ticks += std::atof(f.c_str());
    }
    return cpu_ns(pid) + children_ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Times the process's threads have been switched out: voluntarily (they
// slept; with preempted false) or not (preempted by another task). Each is
// one wake-up.
inline long context_switches(pid_t pid, bool preempted) {
    const std::string prefix =
        preempted ? "nonvoluntary_ctxt_switches:" : "voluntary_ctxt_switches:";
    long total = 0;
    for (const auto& task : tasks_of(pid)) {
        std::ifstream in(task / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0) total += std::atol(line.c_str() + prefix.size());
    }
    return total;
}

inline long wakeups(pid_t pid) {
    return context_switches(pid, false) + context_switches(pid, true);
}

// A field of /proc/PID/status or /proc/PID/io ("VmHWM", "syscw"), as a number.
inline long proc_field(pid_t pid, const char* file, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

inline void print_latencies(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::printf("%-34s n=%4zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, ms.size(),
                percentile(ms, 50), percentile(ms, 99), *std::max_element(ms.begin(), ms.end()));
}

// Milliseconds into the local minute now (0-59999).
inline int local_ms_of_minute() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    return t.tm_sec * 1000 + static_cast<int>(ts.tv_nsec / 1'000'000);
}

// The monitor pauses after every pass in second 0 of each minute, and the
// last pause, begun just before second 1, runs on for up to 0.27 s.
inline bool in_second_0_pauses(int ms_of_minute) { return ms_of_minute < 1300; }

}  // namespace bench
