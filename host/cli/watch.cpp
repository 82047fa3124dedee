// SPDX-License-Identifier: MIT
// watch.cpp - --watch: the ports followed without the screen.
#include "host/cli/watch.h"

#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/cli/configure.h"
#include "host/cli/metrics_server.h"
#include "host/cli/prometheus.h"
#include "host/cli/status.h"
#include "host/common/change_signal.h"

namespace host::cli {

namespace {

// How often the watch gives the heap's free pages back (see run_watch).
constexpr auto trim_interval = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

std::atomic<int> caught_signal{0};
std::atomic<int> signal_wake_fd{-1};
// With a printers file, SIGHUP asks for it to be read again: it raises
// reload_requested and the change signal's descriptor, not the end.
std::atomic<bool> reload_requested{false};
std::atomic<int> reload_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    const std::uint64_t one = 1;
    if (const int fd = reload_wake_fd.load(); signal == SIGHUP && fd >= 0) {
        reload_requested.store(true);
        (void)!::write(fd, &one, sizeof one);
    } else {
        caught_signal.store(signal);
        if (const int stop = signal_wake_fd.load(); stop >= 0)
            (void)!::write(stop, &one, sizeof one);
    }
    errno = saved_errno;
}

// SIGTERM, SIGHUP and SIGINT caught for as long as it lives; the handlers
// before it are put back after. A signal ignored from the start (SIGINT of a
// job a non-interactive shell put in the background, SIGHUP under nohup)
// stays ignored. Its eventfd becomes readable once one is caught and stays
// so: every wait of the watch, also one for room on standard output, ends on
// it, whenever the signal came.
class SignalCatcher {
public:
    // reload_fd: where SIGHUP wakes the watch to read its file again; -1
    // when SIGHUP ends it.
    explicit SignalCatcher(int reload_fd) : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        caught_signal.store(0);
        reload_requested.store(false);
        signal_wake_fd.store(fd_);
        reload_wake_fd.store(reload_fd);
        for (std::size_t i = 0; i < std::size(signals); ++i)
            catch_unless_ignored(signals[i], old_[i]);
    }
    ~SignalCatcher() {
        for (std::size_t i = 0; i < std::size(signals); ++i)
            ::sigaction(signals[i], &old_[i], nullptr);
        signal_wake_fd.store(-1);
        reload_wake_fd.store(-1);
        if (fd_ >= 0) ::close(fd_);
    }
    SignalCatcher(const SignalCatcher&) = delete;
    SignalCatcher& operator=(const SignalCatcher&) = delete;
    int caught() const { return caught_signal.load(); }
    bool take_reload() const { return reload_requested.exchange(false); }
    int fd() const { return fd_; }

private:
    static constexpr int signals[] = {SIGTERM, SIGHUP, SIGINT};
    static void catch_unless_ignored(int signal, struct sigaction& old) {
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) return;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(signal, &sa, nullptr);
    }

    int fd_;
    struct sigaction old_[std::size(signals)]{};
};

int ms_until(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// What a change of writes a line of a port: its byte, its words, each
// supply's state and level (not the page count or the message: they move
// with every job).
struct Followed {
    struct Level {
        std::string name;
        printers::SupplyState state;
        std::optional<int> percent;
        bool operator==(const Level&) const = default;
    };
    std::uint8_t status;
    printers::StateWords states;
    std::vector<Level> supplies;
    bool operator==(const Followed&) const = default;
};

Followed followed(const PortReading& r) {
    Followed f{r.status, r.states, {}};
    for (const printers::Supply& s : r.supplies)
        f.supplies.push_back({s.name, s.state, s.level_percent});
    return f;
}

// What the metrics file shows of the ports (each one's Followed, whether it
// is up, its queued jobs and pages), encoded in one string without
// ambiguity: a change of it rewrites the file. One string for them all, not a
// copy of each port's parts: kept between wake-ups, it costs a few dozen bytes
// a port.
std::string shown(const std::vector<PortReading>& readings) {
    std::string out;
    const auto text = [&](const std::string& t) {
        out += std::to_string(t.size());
        out += ':';
        out += t;
    };
    const auto number = [&](std::optional<std::uint64_t> n) {
        out += n ? std::to_string(*n) + ',' : std::string("-,");
    };
    for (const PortReading& r : readings) {
        const Followed f = followed(r);
        out += static_cast<char>(f.status);
        out += r.up() ? '1' : '0';
        number(r.queued_jobs);
        number(r.pages);
        number(f.states.size());
        for (const printers::StateWord& w : f.states) {
            text(w.keyword);
            out += static_cast<char>('0' + static_cast<int>(w.severity));
        }
        number(f.supplies.size());
        for (const Followed::Level& l : f.supplies) {
            text(l.name);
            out += static_cast<char>('0' + static_cast<int>(l.state));
            out += l.percent ? std::to_string(*l.percent) + ',' : std::string("-,");
        }
    }
    return out;
}

// The printers the endpoint reports. A reload swaps in a new set while the
// endpoint's threads read; each scrape takes the set as it is, and holds its
// printers for as long as it reads them.
class SharedSite {
public:
    explicit SharedSite(Site site) : site_(std::make_shared<const Site>(std::move(site))) {}
    void set(Site site) {
        auto next = std::make_shared<const Site>(std::move(site));
        std::lock_guard lock(mutex_);
        site_ = std::move(next);
    }
    std::shared_ptr<const Site> get() const {
        std::lock_guard lock(mutex_);
        return site_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Site> site_;
};

enum class Put { written, failed, stopped };

// Writes one line to standard output, or as much of it as goes before a
// signal ends the watch (stop_fd readable): a reader that is slow or has
// stopped must not hold up the end. Waits for room first and writes at most
// PIPE_BUF at a time, which a pipe with room takes without blocking.
Put put_line(std::string line, int stop_fd) {
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
        pollfd p[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Put::failed;
        }
        if (p[1].revents & POLLIN) return Put::stopped;
        // Also on POLLERR or POLLNVAL: the write tells why.
        const std::size_t n = std::min<std::size_t>(line.size() - done, PIPE_BUF);
        const ssize_t w = ::write(STDOUT_FILENO, line.data() + done, n);
        if (w > 0)
            done += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EINTR && errno != EAGAIN)
            return Put::failed;
    }
    return Put::written;
}

}  // namespace

