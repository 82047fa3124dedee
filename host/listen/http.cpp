// SPDX-License-Identifier: MIT
// http.cpp - the metrics endpoint: GET /metrics, a page at /, over HTTP
// with cpp-httplib. Built as the module vardelux-listen.so (see endpoint.h).
//
// Why cpp-httplib, of the HTTP servers Debian 12 has: its civetweb (1.15)
// is built without IPv6, so it cannot listen on [::1] nor on every address
// of both families, and prometheus-cpp's exposer is that same civetweb with
// a metrics model of its own around it. cpp-httplib resolves and binds both
// families, and parses requests and writes responses; what it does not give
// is the bounds: each connection holds one thread of a pool while its
// request arrives, and its read time-out starts anew with every byte, so
// eight clients that never finish (or that send a byte a second) would hold
// eight threads and the scrapes behind them for good.
//
// So the library binds, parses, routes and answers, and one thread of ours
// in front of it (the gatherer) accepts connections and gathers each
// request's head without blocking: a connection waits there at no thread's
// cost, is dropped when its head is not complete 2 s after it was accepted,
// and cannot grow past 16 KiB. Only complete heads go on to the two
// workers, which never wait for a client's bytes, only (for at most 2 s) for
// room to write the answer. Three threads in all, however many clients.
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/listen/endpoint.h"

namespace host::listen {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto request_deadline = std::chrono::seconds(2);  // from accept to a complete head
constexpr auto write_deadline = std::chrono::seconds(2);    // for the whole answer
constexpr std::size_t head_limit = 16 * 1024;
// Connections accepted and not yet answered; past this the gatherer stops
// accepting until some are done, and the rest wait in the kernel's queue.
constexpr int connection_limit = 64;
constexpr int listen_backlog = 128;
constexpr int worker_count = 2;

constexpr char metrics_type[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char text_type[] = "text/plain; charset=utf-8";
constexpr char index_page[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>vardelux</title></head>\n"
    "<body><h1>vardelux</h1><p>The printer ports' status: <a "
    "href=\"/metrics\">/metrics</a></p></body></html>\n";

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(fd, sa, &n) : ::getsockname(fd, sa, &n)) != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(sa, n, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

// A request's head as the gatherer read it, then the socket to answer on.
// Reading ends with the head: the routes take no body, and none is waited
// for.
class GatheredStream final : public httplib::Stream {
public:
    GatheredStream(int fd, std::string head)
        : fd_(fd), head_(std::move(head)), deadline_(Clock::now() + write_deadline) {}

    bool is_readable() const override { return read_ < head_.size(); }
    bool is_writable() const override { return wait_writable(); }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, head_.size() - read_);
        head_.copy(ptr, n, read_);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_writable()) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(done);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    bool wait_writable() const {
        pollfd p{fd_, POLLOUT, 0};
        for (;;) {
            const int ms = remaining_ms(deadline_);
            if (ms == 0) return false;
            const int r = ::poll(&p, 1, ms);
            if (r > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
            if (r == 0 || errno != EINTR) return false;
        }
    }

    int fd_;
    std::string head_;
    std::size_t read_ = 0;
    Clock::time_point deadline_;
};

// The library's server without its accept loop: bound by the library,
// listened on by the gatherer, and asked to answer one gathered request at
// a time.
class Server final : public httplib::Server {
public:
    int listening_socket() const { return svr_sock_; }
    int release_socket() { return svr_sock_.exchange(INVALID_SOCKET); }
    bool answer(httplib::Stream& stream) {
        bool closed = false;
        return process_request(stream, true, closed, [](httplib::Request&) {});
    }
};

class HttpEndpoint final : public Endpoint {
public:
    explicit HttpEndpoint(std::function<std::string()> metrics) : metrics_(std::move(metrics)) {
        server_.set_socket_options([](int fd) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        });
        // Every request is routed here, before the library would read a
        // body or look for files.
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                route(req, res);
                return httplib::Server::HandlerResponse::Handled;
            });
        // Without this the library would put the exception's text in a header.
        server_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                res.status = 500;
                res.set_content("the metrics could not be read\n", text_type);
            });
    }

    ~HttpEndpoint() override { stop(); }

    bool start(const EndpointConfig& config, int& error_number, std::string& error) {
        std::string host = config.host;
        bool bound = false;
        if (host.empty()) {
            // Every address: IPv6 with IPv4 mapped into it (the library
            // clears IPV6_V6ONLY), or IPv4 alone where there is no IPv6.
            server_.set_address_family(AF_INET6);
            bound = bind("::", config.port, error_number);
            if (!bound && (error_number == EAFNOSUPPORT || error_number == EADDRNOTAVAIL)) {
                server_.set_address_family(AF_INET);
                bound = bind("0.0.0.0", config.port, error_number);
            }
        } else {
            server_.set_address_family(config.ipv6 ? AF_INET6 : AF_INET);
            bound = bind(host, config.port, error_number);
        }
        if (!bound) {
            error = "cannot bind the address";
            return false;
        }
        const int fd = server_.listening_socket();
        // The library listens with a backlog of 5; a burst of connections
        // past it would wait a second for the SYN to be sent again.
        if (::listen(fd, listen_backlog) != 0 ||
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            error_number = errno;
            error = "cannot listen";
            return false;
        }
        std::string bound_address;
        address_of(fd, false, bound_address, port_);

        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) {
            error_number = errno;
            error = "cannot set up the endpoint's event loop";
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        accepting_ = true;

        gatherer_ = std::thread([this] { gather(); });
        for (int i = 0; i < worker_count; ++i) workers_.emplace_back([this] { work(); });
        return true;
    }

    int port() const override { return port_; }

