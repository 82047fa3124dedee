// SPDX-License-Identifier: MIT
// Idle cost of --watch beside the monitor's: CPU use and wake-ups per second
// (context switches of all threads) over a quiet stretch with a simulated
// printer whose status does not change, for --watch with text lines, for
// --watch --format prometheus --output FILE, and for the monitor screen on a
// pseudo-terminal.
#include <fcntl.h>
#include <sys/wait.h>

#include "bench_common.h"

namespace {

// Voluntary and involuntary context switches of every thread of pid.
long wakeups(pid_t pid) {
    // The kernel's counters run from each thread's start, so one result means little alone;
    // measure() takes the difference of two.
    long sum = 0;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    // With ec, a task directory that cannot be opened gives an empty loop and a sum of 0 instead
    // of an exception.
    for (const auto& t : std::filesystem::directory_iterator(task, ec)) {
        std::ifstream in(t.path() / "status");
        std::string line;
        // Both prefixes are needed, since a nonvoluntary line does not begin with "voluntary":
        // counts of 150 and 7 add 157 to the sum.
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::atol(line.c_str() + line.find(':') + 1);
    }
    return sum;
}

// CPU time of all threads of pid, in nanoseconds.
double cpu_ns_all_threads(pid_t pid) {
    double sum = 0;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(task, ec)) {
        std::ifstream in(t.path() / "schedstat");
        // The first field of schedstat is the time spent on a CPU in nanoseconds; a file that
        // cannot be read adds 0.
        double run_ns = 0;
        in >> run_ns;
        sum += run_ns;
    }
    return sum;
}

struct Figures {
    double cpu_percent, wakeups_per_s, seconds;
};

// idle(ms) passes the time between the two readings, in steps of 100 ms.
Figures measure(pid_t pid, int seconds, const std::function<void(int)>& idle) {
    const double cpu0 = cpu_ns_all_threads(pid);
    const long wake0 = wakeups(pid);
    const auto t0 = bench::Clock::now();
    while (bench::ms_since(t0) < seconds * 1000.0) idle(100);
    // The last step can overrun the requested seconds, so the rates are divided by the time that
    // really passed.
    const double wall_s = bench::ms_since(t0) / 1000.0;
    // 30 ms of CPU time over 30 s is 3e7 ns, which gives 0.1 %; 60 switches give 2 per second.
    // Several busy threads can exceed 100 %.
    return {100.0 * (cpu_ns_all_threads(pid) - cpu0) / 1e9 / wall_s,
            static_cast<double>(wakeups(pid) - wake0) / wall_s, wall_s};
}

// vardelux with stdout into a file, until the file has its first line.
pid_t start_watch(const std::vector<std::string>& args, const std::filesystem::path& out,
                  const std::filesystem::path& wait_for) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // O_CLOEXEC closes only this descriptor at the exec; the duplicate on stdout does not
        // inherit the flag and stays open.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        // execv takes non-const pointers, so argv points into this copy, which must stay unchanged
        // until the call.
        std::vector<std::string> copy = args;
        std::vector<char*> argv{const_cast<char*>(VARDELUX_BINARY)};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(VARDELUX_BINARY, argv.data());
        ::_exit(127);
    }
    const auto t0 = bench::Clock::now();
    std::error_code ec;
    // A missing file sets ec and returns a huge size, not 0, so both tests are needed to keep
    // waiting.
    while (std::filesystem::file_size(wait_for, ec) == 0 || ec) {
        if (bench::ms_since(t0) > 10000) {
            std::fprintf(stderr, "vardelux --watch wrote nothing to %s\n", wait_for.c_str());
            std::exit(1);
        }
        ::usleep(10000);
    }
    ::usleep(200000);
    // The caller must pass the pid to stop(), which ends the child and reaps it.
    return pid;
}

// Waiting for the end keeps this process from running into the next measurement.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void print(const char* what, const Figures& f) {
    std::printf("  %-44s CPU %6.3f %% of one core   wake-ups %7.2f /s\n", what, f.cpu_percent,
                f.wakeups_per_s);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(argc, argv, 30, 0);
    bench::TempDir dir;
    std::filesystem::create_directories(dir.path() / "lpt1");
    // The temporary stream closes at the end of the statement, so the status is on disk before any
    // child starts.
    std::ofstream(dir.path() / "lpt1/status") << "90\n";
    const std::string spec = "sim:" + (dir.path() / "lpt1").string();
    const auto sleep_ms = [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); };

    std::printf("idle cost over %d s each, one simulated printer with an unchanged status file\n",
                args.seconds);
    {
        const pid_t pid = start_watch({"--watch", "--lpt1", spec}, dir.path() / "lines.txt",
                                      dir.path() / "lines.txt");
        print("vardelux --watch", measure(pid, args.seconds, sleep_ms));
        stop(pid);
    }
    {
        const auto prom = dir.path() / "vardelux.prom";
        // The metrics go to prom, so that is the file waited for, while stdout goes to none.txt.
        const pid_t pid =
            start_watch({"--watch", "--format", "prometheus", "--output", prom, "--lpt1", spec},
                        dir.path() / "none.txt", prom);
        print("vardelux --watch --format prometheus", measure(pid, args.seconds, sleep_ms));
        stop(pid);
    }
    {
        e2e::Launch launch = bench::launch_for(args, dir.path());
        std::ofstream(dir.path() / "lpt1/status") << "90\n";
        auto t = bench::start_monitor(launch);
        t->settle(200, 2000);
        // Here the idle step pumps the pseudo-terminal instead of sleeping.
        print("vardelux on the monitor screen (pty)",
              measure(t->pid(), args.seconds, [&](int ms) { t->pump(ms); }));
        t->send("\x1b");
        t->wait_exit(5000);
    }
    return 0;
}