std::string iso8601_local(std::chrono::system_clock::time_point t) {
    const std::time_t s =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm local{};
    ::localtime_r(&s, &local);
    char buffer[40];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(buffer, n);
    // strftime's %z is +0100; ISO 8601's extended form wants +01:00.
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

std::string watch_line(const PortReading& r, Options::Format format) {
    const std::string time = iso8601_local(r.read_at);
    if (format == Options::Format::json)
        return "{\"time\": \"" + time + "\", " + status_json_object(r).substr(1);
    return time + " " + status_line(r.port, r.printer, r.status) + detail_fields(r);
}

int run_watch(const Options& options, const Configured& configured) {
    Site site = configured.site;
    if (site.empty() && options.printers_file.empty()) {
        std::fputs(
            "vardelux: no printer ports are configured, and no printer devices were found.\n",
            stderr);
        return 2;
    }
    // Raised by the ports' publishers. Shared with the callbacks, so that a
    // late one never writes to a closed descriptor.
    const auto wakeup = std::make_shared<ChangeSignal>();
    if (!wakeup->ok()) {
        std::fprintf(stderr, "vardelux: cannot create an eventfd: %s.\n", std::strerror(errno));
        return 2;
    }
    SignalCatcher signals(options.printers_file.empty() ? -1 : wakeup->fd());
    if (signals.fd() < 0) {
        std::fprintf(stderr, "vardelux: cannot create an eventfd: %s.\n", std::strerror(errno));
        return 2;
    }

    // The printers told of changes, by whether they can tell; a printer a
    // reload removes is told to stop before it goes.
    bool any_polled = false;
    const auto subscribe = [&](const Site& printers) {
        for (const Monitored& m : printers)
            if (!m.printer->notify_changes([wakeup] { wakeup->raise(); })) any_polled = true;
    };
    subscribe(site);
    // Ends the callbacks on every way out, before the ports can go.
    struct Unsubscribe {
        const Site& site;
        ~Unsubscribe() {
            for (const Monitored& m : site) m.printer->notify_changes({});
        }
    } unsubscribe{site};

    // The endpoint reads the printers' latest Reports on its own threads,
    // which the backends publish for any thread to load; it stops before the
    // printers go.
    SharedSite served(site);
    std::unique_ptr<MetricsServer> server;
    if (!options.listen.empty()) {
        std::string error;
        const auto address = parse_listen_address(options.listen, error);
        if (address)
            server = MetricsServer::start(
                *address,
                [&served] {
                    const std::shared_ptr<const Site> now = served.get();
                    std::vector<PortReading> readings;
                    for (const Monitored& m : *now) readings.push_back(read_port(m));
                    return prometheus_report(readings);
                },
                error);
        if (!server) {
            std::fprintf(stderr, "vardelux: %s.\n", error.c_str());
            return 2;
        }
    }

    // As --status does, the first lines wait (a while) for the backends' first
    // answers, so that they do not start with a time-out nobody saw.
    const auto await_answers = [&](const Site& printers) {
        const auto answer_deadline = Clock::now() + status_wait;
        while (!signals.caught() && Clock::now() < answer_deadline) {
            bool all = true;
            for (const Monitored& m : printers)
                if (!m.printer->wait_for_first_answer(0)) all = false;
            if (all) break;
            wakeup->wait(
                std::min(ms_until(answer_deadline), static_cast<int>(watch_poll_interval.count())),
                signals.fd());
        }
    };
    await_answers(site);

    // SIGHUP with a printers file: the file read again. A bad one keeps the
    // set as it is; printers that stay keep their state, and so their line.
    const auto reload = [&] {
        const LoadedFile file = load_printers_file(options.printers_file);
        Site next;
        std::string error = file.error;
        if (error.empty())
            (void)reload_site(options, configured.ports, site, file.printers, next, error);
        if (!error.empty()) {
            std::fprintf(stderr, "vardelux: %s; the printers stay as they were.\n", error.c_str());
            return;
        }
        if (!file.warning.empty()) std::fprintf(stderr, "vardelux: %s.\n", file.warning.c_str());
        Site added;
        for (const Monitored& m : next)
            if (std::none_of(site.begin(), site.end(),
                             [&](const Monitored& o) { return o.printer == m.printer; }))
                added.push_back(m);
        for (const Monitored& m : site)
            if (std::none_of(next.begin(), next.end(),
                             [&](const Monitored& n) { return n.printer == m.printer; }))
                m.printer->notify_changes({});
        site = std::move(next);
        served.set(site);
        subscribe(added);
        await_answers(added);
    };

    // In the Prometheus format the metrics go to the file, to the endpoint,
    // or both; the other formats write lines whether they listen or not.
    const bool metrics = options.format == Options::Format::prometheus && !options.output.empty();
    const bool lines = options.format != Options::Format::prometheus;
    std::vector<PortReading> readings;
    const auto read_all = [&] {
        readings.clear();
        readings.reserve(site.size());
        for (const Monitored& m : site) readings.push_back(read_port(m));
    };

    // Text and JSON lines: what was last written of each printer, by name.
    std::map<std::string, Followed> written;
    // The metrics file: what it shows, when it is rewritten next regardless,
    // and until when a change waits after a failed write.
    std::string written_shown;
    Clock::time_point next_refresh{}, hold_until{};
    Clock::time_point next_trim = Clock::now() + trim_interval;
    bool first = true;

    while (!signals.caught()) {
        if (signals.take_reload()) {
            reload();
            // Rewritten for the new set at once, whatever it shows.
            next_refresh = hold_until = {};
            if (signals.caught()) break;
        }
        read_all();
        if (metrics) {
            const auto now = Clock::now();
            std::string now_shown = shown(readings);
            if ((now_shown != written_shown && now >= hold_until) || now >= next_refresh) {
                std::string error;
                if (replace_file(options.output, prometheus_report(readings), error)) {
                    written_shown = std::move(now_shown);
                    next_refresh = now + metrics_refresh_interval;
                    hold_until = now;
                } else {
                    std::fprintf(stderr, "vardelux: %s.\n", error.c_str());
                    // Nothing to keep up to date: the folder is wrong.
                    if (first) return 2;
                    next_refresh = hold_until = now + metrics_retry_interval;
                }
            }
        } else if (lines) {
            std::map<std::string, Followed> now_written;
            for (const PortReading& r : readings) {
                const Followed f = followed(r);
                const auto before = written.find(r.port);
                now_written.insert_or_assign(r.port, f);
                if (before != written.end() && before->second == f) continue;
                const Put put = put_line(watch_line(r, options.format), signals.fd());
                // Ended by a signal: what did not go is dropped.
                if (put == Put::stopped) break;
                if (put == Put::failed) {
                    std::fprintf(stderr, "vardelux: cannot write to standard output: %s.\n",
                                 std::strerror(errno));
                    return 1;
                }
            }
            written = std::move(now_written);
        }
        first = false;
        // Not kept while the watch sleeps: a copy of every printer's report,
        // its supplies too, taken again at the next wake-up.
        readings = {};
        // The printers' polls free as much as they allocate, but leave the
        // free space scattered over the heap, where the top trim does not
        // reach: its whole free pages go back now and then.
        if (Clock::now() >= next_trim) {
            malloc_trim(0);
            next_trim = Clock::now() + trim_interval;
        }

        int timeout_ms = any_polled ? static_cast<int>(watch_poll_interval.count()) : -1;
        if (metrics) {
            const int refresh_ms = ms_until(std::max(next_refresh, hold_until));
            timeout_ms = timeout_ms < 0 ? refresh_ms : std::min(timeout_ms, refresh_ms);
        }
        wakeup->wait(timeout_ms, signals.fd());
    }

    server.reset();
    if (signals.caught() == SIGINT) {
        // Die of it, so that the shell that started us stops too.
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
    return 0;
}

}  // namespace host::cli
