// SPDX-License-Identifier: MIT
// A fleet under one `vardelux --watch --format json --printers FILE`: a
// thousand sim: folders and a few ippeveprinter instances, then the same with
// silent network printers added (loopback listeners that take the connection
// and never answer). Each figure is printed beside its goal: start to the
// first complete report, idle CPU, threads, anonymous memory, and the time
// from a printer's change to its --watch line.
//
// The peer, in the same stretch and over the same folders: `inotifywait -m`
// (inotify-tools), one inotify instance with a watch per folder, for the
// sim: latency, the idle CPU and the memory. Nothing comparable follows IPP
// printers, so the network figures stand alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "bench_common.h"
#include "support/child_process.h"
#include "support/ippeveprinter.h"
#include "support/silent_listener.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::cpu_seconds;
using namespace std::chrono_literals;

struct Options {
    int sims = 1000;
    int network = 8;
    int silent = 50;
    int seconds = 30;  // the idle stretch
    int sim_samples = 300;
    int net_rounds = 5;  // each changes every answering network printer once
    double interval = 1;
    unsigned seed = 1;
};

Options parse(int argc, char** argv) {
    Options o;
    const auto number = [&](int& i) {
        if (i + 1 >= argc) return -1.0;
        return std::atof(argv[++i]);
    };
    bool good = true;
    for (int i = 1; i < argc && good; ++i) {
        const std::string a = argv[i];
        if (a == "--sims")
            o.sims = static_cast<int>(number(i));
        else if (a == "--network")
            o.network = static_cast<int>(number(i));
        else if (a == "--silent")
            o.silent = static_cast<int>(number(i));
        else if (a == "--seconds")
            o.seconds = static_cast<int>(number(i));
        else if (a == "--sim-samples")
            o.sim_samples = static_cast<int>(number(i));
        else if (a == "--net-rounds")
            o.net_rounds = static_cast<int>(number(i));
        else if (a == "--interval")
            o.interval = number(i);
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(number(i));
        else
            good = false;
    }
    if (!good || o.sims < 1 || o.network < 0 || o.silent < 0 || o.seconds < 1 ||
        o.sim_samples < 0 || o.net_rounds < 0 || !(o.interval >= 0.5 && o.interval <= 3600)) {
        std::fprintf(stderr,
                     "usage: %s [--sims N] [--network N] [--silent N] [--seconds S] "
                     "[--sim-samples N] [--net-rounds N] [--interval S] [--seed N]\n",
                     argv[0]);
        std::exit(2);
    }
    return o;
}

// Ctrl-C, SIGTERM and SIGHUP end the run by unwinding, so that every child
// is stopped and every folder removed; every wait below looks at this.
std::atomic<bool> interrupted{false};
extern "C" void on_interrupt(int) { interrupted = true; }

void catch_interrupts() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

void check_interrupt() {
    if (interrupted) throw Interrupted();
}

void nap(Clock::duration d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        check_interrupt();
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 50ms));
    }
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- lines read as they come -----------------------------------------------

// One line of a child's output, as the bench needs it: whose it is and what
// it says, with the moment it was read.
struct Event {
    Clock::time_point at;
    std::string port;  // the printer's NAME, or the path inotifywait names
    int status = -1;   // the status byte, -1 when not said
    int black = -1;    // the Black Toner's level, -1 when not said
    bool up = false;
};

// The lines of a child's standard output, read on a thread of their own and
// stamped as they arrive, so that a wait for one never delays the next.
class LineLog {
public:
    using Parse = std::function<std::optional<Event>(const std::string&)>;

