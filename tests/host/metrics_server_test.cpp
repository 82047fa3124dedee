// SPDX-License-Identifier: MIT
// The metrics endpoint over real loopback sockets: its routes, the requests
// it refuses, the clients it must outlast, and the addresses it takes.
#include "host/cli/metrics_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::cli::ListenAddress;
using host::cli::MetricsServer;
using host::cli::parse_listen_address;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

class Socket {
public:
    Socket(int port, bool ipv6 = false) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t n;
        if (ipv6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&a);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = htons(static_cast<std::uint16_t>(port));
            s6->sin6_addr = in6addr_loopback;
            n = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&a);
            s4->sin_family = AF_INET;
            s4->sin_port = htons(static_cast<std::uint16_t>(port));
            s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            n = sizeof *s4;
        }
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0;
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Everything until the server closes, or until the deadline; timed_out
    // tells which.
    std::string read_all(milliseconds limit, bool& timed_out) {
        std::string out;
        const auto deadline = Clock::now() + limit;
        timed_out = false;
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                return out;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Answer {
    int status = 0;  // 0: no status line
    std::string head;
    std::string body;
    bool timed_out = false;

    std::string header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return "(none)";
        const auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

Answer parse(const std::string& raw, bool timed_out) {
    Answer a;
    a.timed_out = timed_out;
    const auto end = raw.find("\r\n\r\n");
    a.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
    if (end != std::string::npos) a.body = raw.substr(end + 4);
    if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(raw.c_str() + 9);
    return a;
}

Answer ask(int port, std::string_view request, milliseconds limit = milliseconds(5000),
           bool ipv6 = false) {
    Socket s(port, ipv6);
    if (!s.connected() || !s.send(request)) return {};
    bool timed_out = false;
    const std::string raw = s.read_all(limit, timed_out);
    return parse(raw, timed_out);
}

std::string get(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// A server on a free loopback port whose metrics count the scrapes.
class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        const auto address = parse_listen_address("127.0.0.1:0", error);
        ASSERT_TRUE(address) << error;
        server_ = MetricsServer::start(
            *address, [this] { return text(); }, error, module);
        ASSERT_TRUE(server_) << error;
        port_ = server_->port();
        ASSERT_GT(port_, 0);
    }

    std::string text() {
        const int n = ++scrapes_;
        return "# TYPE vardelux_ports gauge\nvardelux_ports 3\nscrape " + std::to_string(n) + "\n";
    }

    // A scrape answered in full, and how long it took.
    std::chrono::microseconds timed_scrape() {
        const auto start = Clock::now();
        const Answer a = ask(port_, get("/metrics"));
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("vardelux_ports 3\n"), std::string::npos);
        return took;
    }

    static constexpr const char* module = VARDELUX_LISTEN_MODULE;
    std::unique_ptr<MetricsServer> server_;
    int port_ = 0;
    std::atomic<int> scrapes_{0};
};

TEST_F(MetricsServerTest, RoutesStatusesAndTypes) {
    struct Case {
        std::string request;
        int status;
        const char* type;
        const char* body_has;  // null: no body at all
        const char* allow;
    };
    const char* metrics_type = "text/plain; version=0.0.4; charset=utf-8";
    const Case cases[] = {
        {get("/metrics"), 200, metrics_type, "vardelux_ports 3\n", "(none)"},
        {get("/metrics?name[]=x"), 200, metrics_type, "vardelux_ports 3\n", "(none)"},
        {get("/"), 200, "text/html; charset=utf-8", "href=\"/metrics\"", "(none)"},
        {"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, metrics_type, nullptr, "(none)"},
        {get("/metrics/"), 404, "text/plain; charset=utf-8", "/metrics", "(none)"},
        {get("/index.html"), 404, "text/plain; charset=utf-8", "/metrics", "(none)"},
        {get("/../etc/passwd"), 404, "text/plain; charset=utf-8", "/metrics", "(none)"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "text/plain; charset=utf-8",
         "GET", "GET, HEAD"},
        {"DELETE / HTTP/1.1\r\n\r\n", 405, "text/plain; charset=utf-8", "GET", "GET, HEAD"},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 405, "text/plain; charset=utf-8", "GET", "GET, HEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Answer a = ask(port_, c.request);
        EXPECT_FALSE(a.timed_out);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Type"), c.type);
        EXPECT_EQ(a.header("Allow"), c.allow);
        EXPECT_EQ(a.header("Connection"), "close");
        if (c.body_has) {
            EXPECT_NE(a.body.find(c.body_has), std::string::npos) << a.body;
            EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
        } else {
            EXPECT_EQ(a.body, "");
            EXPECT_NE(a.header("Content-Length"), "0");
        }
    }
}

TEST_F(MetricsServerTest, EveryScrapeReadsTheMetricsAnew) {
    const Answer first = ask(port_, get("/metrics"));
    const Answer second = ask(port_, get("/metrics"));
    EXPECT_NE(first.body.find("scrape 1\n"), std::string::npos) << first.body;
    EXPECT_NE(second.body.find("scrape 2\n"), std::string::npos) << second.body;
}

TEST(MetricsServer, AFailingMetricsReaderGivesA500WithoutItsText) {
    std::string error;
    const auto address = parse_listen_address("127.0.0.1:0", error);
    auto server = MetricsServer::start(
        *address, []() -> std::string { throw std::runtime_error("secret detail"); }, error,
        VARDELUX_LISTEN_MODULE);
    ASSERT_TRUE(server) << error;
    const Answer a = ask(server->port(), get("/metrics"));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.head.find("secret"), std::string::npos) << a.head;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << a.body;
}

