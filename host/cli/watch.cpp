// SPDX-License-Identifier: MIT
// watch.cpp - --watch: the ports followed without the screen.
#include "host/cli/watch.h"

#include <limits.h>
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
#include <memory>
#include <vector>

#include "host/cli/metrics_server.h"
#include "host/cli/prometheus.h"
#include "host/cli/status.h"
#include "host/common/change_signal.h"

namespace host::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> caught_signal{0};
std::atomic<int> signal_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    caught_signal.store(signal);
    if (const int fd = signal_wake_fd.load(); fd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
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
    SignalCatcher() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        caught_signal.store(0);
        signal_wake_fd.store(fd_);
        for (std::size_t i = 0; i < std::size(signals); ++i)
            catch_unless_ignored(signals[i], old_[i]);
    }
    ~SignalCatcher() {
        for (std::size_t i = 0; i < std::size(signals); ++i)
            ::sigaction(signals[i], &old_[i], nullptr);
        signal_wake_fd.store(-1);
        if (fd_ >= 0) ::close(fd_);
    }
    SignalCatcher(const SignalCatcher&) = delete;
    SignalCatcher& operator=(const SignalCatcher&) = delete;
    int caught() const { return caught_signal.load(); }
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

// What the metrics file shows of a port; a change of it rewrites the file.
struct Shown {
    std::uint8_t status;
    bool up;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<PortReading>& readings) {
    std::vector<Shown> out;
    for (const PortReading& r : readings) out.push_back({r.status, r.up()});
    return out;
}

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
    return time + " " + status_line(r.port, r.printer, r.status);
}

int run_watch(const Options& options, const pc::MachineConfig& config) {
    const std::size_t count = configured_ports(config);
    if (count == 0) {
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
    SignalCatcher signals;
    if (signals.fd() < 0) {
        std::fprintf(stderr, "vardelux: cannot create an eventfd: %s.\n", std::strerror(errno));
        return 2;
    }

    bool any_polled = false;
    for (std::size_t i = 0; i < count; ++i)
        if (!config.printers[i]->notify_changes([wakeup] { wakeup->raise(); })) any_polled = true;
    // Ends the callbacks on every way out, before the ports can go.
    struct Unsubscribe {
        const pc::MachineConfig& config;
        std::size_t count;
        ~Unsubscribe() {
            for (std::size_t i = 0; i < count; ++i) config.printers[i]->notify_changes({});
        }
    } unsubscribe{config, count};
    const int poll_ms = any_polled ? static_cast<int>(watch_poll_interval.count()) : -1;

    // The endpoint reads the ports' latest Reports on its own threads, which
    // the backends publish for any thread to load; it stops before the ports
    // go.
    std::unique_ptr<MetricsServer> server;
    if (!options.listen.empty()) {
        std::string error;
        const auto address = parse_listen_address(options.listen, error);
        if (address)
            server = MetricsServer::start(
                *address,
                [&config, count] {
                    std::vector<PortReading> now;
                    for (std::size_t i = 0; i < count; ++i)
                        now.push_back(read_port(*config.printers[i], i));
                    return prometheus_report(now);
                },
                error);
        if (!server) {
            std::fprintf(stderr, "vardelux: %s.\n", error.c_str());
            return 2;
        }
    }

    // As --status does, the first lines wait (a while) for the backends' first
    // answers, so that they do not start with a time-out nobody saw.
    const auto answer_deadline = Clock::now() + status_wait;
    while (!signals.caught() && Clock::now() < answer_deadline) {
        bool all = true;
        for (std::size_t i = 0; i < count; ++i)
            if (!config.printers[i]->wait_for_first_answer(0)) all = false;
        if (all) break;
        wakeup->wait(
            std::min(ms_until(answer_deadline), static_cast<int>(watch_poll_interval.count())),
            signals.fd());
    }

    // In the Prometheus format the metrics go to the file, to the endpoint,
    // or both; the other formats write lines whether they listen or not.
    const bool metrics = options.format == Options::Format::prometheus && !options.output.empty();
    const bool lines = options.format != Options::Format::prometheus;
    std::vector<PortReading> readings;
    const auto read_all = [&] {
        readings.clear();
        for (std::size_t i = 0; i < count; ++i)
            readings.push_back(read_port(*config.printers[i], i));
    };

    // Text and JSON lines: what was last written of each port.
    std::vector<std::uint8_t> written_status;
    // The metrics file: what it shows, when it is rewritten next regardless,
    // and until when a change waits after a failed write.
    std::vector<Shown> written_shown;
    Clock::time_point next_refresh{}, hold_until{};
    bool first = true;

    while (!signals.caught()) {
        read_all();
        if (metrics) {
            const auto now = Clock::now();
            const std::vector<Shown> now_shown = shown(readings);
            if ((now_shown != written_shown && now >= hold_until) || now >= next_refresh) {
                std::string error;
                if (replace_file(options.output, prometheus_report(readings), error)) {
                    written_shown = now_shown;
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
            for (std::size_t i = 0; i < count; ++i) {
                if (!first && readings[i].status == written_status[i]) continue;
                const Put put = put_line(watch_line(readings[i], options.format), signals.fd());
                // Ended by a signal: what did not go is dropped.
                if (put == Put::stopped) break;
                if (put == Put::failed) {
                    std::fprintf(stderr, "vardelux: cannot write to standard output: %s.\n",
                                 std::strerror(errno));
                    return 1;
                }
            }
            written_status.clear();
            for (const PortReading& r : readings) written_status.push_back(r.status);
        }
        first = false;

        int timeout_ms = poll_ms;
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