    LineLog(int fd, Parse parse) : fd_(fd), parse_(std::move(parse)) {
        thread_ = std::thread([this] { run(); });
    }
    ~LineLog() {
        quit_ = true;
        thread_.join();
    }
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // The first event from cursor on that match takes, waited for until
    // until; cursor moves past every event looked at, so a stateful match
    // sees each once.
    std::optional<Event> wait(std::size_t& cursor, const std::function<bool(const Event&)>& match,
                              Clock::time_point until) {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (; cursor < events_.size(); ++cursor)
                if (match(events_[cursor])) return events_[cursor++];
            if (ended_ || Clock::now() >= until || interrupted) return std::nullopt;
            cv_.wait_until(lock, std::min(until, Clock::now() + 100ms));
        }
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void run() {
        std::string pending;
        char chunk[1 << 16];
        while (!quit_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            const auto at = Clock::now();
            if (n <= 0) {
                std::lock_guard lock(mutex_);
                ended_ = true;
                cv_.notify_all();
                return;
            }
            pending.append(chunk, static_cast<std::size_t>(n));
            std::vector<Event> got;
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos;
                 start = nl + 1)
                if (auto e = parse_(pending.substr(start, nl - start))) {
                    e->at = at;
                    got.push_back(std::move(*e));
                }
            pending.erase(0, start);
            std::lock_guard lock(mutex_);
            events_.insert(events_.end(), got.begin(), got.end());
            cv_.notify_all();
        }
    }

    int fd_;
    Parse parse_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool ended_ = false;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// The text of "key": "..." in a JSON line, or "".
std::string json_text(const std::string& line, const std::string& key, std::size_t from = 0) {
    const std::string open = "\"" + key + "\": \"";
    const auto at = line.find(open, from);
    if (at == std::string::npos) return "";
    const auto begin = at + open.size();
    return line.substr(begin, line.find('"', begin) - begin);
}

std::optional<Event> parse_watch_line(const std::string& line) {
    Event e;
    e.port = json_text(line, "port");
    if (e.port.empty()) return std::nullopt;
    if (const auto at = line.find("\"status\": "); at != std::string::npos)
        e.status = std::atoi(line.c_str() + at + 10);
    e.up = line.find("\"up\": true") != std::string::npos;
    if (const auto black = line.find("{\"name\": \"Black Toner\""); black != std::string::npos) {
        const auto level = line.find("\"level\": ", black);
        if (level != std::string::npos) e.black = std::atoi(line.c_str() + level + 9);
    }
    return e;
}

// A child, its standard output read line by line; killed, and its reader
// stopped, with the object.
class Followed {
public:
    Followed(std::vector<std::string> argv, LineLog::Parse parse)
        : program_(std::move(argv)), log_(program_.out_fd(), std::move(parse)) {}
    pid_t pid() const { return program_.pid(); }
    LineLog& log() { return log_; }

private:
    testing_pc::RunningProgram program_;  // destroyed after the reader
    LineLog log_;
};

// ---- the process watched from outside ----------------------------------------

