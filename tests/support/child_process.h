// SPDX-License-Identifier: MIT
// child_process.h - the real program started by an end-to-end test, its
// standard output read line by line, killed with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_pc {

// A child process with its standard output on a pipe, killed if the test
// leaves it running, and dying with the test runner (PR_SET_PDEATHSIG).
class RunningProgram {
public:
    using Clock = std::chrono::steady_clock;

    explicit RunningProgram(std::vector<std::string> argv, bool capture_stdout = true) {
        int out[2] = {-1, -1};
        if (capture_stdout && ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            // As a shell starts a foreground job, whatever the test runner
            // inherited (a background job's ignored SIGINT).
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (capture_stdout) ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            if (!capture_stdout) ::dup2(null, STDOUT_FILENO);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (capture_stdout) {
            ::close(out[1]);
            out_ = out[0];
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    int out_fd() const { return out_; }
    void signal(int sig) const { ::kill(pid_, sig); }

    // The next line of standard output, or none when it did not come within
    // timeout_ms or the output ended.
    std::optional<std::string> read_line(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (eof_ || !fill(until)) return std::nullopt;
        }
    }
    // Everything up to the end of the output (or timeout_ms).
    std::string read_all(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!eof_ && fill(until)) {
        }
        return std::exchange(buffer_, {});
    }
    // The wait status, or none when the child did not end within timeout_ms.
    std::optional<int> wait(int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else if (Clock::now() >= until)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

private:
    bool fill(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
    std::optional<int> status_;
};

}  // namespace testing_pc