// Each is answered or closed at once, and the server goes on.
TEST_F(MetricsServerTest, MalformedAndOversizedRequests) {
    struct Case {
        const char* what;
        std::string request;
        int status;  // 0: closed without an answer
    };
    const Case cases[] = {
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"no version", "GET /metrics\r\n\r\n", 400},
        {"unknown version", "GET /metrics HTTP/7.0\r\n\r\n", 400},
        {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"a header line past the library's 8 KiB",
         "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(10000, 'a') + "\r\n\r\n", 400},
        {"headers past 16 KiB",
         "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n", 400},
        {"many headers past 16 KiB",
         [] {
             std::string r = "GET /metrics HTTP/1.1\r\n";
             for (int i = 0; i < 2000; ++i) r += "X-" + std::to_string(i) + ": y\r\n";
             return r + "\r\n";
         }(),
         400},
        {"a target past the library's 8 KiB", get("/" + std::string(9000, 'm')), 414},
        {"closed half-way", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a;
        if (c.request.empty()) {
            Socket s(port_);
            ASSERT_TRUE(s.send("GET /metr"));
        } else {
            a = ask(port_, c.request, milliseconds(1500));
            EXPECT_FALSE(a.timed_out);
            EXPECT_EQ(a.status, c.status) << a.head;
        }
        EXPECT_LT(timed_scrape(), milliseconds(1000));
    }
}

TEST_F(MetricsServerTest, AnIncompleteRequestIsDroppedAfterTwoSeconds) {
    // One that stops, and one that trickles a byte every 200 ms and would
    // never time out if each byte restarted the clock.
    Socket stalled(port_);
    Socket trickle(port_);
    ASSERT_TRUE(stalled.send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
    const auto start = Clock::now();
    std::atomic<bool> closed{false};
    std::thread dribbler([&] {
        const std::string request = get("/metrics");
        for (std::size_t i = 0; i + 1 < request.size() && !closed; ++i) {
            if (!trickle.send(request.substr(i, 1))) break;
            std::this_thread::sleep_for(milliseconds(200));
        }
    });
    bool timed_out = false;
    EXPECT_EQ(stalled.read_all(milliseconds(5000), timed_out), "");
    EXPECT_FALSE(timed_out);
    const auto stalled_for = Clock::now() - start;
    EXPECT_EQ(trickle.read_all(milliseconds(5000), timed_out), "");
    EXPECT_FALSE(timed_out);
    const auto trickled_for = Clock::now() - start;
    closed = true;
    dribbler.join();
    for (const auto took : {stalled_for, trickled_for}) {
        EXPECT_GE(took, milliseconds(1800));
        EXPECT_LT(took, milliseconds(3500));
    }
    EXPECT_LT(timed_scrape(), milliseconds(1000));
}

// With a thread per connection, eight clients that never finish would hold
// eight threads for two seconds each; here they hold none.
TEST_F(MetricsServerTest, EightStalledClientsDelayNoScrape) {
    std::vector<std::unique_ptr<Socket>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<Socket>(port_));
        ASSERT_TRUE(stalled.back()->send("GET /metrics HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(milliseconds(100));  // all accepted and waiting
    std::chrono::microseconds slowest{0};
    const auto until = Clock::now() + milliseconds(1500);  // inside their 2 s
    for (int i = 0; i < 20 && Clock::now() < until; ++i)
        slowest = std::max(slowest, timed_scrape());
    // The limit is 100 ms; the bound leaves room for a loaded machine and
    // the sanitizers, far below the two seconds of a blocked scrape.
    EXPECT_LT(slowest, milliseconds(500));
    RecordProperty("slowest_scrape_us", static_cast<int>(slowest.count()));
}

TEST_F(MetricsServerTest, SixteenConnectionsAtOnce) {
    std::vector<std::unique_ptr<Socket>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Socket>(port_));
        ASSERT_TRUE(clients.back()->connected());
    }
    for (auto& c : clients) ASSERT_TRUE(c->send(get("/metrics")));
    for (auto& c : clients) {
        bool timed_out = false;
        const Answer a = parse(c->read_all(milliseconds(3000), timed_out), timed_out);
        EXPECT_FALSE(a.timed_out);
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("vardelux_ports 3\n"), std::string::npos);
    }
    EXPECT_EQ(scrapes_, 16);
}