// Threads and RssAnon of a process every 100 ms, on a thread of its own.
class Sampler {
public:
    explicit Sampler(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~Sampler() {
        quit_ = true;
        thread_.join();
    }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    std::size_t max_threads() const { return max_threads_; }
    // From now on the RssAnon samples are kept (the idle stretch).
    void keep_memory(bool on) { keep_ = on; }
    std::vector<double> memory_kib() const {
        std::lock_guard lock(mutex_);
        return rss_;
    }
    long max_memory_kib() const { return max_rss_; }

private:
    void run() {
        while (!quit_) {
            const std::size_t threads = bench::tasks_of(pid_).size();
            max_threads_ = std::max<std::size_t>(max_threads_, threads);
            const long rss = bench::proc_field(pid_, "status", "RssAnon");
            max_rss_ = std::max(max_rss_.load(), rss);
            if (keep_ && rss >= 0) {
                std::lock_guard lock(mutex_);
                rss_.push_back(static_cast<double>(rss));
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    pid_t pid_;
    std::atomic<std::size_t> max_threads_{0};
    std::atomic<long> max_rss_{0};
    std::atomic<bool> keep_{false}, quit_{false};
    mutable std::mutex mutex_;
    std::vector<double> rss_;
    std::thread thread_;
};

// ---- the fleet ---------------------------------------------------------------

std::string sim_name(int k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%04d", k);
    return name;
}

struct Fleet {
    fs::path root;
    std::vector<fs::path> sims;
    std::vector<std::string> sim_status;  // what each status file says now
    std::vector<std::unique_ptr<testing_pc::LocalIppPrinter>> network;
    std::vector<int> black;  // the level each network printer's Black Toner was set to
    std::vector<std::unique_ptr<testing_pc::SilentListener>> silent;
};

void set_black(Fleet& f, std::size_t i, int level) {
    // supply0 is ippeveprinter's waste tank, supply1 its black toner.
    const int code = testing_pc::http_get(f.network[i]->port(),
                                          "/supplies?supply0=25&supply1=" + std::to_string(level));
    if (code != 200)
        throw std::runtime_error("ippeveprinter's /supplies form answered " + std::to_string(code));
    f.black[i] = level;
}

void make_sims(Fleet& f, int count) {
    for (int k = 0; k < count; ++k) {
        const fs::path dir = f.root / "sims" / sim_name(k);
        fs::create_directories(dir);
        write_file(dir / "status", "90\n");
        f.sims.push_back(dir);
        f.sim_status.push_back("90");
    }
}

void start_network(Fleet& f, int count) {
    for (int i = 0; i < count; ++i) {
        check_interrupt();
        auto p = std::make_unique<testing_pc::LocalIppPrinter>();
        if (const auto started = p->start(); !started)
            throw std::runtime_error(std::string(started.message()) + "\n" + p->log());
        f.network.push_back(std::move(p));
        f.black.push_back(-1);
        // A level the rounds never set, so that the first change shows.
        set_black(f, f.network.size() - 1, 99);
    }
}

fs::path printers_file(const Fleet& f, bool with_silent, const std::string& name) {
    std::string text;
    for (std::size_t k = 0; k < f.sims.size(); ++k)
        text += sim_name(static_cast<int>(k)) + " sim:" + f.sims[k].string() + "\n";
    for (std::size_t i = 0; i < f.network.size(); ++i)
        text += "n" + std::to_string(i) + " " + f.network[i]->uri() + "\n";
    if (with_silent)
        for (std::size_t i = 0; i < f.silent.size(); ++i)
            text += "q" + std::to_string(i) + " ipp://" + f.silent[i]->host_port() + "/ipp/print\n";
    const fs::path file = f.root / name;
    write_file(file, text);
    return file;
}

// Whether the binary takes --interval (a build before it polls once a second).
bool takes_interval() {
    const std::string command = std::string(VARDELUX_BINARY) + " --help";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return false;
    std::string help;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out)) help += buffer;
    ::pclose(out);
    return help.find("--interval") != std::string::npos;
}

// ---- figures -----------------------------------------------------------------

struct Latencies {
    std::vector<double> ms;
    int missed = 0;  // no line within the wait
};

struct Phase {
    std::string title;
    bool silent = false;  // silent network printers among them
    std::size_t printers = 0;
    double start_ms = -1;  // start to the line of every printer
    int not_up = 0;        // answering printers whose first line is not up
    double cpu_percent = -1, peer_cpu_percent = -1;
    long idle_lines = 0;  // --watch lines in the idle stretch (nothing changed)
    std::size_t threads = 0, peer_threads = 0;
    double rss_kib = -1, rss_max_kib = -1, peer_rss_kib = -1;
    Latencies sim, peer_sim, net;
};

// A random folder's status file replaced (a file renamed over it, as an
// editor or a script would) by another value, samples times, spaced out;
// the time to the --watch line with the new byte, and to inotifywait's line.
void sim_changes(Fleet& f, LineLog& watch, LineLog* peer, int samples, std::mt19937& rng,
                 Phase& p) {
    static const char* const values[] = {"90", "10", "50", "98", "d0", "18"};
    std::uniform_int_distribution<std::size_t> folder(0, f.sims.size() - 1);
    std::uniform_int_distribution<int> gap_ms(20, 60);
    for (int s = 0; s < samples; ++s) {
        check_interrupt();
        const std::size_t k = folder(rng);
        std::string value;
        do value = values[rng() % std::size(values)];
        while (value == f.sim_status[k]);
        const fs::path staged = f.root / "status.new";
        write_file(staged, value + "\n");
        std::size_t wc = watch.size(), pc = peer ? peer->size() : 0;
        const auto t0 = Clock::now();
        if (::rename(staged.c_str(), (f.sims[k] / "status").c_str()) != 0)
            throw std::runtime_error("cannot replace " + (f.sims[k] / "status").string());
        f.sim_status[k] = value;
        const std::string name = sim_name(static_cast<int>(k));
        const auto until = t0 + 2s;
        const int byte = std::stoi(value, nullptr, 16);
        const auto seen = watch.wait(
            wc, [&](const Event& e) { return e.port == name && e.status == byte; }, until);
        if (seen)
            p.sim.ms.push_back(std::chrono::duration<double, std::milli>(seen->at - t0).count());
        else
            ++p.sim.missed;
        if (peer) {
            const std::string path = (f.sims[k] / "status").string();
            const auto heard = peer->wait(
                pc, [&](const Event& e) { return e.port == path; }, until);
            if (heard)
                p.peer_sim.ms.push_back(
                    std::chrono::duration<double, std::milli>(heard->at - t0).count());
            else
                ++p.peer_sim.missed;
        }
        nap(std::chrono::milliseconds(gap_ms(rng)));
    }
}

// Rounds in which every answering network printer's Black Toner is set to
// a new level through its web form, each at a random moment of the
// interval; the time from the request to the --watch line with the level.
void network_changes(Fleet& f, LineLog& watch, int rounds, double interval_s, std::mt19937& rng,
                     Latencies& out) {
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_s));
    std::uniform_int_distribution<int> level(30, 89);
    for (int r = 0; r < rounds && !f.network.empty(); ++r) {
        check_interrupt();
        struct Change {
            std::size_t printer;
            Clock::duration offset;
            int level;
            std::size_t cursor = 0;
            Clock::time_point sent;
        };
        std::vector<Change> changes;
        std::uniform_real_distribution<double> when(0, 1);
        for (std::size_t i = 0; i < f.network.size(); ++i) {
            int l = level(rng);
            if (l == f.black[i]) l = l == 89 ? 30 : l + 1;
            changes.push_back(
                {i, std::chrono::duration_cast<Clock::duration>(interval * when(rng)), l, 0, {}});
        }
        std::sort(changes.begin(), changes.end(),
                  [](const Change& a, const Change& b) { return a.offset < b.offset; });
        const auto round = Clock::now();
        for (Change& c : changes) {
            nap(round + c.offset - Clock::now());
            c.cursor = watch.size();
            c.sent = Clock::now();
            set_black(f, c.printer, c.level);
        }
        for (Change& c : changes) {
            const std::string name = "n" + std::to_string(c.printer);
            const auto seen = watch.wait(
                c.cursor, [&](const Event& e) { return e.port == name && e.black == c.level; },
                c.sent + 3 * interval + 2s);
            if (seen)
                out.ms.push_back(
                    std::chrono::duration<double, std::milli>(seen->at - c.sent).count());
            else
                ++out.missed;
        }
    }
}

