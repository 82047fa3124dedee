// SPDX-License-Identifier: MIT
// The real program with a printers file: --check over a site of hundreds,
// refusals before anything starts, metrics with the file's labels read by
// promtool, and a watch whose file is read again on SIGHUP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_pc::read_file;
using testing_pc::TempDir;
using testing_pc::write_file;

constexpr int limit_ms = 20000;  // generous: the tests run in parallel on loaded machines
constexpr const char* promtool = "/usr/bin/promtool";

std::string sim(const TempDir& dir, const std::string& name, const std::string& status) {
    std::filesystem::create_directory(dir / name);
    ::chmod((dir / name).c_str(), 0700);
    write_file(dir / name + "/status", status + "\n");
    return "sim:" + (dir / name);
}

// The program with standard output on a pipe and standard error in a file,
// killed if the test leaves it running.
class Program {
public:
    Program(std::vector<std::string> args, const std::string& stderr_path) {
        args.insert(args.begin(), VARDELUX_BINARY);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // The next line, or none within timeout_ms.
    std::optional<std::string> line(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            if (!fill(until)) return std::nullopt;
        }
    }
    std::string rest(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (fill(until)) {
        }
        return std::exchange(buffer_, {});
    }
    // The exit code; -1 when killed or still running after timeout_ms.
    int wait(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!status_ && Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

private:
    bool fill(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

struct Result {
    int code;
    std::string out, err;
};
Result run(const TempDir& dir, std::vector<std::string> args) {
    const std::string err = dir / "stderr";
    Program r(std::move(args), err);
    Result result;
    result.out = r.rest(limit_ms);
    result.code = r.wait(limit_ms);
    result.err = read_file(err);
    return result;
}

TEST(PrintersFileE2E, CheckOverTwoHundredPrintersStaysShort) {
    TempDir dir;
    std::string text = "# a site of two hundred\n";
    for (int i = 0; i < 200; ++i) {
        // Every 15th out of paper (14), one off line: 15 not OK.
        const std::string status = i == 7 ? "80" : i % 15 == 0 ? "28" : "90";
        const std::string name = "p" + std::to_string(i);
        text += name + " " + sim(dir, name, status) + " room=r" + std::to_string(i % 4) + "\n";
    }
    write_file(dir / "printers", text);

    const Result all = run(dir, {"--check", "--printers", dir / "printers"});
    EXPECT_EQ(all.code, 2) << all.out << all.err;
    EXPECT_EQ(all.out,
              "VARDELUX CRITICAL - p0 out of paper, p7 off line, p15 out of paper, p30 out of "
              "paper, p45 out of paper, p60 out of paper, p75 out of paper, p90 out of paper, "
              "p105 out of paper, p120 out of paper and 5 more; 185 of 200 OK | "
              "printers=200;;;0 ok=185;;;0 warning=1;;;0 critical=14;;;0\n");

    const Result some = run(dir, {"--check", "--printers", dir / "printers", "--only", "p7,p8"});
    EXPECT_EQ(some.code, 1) << some.err;
    EXPECT_EQ(some.out,
              "VARDELUX WARNING - p7 off line; 1 of 2 OK | p7=128;;;0;255 p8=144;;;0;255\n");
}

// A site of more printers than a soft descriptor limit of 256 leaves room
// for: the program raises it to the hard one. With the hard one as low, it
// says so, once (60 sim: printers fit, though they are allowed 4 each).
TEST(PrintersFileE2E, ASiteBeyondTheSoftDescriptorLimitStillStarts) {
    constexpr int count = 300, few = 60;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 64 + 4 * count)
        GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;
    TempDir dir;
    std::string text, first;
    for (int i = 0; i < count; ++i) {
        const std::string name = "p" + std::to_string(i);
        text += name + " " + sim(dir, name, "90") + "\n";
        if (i + 1 == few) first = text;
    }
    write_file(dir / "printers", text);
    write_file(dir / "few", first);
    const auto run_limited = [&](const char* ulimit, const char* file) {
        const std::string command = std::string("ulimit ") + ulimit + " 256 && exec " +
                                    VARDELUX_BINARY + " --check --printers " + (dir / file) +
                                    " > " + (dir / "out") + " 2> " + (dir / "err");
        const int status = std::system(("sh -c '" + command + "'").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(run_limited("-Sn", "printers"), 0)
        << read_file(dir / "out") << read_file(dir / "err");
    EXPECT_EQ(read_file(dir / "err"), "");
    EXPECT_NE(read_file(dir / "out").find("300 of 300 OK"), std::string::npos)
        << read_file(dir / "out");

    EXPECT_EQ(run_limited("-n", "few"), 0) << read_file(dir / "out") << read_file(dir / "err");
    EXPECT_EQ(read_file(dir / "err"),
              "vardelux: 60 printers may need 304 open files, more than the 256 this process may "
              "have (ulimit -n): some may fail to open or to answer\n");
    EXPECT_NE(read_file(dir / "out").find("60 of 60 OK"), std::string::npos)
        << read_file(dir / "out");
}

TEST(PrintersFileE2E, ABadFileIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    write_file(dir / "printers", "ok " + sim(dir, "a", "90") +
                                     "\nnet ipp://user:secret@127.0.0.1:notaport/ipp/print\n");
    const std::string where = dir / "printers" + ":2: ";
    struct Case {
        std::vector<std::string> form;
        int code;
    };
    const Case cases[] = {{{"--status"}, 2}, {{"--watch"}, 2}, {{"--check"}, 3}, {{}, 2}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.form;
        args.insert(args.end(), {"--printers", dir / "printers"});
        const Result r = run(dir, args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        const std::string said = c.code == 3 ? r.out : r.err;
        const std::string lead = c.code == 3 ? "VARDELUX UNKNOWN - " : "vardelux: ";
        EXPECT_EQ(said.substr(0, lead.size() + where.size()), lead + where) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
        EXPECT_EQ(c.code == 3 ? r.err : r.out, "");
    }
}

TEST(PrintersFileE2E, LabelledMetricsPassPromtool) {
    if (::access(promtool, X_OK) != 0) GTEST_SKIP() << promtool << " is not installed";
    TempDir dir;
    write_file(dir / "printers", "office " + sim(dir, "a", "90") +
                                     " site=berlin room=\"main \\\"hall\\\"\"\nhall " +
                                     sim(dir, "b", "28") + "\n");
    const Result r = run(dir, {"--status", "--format", "prometheus", "--lpt1", sim(dir, "c", "80"),
                               "--printers", dir / "printers"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\nvardelux_ports 3\n"), std::string::npos);
    EXPECT_NE(r.out.find("site=\"berlin\",room=\"main \\\"hall\\\"\"} 144\n"), std::string::npos)
        << r.out;
    write_file(dir / "metrics.prom", r.out);
    const std::string command = std::string(promtool) + " check metrics < " +
                                (dir / "metrics.prom") + " > " + (dir / "promtool.out") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "promtool.out");
    EXPECT_EQ(read_file(dir / "promtool.out"), "");
}

// The printer's name in a --watch text line: its second field.
std::string name_of(const std::optional<std::string>& line) {
    if (!line) return "(no line)";
    const auto a = line->find(' ');
    return line->substr(a + 1, line->find(' ', a + 1) - a - 1);
}

TEST(PrintersFileE2E, SighupReadsTheFileAgainAndABadOneKeepsTheSet) {
    TempDir dir;
    const std::string file = dir / "printers";
    const std::string a = sim(dir, "a", "90"), b = sim(dir, "b", "90"), c = sim(dir, "c", "90");
    write_file(file, "alpha " + a + "\nbeta " + b + "\n");
    Program watch({"--watch", "--printers", file}, dir / "stderr");
    EXPECT_EQ(name_of(watch.line(limit_ms)), "alpha");
    EXPECT_EQ(name_of(watch.line(limit_ms)), "beta");

    // beta goes without a line, gamma comes with one, alpha stays silent.
    write_file(file, "alpha " + a + "\ngamma " + c + "\n");
    watch.signal(SIGHUP);
    EXPECT_EQ(name_of(watch.line(limit_ms)), "gamma");
    // A change of one that stays still shows; one of the removed does not.
    write_file(dir / "b/status", "80\n");
    write_file(dir / "a/status", "28\n");
    const auto changed = watch.line(limit_ms);
    EXPECT_EQ(name_of(changed), "alpha");
    EXPECT_NE(changed.value_or("").find(" status=28 "), std::string::npos);

    // A bad file: said why, the set as it was.
    write_file(file, "alpha " + a + "\nalpha " + b + "\n");
    watch.signal(SIGHUP);
    const auto said_until = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (read_file(dir / "stderr").empty() && Clock::now() < said_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(dir / "stderr"),
              "vardelux: " + file +
                  ":2: printer name 'alpha' is already used on line 1; the printers stay as they "
                  "were.\n");
    write_file(dir / "c/status", "80\n");
    EXPECT_EQ(name_of(watch.line(limit_ms)), "gamma");

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(limit_ms), 0);
    EXPECT_EQ(watch.rest(1000), "") << "nothing after the end, nothing for beta";
}

}  // namespace