TEST(MetricsServer, StartsThreeThreadsAndEndsThem) {
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread the process makes: let that happen before counting.
    std::thread([] {}).join();
    const int before = thread_count();
    std::string error;
    auto server = MetricsServer::start(
        *parse_listen_address("127.0.0.1:0", error), [] { return std::string("x 1\n"); }, error,
        VARDELUX_LISTEN_MODULE);
    ASSERT_TRUE(server) << error;
    EXPECT_EQ(thread_count() - before, 3);
    {
        // Stopped with a connection still gathering and one never read from.
        Socket waiting(server->port());
        ASSERT_TRUE(waiting.send("GET /"));
        server.reset();
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(MetricsServer, AddressesTakenAndRefused) {
    struct Good {
        const char* text;
        const char* host;
        bool ipv6;
        int port;
    };
    const Good good[] = {
        {"127.0.0.1:9817", "127.0.0.1", false, 9817},
        {"[::1]:9817", "::1", true, 9817},
        {":9817", "", false, 9817},
        {"0.0.0.0:1", "0.0.0.0", false, 1},
        {"[::]:65535", "::", true, 65535},
        {"127.0.0.1:0", "127.0.0.1", false, 0},
    };
    for (const Good& g : good) {
        std::string error;
        const auto a = parse_listen_address(g.text, error);
        ASSERT_TRUE(a) << g.text << ": " << error;
        EXPECT_EQ(a->host, g.host);
        EXPECT_EQ(a->ipv6, g.ipv6);
        EXPECT_EQ(a->port, g.port);
        EXPECT_EQ(a->text(), g.text);
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"", "no address to listen on: give 127.0.0.1:9817, [::1]:9817 or :9817"},
        {"9817", "no port in the address '9817'"},
        {"127.0.0.1", "no port in the address '127.0.0.1'"},
        {"127.0.0.1:", "no port in the address '127.0.0.1:'"},
        {"127.0.0.1:65536", "port 65536 past 65535"},
        {"127.0.0.1:99999999999", "port 99999999999 past 65535"},
        {"127.0.0.1:-1", "not a port number: '-1' (0-65535)"},
        {"127.0.0.1:80x", "not a port number: '80x' (0-65535)"},
        {"localhost:9817", "not a numeric IPv4 address: 'localhost' (names are not looked up"},
        {"300.0.0.1:80", "not a numeric IPv4 address: '300.0.0.1'"},
        {"::1:9817", "an IPv6 address goes in brackets, as in [::1]:9817, not '::1:9817'"},
        {"[::1", "no closing ']' in the address '[::1'"},
        {"[::1]9817", "no port after the address '[::1]9817'"},
        {"[127.0.0.1]:80", "not a numeric IPv6 address: '127.0.0.1'"},
        {"[fe80::1%eth0]:80", "not a numeric IPv6 address: 'fe80::1%eth0'"},
        {"\x1b[2J:80", "not a numeric IPv4 address: '\\x1B[2J'"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(parse_listen_address(b.text, error)) << b.text;
        EXPECT_EQ(error.rfind(b.message, 0), 0u) << b.text << ": " << error;
    }
}

TEST(MetricsServer, APortInUseOrAMissingModuleIsRefused) {
    std::string error;
    auto first = MetricsServer::start(
        *parse_listen_address("127.0.0.1:0", error), [] { return std::string(); }, error,
        VARDELUX_LISTEN_MODULE);
    ASSERT_TRUE(first) << error;
    const std::string taken = "127.0.0.1:" + std::to_string(first->port());
    EXPECT_FALSE(MetricsServer::start(
        *parse_listen_address(taken, error), [] { return std::string(); }, error,
        VARDELUX_LISTEN_MODULE));
    EXPECT_EQ(error, "cannot listen on " + taken + ": Address already in use");

    EXPECT_FALSE(MetricsServer::start(
        *parse_listen_address("127.0.0.1:0", error), [] { return std::string(); }, error,
        "/nonexistent/vardelux-listen.so"));
    EXPECT_EQ(error.rfind("the HTTP endpoint's module '/nonexistent/vardelux-listen.so' cannot be "
                          "loaded (",
                          0),
              0u)
        << error;
}

bool ipv6_loopback_exists() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(MetricsServer, ServesOnIPv6LoopbackAndOnEveryAddress) {
    std::string error;
    auto every = MetricsServer::start(
        *parse_listen_address(":0", error), [] { return std::string("x 1\n"); }, error,
        VARDELUX_LISTEN_MODULE);
    ASSERT_TRUE(every) << error;
    EXPECT_EQ(ask(every->port(), get("/metrics")).body, "x 1\n");
    if (!ipv6_loopback_exists()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
    EXPECT_EQ(ask(every->port(), get("/metrics"), milliseconds(5000), true).body, "x 1\n");

    auto v6 = MetricsServer::start(
        *parse_listen_address("[::1]:0", error), [] { return std::string("x 2\n"); }, error,
        VARDELUX_LISTEN_MODULE);
    ASSERT_TRUE(v6) << error;
    const Answer a = ask(v6->port(), get("/metrics"), milliseconds(5000), true);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "x 2\n");
    EXPECT_FALSE(Socket(v6->port()).connected()) << "an IPv6 loopback server took IPv4";
}

}  // namespace