std::vector<std::string> watch_command(const fs::path& file, const Options& o, bool interval) {
    std::vector<std::string> argv{VARDELUX_BINARY, "--watch",    "--format",
                                  "json",          "--printers", file.string()};
    if (interval) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", o.interval);
        argv.insert(argv.end(), {"--interval", text});
    }
    return argv;
}

// The watch started over the fleet: the time to the first line of every
// printer (the watch holds its first lines until every printer has answered
// or 5 s have gone).
std::unique_ptr<Followed> start_watch(const fs::path& file, const Options& o, bool interval,
                                      Phase& p) {
    const auto t0 = Clock::now();
    auto watch = std::make_unique<Followed>(watch_command(file, o, interval), parse_watch_line);
    std::set<std::string> seen;
    std::size_t cursor = 0;
    const auto all = watch->log().wait(
        cursor,
        [&](const Event& e) {
            if (!e.up && e.port[0] != 'q') ++p.not_up;
            seen.insert(e.port);
            return seen.size() == p.printers;
        },
        t0 + 30s);
    check_interrupt();
    if (!all)
        throw std::runtime_error("vardelux --watch showed " + std::to_string(seen.size()) + " of " +
                                 std::to_string(p.printers) + " printers within 30 s");
    p.start_ms = std::chrono::duration<double, std::milli>(all->at - t0).count();
    return watch;
}

