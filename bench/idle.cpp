// SPDX-License-Identifier: MIT
// Idle cost of the monitor screen: CPU use, wake-ups, bytes and writes to the
// terminal per second, and peak memory, over a quiet stretch with nothing
// pressed; a comparison command (watch -n1 date) runs on a pseudo-terminal
// of its own over the same stretch.
#include "bench_common.h"

namespace {

struct Sample {
    double cpu_ns = 0;
    long wakeups = 0;
    long preempted = 0;  // of wakeups
    long writes = 0;
    std::uint64_t bytes = 0;
};

Sample sample(const e2e::PtyTerminal& t, bool with_children) {
    const pid_t pid = t.pid();
    return {with_children ? bench::cpu_with_children_ns(pid) : bench::cpu_ns(pid),
            bench::wakeups(pid), bench::context_switches(pid, true),
            bench::proc_field(pid, "io", "syscw"), t.bytes_received()};
}

void print_rates(const char* name, const Sample& a, const Sample& b, double wall_s) {
    std::printf(
        "  %-22s CPU %6.3f %% of one core   wake-ups %6.2f /s (%5.2f preempted)   "
        "%6.1f bytes/s   %5.2f writes/s\n",
        name, 100.0 * (b.cpu_ns - a.cpu_ns) / 1e9 / wall_s,
        static_cast<double>(b.wakeups - a.wakeups) / wall_s,
        static_cast<double>(b.preempted - a.preempted) / wall_s,
        static_cast<double>(b.bytes - a.bytes) / wall_s,
        static_cast<double>(b.writes - a.writes) / wall_s);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(argc, argv, 30, 0);
    bench::TempDir dir;
    auto t = bench::start_monitor(bench::launch_for(args, dir.path()));
    t->settle(200, 2000);
    std::unique_ptr<e2e::PtyTerminal> other;
    if (!args.compare.empty()) {
        e2e::Launch l;
        l.cols = args.cols;
        l.rows = args.rows;
        // exec: the command itself leads the pty's session; what it starts
        // is counted through its reaped children's CPU time.
        l.args = {"-c", "exec " + args.compare};
        other = std::make_unique<e2e::PtyTerminal>("/bin/sh", l);
        other->settle(1500, 3000);
    }
    const pid_t pid = t->pid();

    const Sample v0 = sample(*t, false);
    const Sample o0 = other ? sample(*other, true) : Sample{};
    const auto t0 = bench::Clock::now();
    // Wake-ups outside second 0 of each minute (and the pause that runs on
    // into second 1): the sum over the stretches that touch neither.
    long quiet_wakeups = 0, quiet_preempted = 0;
    double quiet_ms = 0;
    long last_wakeups = v0.wakeups, last_preempted = v0.preempted;
    int last_ms_of_minute = bench::local_ms_of_minute();
    auto last_at = t0;
    while (bench::ms_since(t0) < args.seconds * 1000.0) {
        t->pump(50);
        if (other) other->pump(0);
        const long w = bench::wakeups(pid), p = bench::context_switches(pid, true);
        const int m = bench::local_ms_of_minute();
        const auto at = bench::Clock::now();
        if (!bench::in_second_0_pauses(last_ms_of_minute) && !bench::in_second_0_pauses(m) &&
            m >= last_ms_of_minute) {
            quiet_wakeups += w - last_wakeups;
            quiet_preempted += p - last_preempted;
            quiet_ms += std::chrono::duration<double, std::milli>(at - last_at).count();
        }
        last_wakeups = w;
        last_preempted = p;
        last_ms_of_minute = m;
        last_at = at;
    }
    const double wall_s = bench::ms_since(t0) / 1000.0;
    const Sample v1 = sample(*t, false);
    const Sample o1 = other ? sample(*other, true) : Sample{};
    const long hwm_kib = bench::proc_field(pid, "status", "VmHWM");
    const long rss_kib = bench::proc_field(pid, "status", "VmRSS");
    const long anon_kib = bench::proc_field(pid, "status", "RssAnon");
    const long file_kib = bench::proc_field(pid, "status", "RssFile");
    const long shmem_kib = bench::proc_field(pid, "status", "RssShmem");

    std::printf(
        "vardelux idle on the monitor screen, %dx%d terminal, %s, %.1f s\n", args.cols, args.rows,
        args.busy ? "efficient waits OFF (VARDELUX_BUSY_WAIT=1)" : "efficient waits on", wall_s);
    print_rates("vardelux", v0, v1, wall_s);
    if (quiet_ms > 0)
        std::printf("  vardelux outside second 0: wake-ups %.2f /s (%.2f preempted) over %.1f s\n",
                    static_cast<double>(quiet_wakeups) / (quiet_ms / 1000.0),
                    static_cast<double>(quiet_preempted) / (quiet_ms / 1000.0), quiet_ms / 1000.0);
    if (other) {
        print_rates(args.compare.c_str(), o0, o1, wall_s);
        const double ours = v1.cpu_ns - v0.cpu_ns, theirs = o1.cpu_ns - o0.cpu_ns;
        if (theirs > 0) std::printf("  CPU ratio vardelux / comparison: %.2f\n", ours / theirs);
    }
    // RSS counts the C and C++ libraries' pages, which every process using
    // them shares and which vary with the machine; RssAnon is what this
    // process alone holds. The kernel keeps a peak only of the sum.
    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf("  peak resident (VmHWM) %6.2f MiB\n", mib(hwm_kib));
    std::printf(
        "  resident now (VmRSS)  %6.2f MiB: RssAnon %.2f MiB (the process's own), RssFile %.2f "
        "MiB (the binary and shared library pages), RssShmem %.2f MiB\n",
        mib(rss_kib), mib(anon_kib), mib(file_kib), mib(shmem_kib));
    t->send("\x1b");
    t->wait_exit(5000);
    return 0;
}