private:
    struct Pending {
        std::string head;
        Clock::time_point deadline;
    };
    struct Job {
        int fd;
        std::string head;
    };

    bool bind(const std::string& host, int port, int& error_number) {
        errno = 0;
        const bool ok =
            port == 0 ? server_.bind_to_any_port(host) > 0 : server_.bind_to_port(host, port);
        // The library's last call on failure is bind(), listen() or
        // getaddrinfo(); only the first two leave a reason in errno.
        error_number = ok ? 0 : errno;
        return ok;
    }

    void route(const httplib::Request& req, httplib::Response& res) {
        // HEAD is answered as GET; the library leaves out the body.
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("method not allowed: only GET and HEAD\n", text_type);
        } else if (req.path == "/metrics") {
            res.status = 200;
            res.set_content(metrics_(), metrics_type);
        } else if (req.path == "/") {
            res.status = 200;
            res.set_content(index_page, "text/html; charset=utf-8");
        } else {
            res.status = 404;
            res.set_content("not found: the metrics are at /metrics\n", text_type);
        }
    }

    void stop() {
        if (wake_ >= 0) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            work_ready_.notify_all();
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        }
        if (gatherer_.joinable()) gatherer_.join();
        for (std::thread& t : workers_) t.join();
        for (const auto& [fd, p] : pending_) ::close(fd);
        for (const Job& job : jobs_) ::close(job.fd);
        if (const int fd = server_.release_socket(); fd >= 0) ::close(fd);
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
    }

    void set_accepting(bool on) {
        if (on == accepting_) return;
        epoll_event ev{};
        ev.events = on ? std::uint32_t{EPOLLIN} : 0u;
        ev.data.fd = server_.listening_socket();
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, ev.data.fd, &ev);
        accepting_ = on;
    }

    void drop(int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        pending_.erase(fd);
        --in_flight_;
    }

    void accept_all() {
        while (in_flight_ < connection_limit) {
            const int fd = ::accept4(server_.listening_socket(), nullptr, nullptr,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory: try again on the next turn
                // rather than spin on a listening socket that stays ready.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                    errno != ECONNABORTED)
                    set_accepting(false);
                return;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            pending_[fd] = Pending{{}, Clock::now() + request_deadline};
            ++in_flight_;
        }
    }

    // Reads what the client has sent; hands the connection to a worker once
    // its head is complete (or past the limit, which the library answers
    // as a bad request), drops it when the client has gone.
    void read_from(int fd) {
        Pending& p = pending_[fd];
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                const std::size_t room = head_limit - p.head.size();
                p.head.append(buffer, std::min(room, static_cast<std::size_t>(n)));
                if (p.head.find("\r\n\r\n") != std::string::npos ||
                    p.head.find("\n\n") != std::string::npos || p.head.size() >= head_limit) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    {
                        std::lock_guard lock(mutex_);
                        jobs_.push_back(Job{fd, std::move(p.head)});
                    }
                    work_ready_.notify_one();
                    pending_.erase(fd);
                    return;
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                drop(fd);  // gone before its request was complete
                return;
            }
        }
    }

    void gather() {
        epoll_event events[32];
        for (;;) {
            // Wake for the first deadline, and now and then while not
            // accepting to see whether there is room again.
            int timeout = accepting_ ? -1 : 50;
            const auto now = Clock::now();
            for (const auto& [fd, p] : pending_) {
                const int ms = p.deadline <= now ? 0 : remaining_ms(p.deadline);
                if (timeout < 0 || ms < timeout) timeout = ms;
            }
            const int n = ::epoll_wait(epoll_, events, 32, timeout);
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) return;
                if (fd == server_.listening_socket())
                    accept_all();
                else if (pending_.count(fd) != 0)
                    read_from(fd);
            }
            std::vector<int> late;
            const auto after = Clock::now();
            for (const auto& [fd, p] : pending_)
                if (p.deadline <= after) late.push_back(fd);
            for (const int fd : late) drop(fd);
            set_accepting(in_flight_ < connection_limit);
        }
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            GatheredStream stream(job.fd, std::move(job.head));
            server_.answer(stream);
            ::shutdown(job.fd, SHUT_RDWR);
            ::close(job.fd);
            --in_flight_;
        }
    }

    std::function<std::string()> metrics_;
    Server server_;
    int port_ = 0;
    int epoll_ = -1;
    int wake_ = -1;

    // The gatherer's own.
    std::unordered_map<int, Pending> pending_;
    bool accepting_ = false;

    std::atomic<int> in_flight_{0};
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;

    std::thread gatherer_;
    std::vector<std::thread> workers_;
};

}  // namespace
}  // namespace host::listen

extern "C" __attribute__((visibility("default"))) host::listen::Endpoint* vardelux_start_endpoint(
    const host::listen::EndpointConfig& config, int& error_number, std::string& error) {
    auto endpoint = std::make_unique<host::listen::HttpEndpoint>(config.metrics);
    error_number = 0;
    if (!endpoint->start(config, error_number, error)) return nullptr;
    return endpoint.release();
}