// Nothing changes for seconds: the CPU both processes use meanwhile, and
// the median of the watch's RssAnon.
void idle_stretch(Followed& watch, Followed* peer, Sampler& sampler, int seconds, Phase& p) {
    sampler.keep_memory(true);
    const std::size_t lines0 = watch.log().size();
    const double cpu0 = cpu_seconds(watch.pid());
    const double peer0 = peer ? cpu_seconds(peer->pid()) : 0;
    const auto t0 = Clock::now();
    nap(std::chrono::seconds(seconds));
    const double wall = bench::ms_since(t0) / 1000;
    p.cpu_percent = 100 * (cpu_seconds(watch.pid()) - cpu0) / wall;
    if (peer) p.peer_cpu_percent = 100 * (cpu_seconds(peer->pid()) - peer0) / wall;
    p.idle_lines = static_cast<long>(watch.log().size() - lines0);
    sampler.keep_memory(false);
    if (watch.log().ended()) throw std::runtime_error("vardelux --watch ended during the run");
    if (const auto kib = sampler.memory_kib(); !kib.empty()) p.rss_kib = bench::percentile(kib, 50);
    if (peer)
        p.peer_rss_kib = static_cast<double>(bench::proc_field(peer->pid(), "status", "RssAnon"));
}

// ---- the table ---------------------------------------------------------------

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

// p50 / p99 / max.
std::string latency_text(const Latencies& l) {
    if (l.ms.empty()) return l.missed ? std::to_string(l.missed) + " missed" : "no samples";
    char t[96];
    std::snprintf(t, sizeof t, "%.1f / %.1f / %.1f ms, n=%zu%s", bench::percentile(l.ms, 50),
                  bench::percentile(l.ms, 99), *std::max_element(l.ms.begin(), l.ms.end()),
                  l.ms.size(),
                  l.missed ? (", " + std::to_string(l.missed) + " missed").c_str() : "");
    return t;
}

void row(const std::string& figure, const std::string& goal, const std::string& vardelux,
         const std::string& peer, const char* result) {
    std::printf("%-34s %-16s %-36s %-30s %s\n", figure.c_str(), goal.c_str(), vardelux.c_str(),
                peer.c_str(), result);
}

