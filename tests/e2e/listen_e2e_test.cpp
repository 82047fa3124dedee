// SPDX-License-Identifier: MIT
// --watch --listen as the real program runs it: /metrics beside the lines
// and the metrics file, clients that send too little, too slowly, too much
// or nonsense while the watch goes on, and Debian's Prometheus server
// scraping it on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int start_ms = 10000;  // generous: the tests run in parallel on loaded machines
constexpr const char* prometheus = "/usr/bin/prometheus";

using testing_pc::TempDir;

std::string sim_printer(const TempDir& dir, const std::string& status) {
    std::filesystem::create_directories(dir / "p1");
    std::filesystem::permissions(dir / "p1", std::filesystem::perms::owner_all);
    std::ofstream(dir / "p1/status", std::ios::trunc) << status << "\n";
    return "sim:" + (dir / "p1");
}

void set_status(const TempDir& dir, const std::string& status) {
    std::ofstream(dir / "p1/status", std::ios::trunc) << status << "\n";
}

using Child = testing_pc::RunningProgram;

std::vector<std::string> vardelux(std::vector<std::string> args) {
    args.insert(args.begin(), VARDELUX_BINARY);
    return args;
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

// One client connection on loopback that sends what the test says and
// reads what comes back.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // False once the server has closed or reset the connection.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes, or none if it does not close
    // within timeout_ms.
    std::optional<std::string> until_closed(int timeout_ms) {
        const auto until = Clock::now() + milliseconds(timeout_ms);
        std::string got;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char chunk[8192];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return got;  // closed, or reset after a refused request
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// GET path over HTTP/1.0: the whole response, or none within timeout_ms.
std::optional<std::string> http_get(int port, const std::string& path, int timeout_ms = 5000) {
    Connection c(port);
    if (!c.connected() || !c.send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"))
        return std::nullopt;
    return c.until_closed(timeout_ms);
}

std::string body_of(const std::string& response) {
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The value of the sample that starts with series ("name{labels}"), or none.
std::optional<std::string> sample(const std::string& metrics, const std::string& series) {
    const std::string text = "\n" + metrics;
    const auto at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + series.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// The metrics without the line that says when they were read, which moves
// with every reading.
std::string without_read_times(const std::string& metrics) {
    std::string out;
    std::size_t from = 0;
    while (from < metrics.size()) {
        auto nl = metrics.find('\n', from);
        if (nl == std::string::npos) nl = metrics.size() - 1;
        const std::string line = metrics.substr(from, nl + 1 - from);
        if (!line.starts_with("vardelux_printer_last_read_timestamp_seconds{")) out += line;
        from = nl + 1;
    }
    return out;
}

// Scrapes until series shows value, or none within limit_ms.
std::optional<std::string> scrape_until(int port, const std::string& series,
                                        const std::string& value, int limit_ms) {
    const auto until = Clock::now() + milliseconds(limit_ms);
    std::optional<std::string> last;
    while (Clock::now() < until) {
        if (const auto r = http_get(port, "/metrics"); r) {
            last = body_of(*r);
            if (sample(*last, series) == value) return last;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ADD_FAILURE() << series << " did not show " << value << ":\n" << last.value_or("(no answer)");
    return std::nullopt;
}

bool exited_with(std::optional<int> status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The endpoint serves what the metrics file holds, with the exposition
// format's content type, and follows a change as the file does.
TEST(ListenCommand, ServesWhatTheMetricsFileHolds) {
    TempDir dir, textfiles;
    const std::string spec = sim_printer(dir, "90");
    const std::string prom = textfiles / "vardelux.prom";
    const int port = free_port();
    Child watch(vardelux({"--watch", "--format", "prometheus", "--output", prom, "--listen",
                          "127.0.0.1:" + std::to_string(port), "--lpt1", spec}),
                false);
    const std::string series = "vardelux_printer_status{port=\"LPT1\",printer=\"" + spec + "\"}";
    for (const char* status : {"90", "28"}) {
        set_status(dir, status);
        const std::string value = status == std::string("90") ? "144" : "40";
        ASSERT_TRUE(scrape_until(port, series, value, start_ms));
        // The file follows the same change.
        const auto until = Clock::now() + milliseconds(start_ms);
        while (sample(testing_pc::read_file(prom), series) != value && Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(20));
        const auto response = http_get(port, "/metrics");
        ASSERT_TRUE(response);
        EXPECT_TRUE(response->starts_with("HTTP/1.1 200 ")) << *response;
        EXPECT_NE(response->find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                  std::string::npos)
            << *response;
        EXPECT_EQ(without_read_times(body_of(*response)),
                  without_read_times(testing_pc::read_file(prom)));
    }
    watch.signal(SIGTERM);
    EXPECT_TRUE(exited_with(watch.wait(start_ms), 0));
}

// What cannot be bound ends the watch before its first line, with exit 2.
TEST(ListenCommand, AnAddressInUseIsRefusedBeforeAnyLine) {
    TempDir dir;
    const std::string spec = sim_printer(dir, "90");
    const int port = free_port();
    Child first(
        vardelux({"--watch", "--listen", "127.0.0.1:" + std::to_string(port), "--lpt1", spec}));
    ASSERT_TRUE(first.read_line(start_ms));
    ASSERT_TRUE(http_get(port, "/metrics"));

    Child second({"/bin/sh", "-c",
                  std::string(VARDELUX_BINARY) + " --watch --listen 127.0.0.1:" +
                      std::to_string(port) + " --lpt1 " + spec + " 2>&1"});
    const std::string expected = "vardelux: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": Address already in use.";
    EXPECT_EQ(second.read_line(start_ms).value_or("(none)"), expected);
    EXPECT_EQ(second.read_line(start_ms), std::nullopt);  // and nothing else
    EXPECT_TRUE(exited_with(second.wait(start_ms), 2));
}

// SIGHUP reads the printers file again: the endpoint serves the new set,
// and scrapes that keep coming while it changes are all answered.
TEST(ListenCommand, AReloadChangesWhatIsServed) {
    TempDir dir;
    std::filesystem::create_directories(dir / "b");
    std::filesystem::permissions(dir / "b", std::filesystem::perms::owner_all);
    std::ofstream(dir / "b/status") << "28\n";
    const std::string a = sim_printer(dir, "90"), b = "sim:" + (dir / "b");
    const std::string file = dir / "printers";
    const auto write_printers = [&](const std::string& text) {
        std::ofstream(file, std::ios::trunc) << text;
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    write_printers("alpha " + a + "\n");
    const int port = free_port();
    Child watch(
        vardelux({"--watch", "--printers", file, "--listen", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(watch.read_line(start_ms));
    const std::string alpha = "vardelux_printer_status{port=\"alpha\",printer=\"" + a + "\"}";
    const std::string beta = "vardelux_printer_status{port=\"beta\",printer=\"" + b + "\"}";
    ASSERT_TRUE(scrape_until(port, alpha, "144", start_ms));

    std::atomic<bool> done{false};
    std::atomic<int> unanswered{0};
    std::jthread scraper([&] {
        while (!done)
            if (!http_get(port, "/metrics", 2000)) ++unanswered;
    });
    write_printers("beta " + b + "\n");
    watch.signal(SIGHUP);
    const auto after = scrape_until(port, beta, "40", start_ms);
    done = true;
    ASSERT_TRUE(after);
    EXPECT_EQ(sample(*after, alpha), std::nullopt) << *after;
    scraper.join();
    EXPECT_EQ(unanswered.load(), 0);
    watch.signal(SIGTERM);
    EXPECT_TRUE(exited_with(watch.wait(start_ms), 0));
}

// Clients that send too little, too slowly, too much or nonsense each get
// their answer or are dropped within the limits, while the watch prints its
// lines and other scrapes are answered.
TEST(ListenCommand, BadClientsHoldUpNeitherTheWatchNorTheScrapes) {
    TempDir dir;
    const std::string spec = sim_printer(dir, "90");
    const int port = free_port();
    Child watch(
        vardelux({"--watch", "--listen", "127.0.0.1:" + std::to_string(port), "--lpt1", spec}));
    const std::string first = watch.read_line(start_ms).value_or("(none)");
    ASSERT_NE(first.find(" LPT1 "), std::string::npos) << first;
    ASSERT_TRUE(scrape_until(port, "vardelux_ports", "1", start_ms));

    // Eight that stop in the middle of their head, one that says nothing.
    std::vector<std::unique_ptr<Connection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(stalled.back()->connected());
        ASSERT_TRUE(stalled.back()->send("GET /metrics HTTP/1.1\r\nHost: 127.0"));
    }
    Connection silent(port);
    ASSERT_TRUE(silent.connected());
    // One that trickles a byte every 300 ms: never complete within 2 s.
    // Joined on every way out of the test, before slow goes.
    Connection slow(port);
    ASSERT_TRUE(slow.connected());
    std::jthread trickle([&slow] {
        const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: aaaaaaaaaa";
        for (const char c : head) {
            if (!slow.send(std::string(1, c))) return;  // dropped
            std::this_thread::sleep_for(milliseconds(300));
        }
    });

    // While they hang on, the watch sees a change and the scrapes go on.
    set_status(dir, "28");
    const std::string changed = watch.read_line(start_ms).value_or("(none)");
    EXPECT_NE(changed.find(" status=28 "), std::string::npos) << changed;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        const auto r = http_get(port, "/metrics", 2000);
        ASSERT_TRUE(r) << "scrape " << i << " not answered within 2 s";
        EXPECT_TRUE(r->starts_with("HTTP/1.1 200 ")) << *r;
        EXPECT_EQ(
            sample(body_of(*r), "vardelux_printer_status{port=\"LPT1\",printer=\"" + spec + "\"}"),
            "40");
        RecordProperty(
            "scrape_" + std::to_string(i) + "_ms",
            std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count()));
    }

    struct Refused {
        const char* what;
        std::string request;
        const char* status;  // the answer's status line start
    };
    const Refused refused[] = {
        {"oversized head",
         "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(40000, 'a') + "\r\n\r\n", ""},
        {"malformed request line", "NONSENSE\r\n\r\n", "HTTP/1.1 400 "},
        {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"another method", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 "},
        {"another path", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 4"},
    };
    for (const Refused& r : refused) {
        Connection c(port);
        ASSERT_TRUE(c.connected()) << r.what;
        c.send(r.request);  // an oversized head may be cut off before it is all sent
        const auto answer = c.until_closed(5000);
        ASSERT_TRUE(answer) << r.what << ": not closed within 5 s";
        EXPECT_TRUE(answer->starts_with(r.status)) << r.what << ": " << *answer;
        EXPECT_EQ(answer->find("root:"), std::string::npos) << r.what;
    }

    // The incomplete ones are dropped 2 s after they came; 5 s allowed.
    for (auto& c : stalled) {
        const auto answer = c->until_closed(5000);
        ASSERT_TRUE(answer) << "a stalled client was not dropped";
        EXPECT_EQ(*answer, "");
    }
    EXPECT_EQ(silent.until_closed(5000), std::optional<std::string>(""));
    EXPECT_TRUE(slow.until_closed(5000));

    // The watch goes on.
    set_status(dir, "90");
    const std::string back = watch.read_line(start_ms).value_or("(none)");
    EXPECT_NE(back.find(" status=90 "), std::string::npos) << back;
    watch.signal(SIGTERM);
    EXPECT_TRUE(exited_with(watch.wait(start_ms), 0));
}

// Debian's Prometheus server scraping the watch every second, on another
// free loopback port, its data in a temporary folder.
class PrometheusServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(prometheus, X_OK) != 0)
            GTEST_SKIP() << prometheus << " is missing (Debian package prometheus)";
        watch_port_ = free_port();
        port_ = free_port();
        ASSERT_GT(watch_port_, 0);
        ASSERT_GT(port_, 0);
        std::ofstream(work_ / "prometheus.yml") << "global:\n"
                                                   "  scrape_interval: 1s\n"
                                                   "  scrape_timeout: 1s\n"
                                                   "scrape_configs:\n"
                                                   "  - job_name: vardelux\n"
                                                   "    static_configs:\n"
                                                   "      - targets: ['127.0.0.1:"
                                                << watch_port_ << "']\n";
        server_ = std::make_unique<Child>(
            std::vector<std::string>{prometheus, "--config.file=" + (work_ / "prometheus.yml"),
                                     "--storage.tsdb.path=" + (work_ / "data"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                     "--log.level=error"},
            false);
        const auto until = Clock::now() + milliseconds(8000);
        while (Clock::now() < until && !server_->wait(0)) {
            if (const auto r = http_get(port_, "/-/ready", 1000); r && r->find(" 200 ") == 8)
                return;
            std::this_thread::sleep_for(milliseconds(100));
        }
        FAIL() << "prometheus did not become ready on 127.0.0.1:" << port_;
    }
    void TearDown() override { server_.reset(); }  // killed and reaped

    // The value Prometheus holds for the instant query, or none.
    std::optional<std::string> query(const std::string& expression) const {
        const auto r = http_get(port_, "/api/v1/query?query=" + expression, 2000);
        if (!r) return std::nullopt;
        const std::string body = body_of(*r);
        // {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},"value":[T,"V"]}]}}
        const auto value = body.find("\"value\":[");
        if (value == std::string::npos) return std::nullopt;
        const auto open = body.find(",\"", value);
        const auto close = body.find('"', open + 2);
        if (open == std::string::npos || close == std::string::npos) return std::nullopt;
        return body.substr(open + 2, close - open - 2);
    }
    // Polls the query until it gives value; how long it took, or none
    // within limit_ms.
    std::optional<double> query_until(const std::string& expression, const std::string& value,
                                      int limit_ms) const {
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < milliseconds(limit_ms)) {
            if (query(expression) == value)
                return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::this_thread::sleep_for(milliseconds(200));
        }
        return std::nullopt;
    }

    TempDir work_, printers_;
    int watch_port_ = 0, port_ = 0;
    std::unique_ptr<Child> server_;
};

TEST_F(PrometheusServer, ScrapesTheWatchAndSeesAStatusChange) {
    const std::string spec = sim_printer(printers_, "90");
    Child watch(vardelux(
        {"--watch", "--listen", "127.0.0.1:" + std::to_string(watch_port_), "--lpt1", spec}));
    ASSERT_TRUE(watch.read_line(start_ms));
    // No character in these needs escaping in a URL.
    const std::string status = "vardelux_printer_status";
    // With the server's start, the test stays within 30 s.
    ASSERT_TRUE(query_until(status, "144", 10000)) << query(status).value_or("(nothing)");
    EXPECT_EQ(query("up"), "1");

    set_status(printers_, "28");
    const auto took_ms = query_until(status, "40", 10000);
    ASSERT_TRUE(took_ms) << query(status).value_or("(nothing)");
    EXPECT_EQ(query("vardelux_printer_out_of_paper"), "1");
    RecordProperty("status_change_to_prometheus_ms", std::to_string(*took_ms));
    std::printf("status change to prometheus: %.0f ms\n", *took_ms);
}

}  // namespace
