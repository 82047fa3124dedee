// SPDX-License-Identifier: MIT
// The real program against a real SNMP agent on loopback (snmpsimd, see
// support/snmpsim.h): --status --json and --check for printers in several
// states, a wrong community, and --watch following a printer whose data
// changes and whose agent freezes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/snmpsim.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto generous = std::chrono::seconds(20);  // a start on a loaded machine
// A request's time-out and its one retry, as the manual gives them.
constexpr auto request_limit = milliseconds(800);

// The program with its standard output on a pipe; killed with the object.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), VARDELUX_BINARY);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line, without its newline; nullopt at the end of the output
    // or when none is complete by then.
    std::optional<std::string> read_line(Clock::time_point until) {
        while (true) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // All it writes, and its exit status (-1: it did not exit by itself).
    std::pair<std::string, int> finish(Clock::duration limit) {
        const auto until = Clock::now() + limit;
        std::string all;
        while (auto line = read_line(until)) all += *line + "\n";
        all += buffer_;
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until)
            ::usleep(10000);
        if (reaped != pid_) return {all, -1};  // the destructor kills it
        pid_ = -1;
        return {all, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    void signal(int sig) const { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class SnmpProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = agent_.unavailable()) GTEST_SKIP() << *why;
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "snmpsimd's log:\n" << agent_.log();
    }
    std::string shown() const { return "snmp://127.0.0.1:" + std::to_string(agent_.port()); }
    testing_pc::LocalSnmpAgent agent_;
};

TEST_F(SnmpProgram, StatusAndCheckShowThePrintersByte) {
    struct Case {
        const char* community;
        int printer_status;
        const char* errors;  // hrPrinterDetectedErrorState in hex
        int device_status;
        int status;
        int check_exit;
    };
    const Case cases[] = {
        {"ready", 3, "0000", 2, 0x90, 0},     {"no-paper", 3, "4000", 2, 0xB0, 2},
        {"printing", 4, "", 2, 0x10, 0},      {"offline", 3, "0200", 2, 0x80, 1},
        {"door-open", 3, "0800", 2, 0x98, 2}, {"device-down", 3, "0000", 5, 0x98, 2},
    };
    for (const Case& c : cases)
        agent_.write_data(c.community,
                          testing_pc::printer_snmprec(c.printer_status, c.errors, c.device_status));
    ASSERT_TRUE(agent_.start());
    for (const Case& c : cases) {
        const std::string spec = agent_.spec(c.community);
        SCOPED_TRACE(spec);
        auto [json, json_exit] = Program({"--status", "--json", "--lpt1", spec}).finish(generous);
        EXPECT_EQ(json_exit, 0);
        EXPECT_NE(json.find("\"printer\": \"" + shown() +
                            "\", \"status\": " + std::to_string(c.status) + ","),
                  std::string::npos)
            << json;
        EXPECT_EQ(json.find("\"fault\""), std::string::npos) << json;
        auto [check, check_exit] = Program({"--check", "--lpt1", spec}).finish(generous);
        EXPECT_EQ(check_exit, c.check_exit) << check;
        EXPECT_NE(check.find("LPT1=" + std::to_string(c.status) + ";"), std::string::npos) << check;
    }
}

// snmpsimd does not answer a community it has no data for, as a real agent
// does not: the time-out bit, a fault that says why, and no community.
TEST_F(SnmpProgram, WrongCommunityTimesOutWithAClearFault) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    const std::string spec = agent_.spec("Not-the-office");
    auto [json, json_exit] = Program({"--status", "--json", "--lpt1", spec}).finish(generous);
    EXPECT_EQ(json_exit, 0);
    EXPECT_NE(json.find("\"status\": 1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"fault\": \"" + shown() +
                        ": no answer within 0.8 s (an agent does not answer a community it "
                        "does not know)\""),
              std::string::npos)
        << json;
    auto [check, check_exit] = Program({"--check", "--lpt1", spec}).finish(generous);
    EXPECT_EQ(check_exit, 2) << check;
    for (const std::string& out : {json, check})
        EXPECT_EQ(out.find("Not-the-office"), std::string::npos) << out;
}

// What the Printer MIB says reaches the forms: the toner in tenths of grams
// as a percentage under its ISO-8859-1 name, the jam as an error word, the
// sheets counted and the model.
TEST_F(SnmpProgram, PrinterMibReachesJsonAndTheMetrics) {
    agent_.write_data("office", testing_pc::printer_mib_snmprec());
    ASSERT_TRUE(agent_.start());
    const std::string spec = agent_.spec("office");
    auto [json, json_exit] = Program({"--status", "--json", "--lpt1", spec}).finish(generous);
    EXPECT_EQ(json_exit, 0);
    for (const std::string& part :
         {std::string("{\"name\": \"Schwarz T\xC3\xB6ner\", \"kind\": \"toner\", \"color\": "
                      "\"black\", \"level\": 62, \"state\": \"ok\"}"),
          std::string("{\"reason\": \"media-jam\", \"severity\": \"error\"}"),
          std::string("\"model\": \"Office Laser 4200\""), std::string("\"pages\": 48213")})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    auto [metrics, metrics_exit] =
        Program({"--status", "--format", "prometheus", "--lpt1", spec}).finish(generous);
    EXPECT_EQ(metrics_exit, 0);
    const std::string series = "{port=\"LPT1\",printer=\"" + shown() + "\"";
    for (const std::string& sample :
         {"vardelux_printer_supply_level_percent" + series +
              ",supply=\"Schwarz T\xC3\xB6ner\",kind=\"toner\",color=\"black\"} 62",
          "vardelux_printer_pages_total" + series + "} 48213",
          "vardelux_printer_state_reason" + series + ",reason=\"media-jam\",severity=\"error\"} 1"})
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "\n" << metrics;
    for (const std::string& out : {json, metrics})
        EXPECT_EQ(out.find("office"), std::string::npos) << out;
}

// --watch: a replaced data file within two seconds, a frozen agent within
// the time-out plus a second, the printer again once the agent wakes.
TEST_F(SnmpProgram, WatchFollowsThePrinterAndItsAgent) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    Program watch({"--watch", "--format", "json", "--lpt1", agent_.spec("office")});
    const std::regex status_of(R"("status": (\d+),)");
    // The next line's status, or -1 when no line comes by then.
    const auto next_status = [&](Clock::time_point until) {
        const auto line = watch.read_line(until);
        std::smatch m;
        if (!line || !std::regex_search(*line, m, status_of)) return -1;
        return std::stoi(m[1]);
    };
    ASSERT_EQ(next_status(Clock::now() + generous), 0x90);

    agent_.write_data("office", testing_pc::printer_snmprec(3, "4000", 2));
    const auto replaced = Clock::now();
    EXPECT_EQ(next_status(replaced + std::chrono::seconds(2)), 0xB0)
        << "the new data file within two seconds";

    // The watch's own wake-up, beside the poll interval and the request.
    const auto allowance = milliseconds(300);
    agent_.signal(SIGSTOP);
    const auto stopped = Clock::now();
    EXPECT_EQ(next_status(stopped + request_limit + std::chrono::seconds(1) + allowance), 0x01)
        << "the time-out bit in time";
    agent_.signal(SIGCONT);
    EXPECT_EQ(next_status(Clock::now() + generous), 0xB0);
}

}  // namespace