void print_phase(const Phase& p, const Options& o, bool with_peer) {
    char goal[64], value[96], peer[64];
    std::printf("\n%s: %zu printers\n", p.title.c_str(), p.printers);
    row("figure", "goal", "vardelux --watch", with_peer ? "peer: inotifywait -m" : "", "");
    const auto peer_text = [&](const char* text) { return with_peer ? text : ""; };

    std::snprintf(value, sizeof value, "%.0f ms%s", p.start_ms,
                  p.not_up ? (" (" + std::to_string(p.not_up) + " not up)").c_str() : "");
    if (p.silent)
        row("start to the first lines", "(none: waits)", value, "", "");
    else
        row("start to first complete report", "<= 1000 ms", value, "",
            verdict(p.start_ms <= 1000 && p.not_up == 0));

    if (p.cpu_percent >= 0) {
        std::snprintf(value, sizeof value, "%.3f %% (%ld lines meanwhile)", p.cpu_percent,
                      p.idle_lines);
        std::snprintf(peer, sizeof peer, "%.3f %%", p.peer_cpu_percent);
        row("idle CPU, " + std::to_string(o.seconds) + " s, of one core", "<= 0.100 %", value,
            peer_text(peer), verdict(p.cpu_percent <= 0.1));
    }

    std::snprintf(value, sizeof value, "%zu", p.threads);
    std::snprintf(peer, sizeof peer, "%zu", p.peer_threads);
    row("threads, most seen", "<= 16", value, peer_text(peer), verdict(p.threads <= 16));

    const double goal_kib = 1536.0 + 8.0 * static_cast<double>(p.printers);
    std::snprintf(goal, sizeof goal, "<= %.2f MiB", goal_kib / 1024);
    std::snprintf(value, sizeof value, "%.2f MiB (most %.2f)", p.rss_kib / 1024,
                  p.rss_max_kib / 1024);
    std::snprintf(peer, sizeof peer, "%.2f MiB", p.peer_rss_kib / 1024);
    row("RssAnon, median", goal, value, peer_text(peer),
        verdict(p.rss_kib >= 0 && p.rss_kib <= goal_kib));

    if (!p.sim.ms.empty() || p.sim.missed)
        row("sim: change to line p50/p99/max", "p99 <= 50 ms", latency_text(p.sim),
            with_peer ? latency_text(p.peer_sim) : "",
            verdict(p.sim.missed == 0 && bench::percentile(p.sim.ms, 99) <= 50));
    if (!p.net.ms.empty() || p.net.missed) {
        const double limit = o.interval * 1000 + 100;
        std::snprintf(goal, sizeof goal, "p99 <= %.0f ms", limit);
        row("network change to line", goal, latency_text(p.net), "",
            verdict(p.net.missed == 0 && bench::percentile(p.net.ms, 99) <= limit));
    }
}

double load_average() {
    double l = -1;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

int run(Options o) {
    if (::access(VARDELUX_BINARY, X_OK) != 0) {
        std::fprintf(stderr, "bench_fleet: %s is not built\n", VARDELUX_BINARY);
        return 1;
    }
    if (o.network > 0) {
        testing_pc::LocalIppPrinter probe;
        if (const auto why = probe.unavailable()) {
            std::fprintf(stderr, "bench_fleet: %s\n", why->c_str());
            return 1;
        }
    }
    const std::optional<std::string> inotifywait = testing_pc::find_program("inotifywait");
    const auto began = Clock::now();
    const bool interval = takes_interval();
    const double asked_interval = o.interval;
    if (!interval) o.interval = 1;
    std::mt19937 rng(o.seed);

    std::printf(
        "bench_fleet: %d sim: folders, %d ippeveprinter instances, then %d silent network "
        "printers added\n",
        o.sims, o.network, o.silent);
    if (interval)
        std::printf("vardelux --watch --format json --printers FILE --interval %g\n", o.interval);
    else
        std::printf(
            "vardelux --watch --format json --printers FILE (this build takes no --interval: "
            "it polls network printers once a second%s)\n",
            asked_interval != 1 ? ", and the goals are set from that" : "");
    std::printf("peer: %s\n", inotifywait ? "inotifywait -m over the same folders (inotify-tools), "
                                            "one inotify instance"
                                          : "none (inotifywait is not installed: inotify-tools)");
    long instances = -1;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> instances;
    // A watch with an inotify instance a folder may meet this limit.
    std::printf("load average before: %.2f; fs.inotify.max_user_instances %ld\n", load_average(),
                instances);

    bench::TempDir dir;
    Fleet f;
    f.root = dir.path();
    make_sims(f, o.sims);
    start_network(f, o.network);
    for (int i = 0; i < o.silent; ++i) {
        f.silent.push_back(std::make_unique<testing_pc::SilentListener>());
        if (f.silent.back()->port() < 0) throw std::runtime_error("no free loopback port");
    }

    std::unique_ptr<Followed> peer;
    if (inotifywait) {
        std::string list;
        for (const fs::path& s : f.sims) list += s.string() + "\n";
        write_file(f.root / "folders", list);
        const std::string root = f.root.string();
        peer = std::make_unique<Followed>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec '" + *inotifywait +
                                         "' -m -e moved_to,close_write --format '%w%f' "
                                         "--fromfile '" +
                                         (f.root / "folders").string() + "' 2>&1"},
            [root](const std::string& line) -> std::optional<Event> {
                Event e;
                if (line == "Watches established.")
                    e.port = "*established*";
                else if (line.rfind(root, 0) == 0)
                    e.port = line;
                else
                    return std::nullopt;
                return e;
            });
        std::size_t cursor = 0;
        if (!peer->log().wait(
                cursor, [](const Event& e) { return e.port == "*established*"; },
                Clock::now() + 30s))
            throw std::runtime_error("inotifywait set up no watches");
    }

    std::vector<Phase> phases;
    {
        Phase p;
        p.title = "sim: folders and answering network printers";
        p.printers = f.sims.size() + f.network.size();
        auto watch = start_watch(printers_file(f, false, "printers"), o, interval, p);
        Sampler sampler(watch->pid());
        std::optional<Sampler> peer_sampler;
        if (peer) peer_sampler.emplace(peer->pid());
        nap(3s);  // the first polls after the start

        idle_stretch(*watch, peer.get(), sampler, o.seconds, p);

        sim_changes(f, watch->log(), peer ? &peer->log() : nullptr, o.sim_samples, rng, p);
        network_changes(f, watch->log(), o.net_rounds, o.interval, rng, p.net);
        p.threads = sampler.max_threads();
        p.rss_max_kib = static_cast<double>(sampler.max_memory_kib());
        if (peer_sampler) p.peer_threads = peer_sampler->max_threads();
        if (watch->log().ended()) throw std::runtime_error("vardelux --watch ended during the run");
        phases.push_back(std::move(p));
    }
    if (!f.silent.empty()) {
        Phase p;
        p.title =
            "the same with " + std::to_string(f.silent.size()) + " silent network printers added";
        p.silent = true;
        p.printers = f.sims.size() + f.network.size() + f.silent.size();
        auto watch = start_watch(printers_file(f, true, "printers-silent"), o, interval, p);
        Sampler sampler(watch->pid());
        nap(3s);
        idle_stretch(*watch, nullptr, sampler, o.seconds, p);
        network_changes(f, watch->log(), o.net_rounds, o.interval, rng, p.net);
        p.threads = sampler.max_threads();
        p.rss_max_kib = static_cast<double>(sampler.max_memory_kib());
        if (watch->log().ended()) throw std::runtime_error("vardelux --watch ended during the run");
        phases.push_back(std::move(p));
    }

    for (std::size_t i = 0; i < phases.size(); ++i) print_phase(phases[i], o, peer && i == 0);
    std::printf(
        "\nlatencies are from the change (the rename of the status file; the request "
        "to the printer's web form) to the line read from the pipe\n");
    std::printf("load average after: %.2f; the run took %.0f s\n", load_average(),
                bench::ms_since(began) / 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    catch_interrupts();
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return run(o);
    } catch (const Interrupted&) {
        std::fprintf(stderr,
                     "bench_fleet: interrupted; every child stopped, the folders removed\n");
        return 130;
    } catch (const std::exception& e) {
        // A child a Ctrl-C ended too may be what failed.
        if (interrupted) {
            std::fprintf(stderr, "bench_fleet: interrupted\n");
            return 130;
        }
        std::fprintf(stderr, "bench_fleet: %s\n", e.what());
        return 1;
    }
}
