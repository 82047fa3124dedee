// SPDX-License-Identifier: MIT
// ippeveprinter.h - a real IPP printer for tests: Debian's ippeveprinter
// (cups-ipp-utils) on a free loopback port, without DNS-SD, keeping every
// job in a spool folder of its own. It will not start without a D-Bus bus,
// so it gets a private dbus-daemon. Both processes die with the object, and
// with the test process should that die first.
//
// Ways to put the printer in a state a test wants: empty_paper() through its
// web form (media-empty), a print command that reports it paused
// (pausing_command()), signal() to freeze it, stop() to end it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_pc {

inline std::optional<std::string> find_program(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin";  // ippeveprinter lives in sbin
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A child process that dies with the test: killed in the destructor, and by
// the kernel should the test process die first.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          int stdout_fd, int stderr_fd) {
        std::vector<std::string> env = extra_env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(stdout_fd, 1);
            ::dup2(stderr_fd, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // SIGKILL works on a stopped process too.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline int free_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    ::close(s);
    return ntohs(a.sin_port);
}

inline int connect_loopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// A plain HTTP GET on loopback; the HTTP status code, or -1.
inline int http_get(int port, const std::string& target) {
    const int s = connect_loopback(port);
    if (s < 0) return -1;
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(s);
        return -1;
    }
    std::string reply;
    char buffer[4096];
    pollfd p{s, POLLIN, 0};
    // The status line is all we need; the server may keep the connection.
    while (reply.find("\r\n") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    int code = -1;
    if (std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &code) != 1) return -1;
    return code;
}

// Polls done every 20 ms until it holds; false at the limit.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class LocalIppPrinter {
public:
    LocalIppPrinter()
        : ippeveprinter_(find_program("ippeveprinter")),
          dbus_daemon_(find_program("dbus-daemon")) {}
    ~LocalIppPrinter() {
        printer_.reset();
        dbus_.reset();
        if (log_fd_ >= 0) ::close(log_fd_);
    }
    LocalIppPrinter(const LocalIppPrinter&) = delete;
    LocalIppPrinter& operator=(const LocalIppPrinter&) = delete;

    // Why the printer cannot run here (a program is not installed), for
    // GTEST_SKIP; nullopt when it can.
    std::optional<std::string> unavailable() const {
        if (!ippeveprinter_)
            return "ippeveprinter is not installed (Debian package cups-ipp-utils)";
        if (!dbus_daemon_) return "dbus-daemon is not installed (Debian package dbus-daemon)";
        return std::nullopt;
    }

    // Starts the bus (once) and the printer, with extra_args before its
    // name; returns once the printer takes connections.
    ::testing::AssertionResult start(const std::vector<std::string>& extra_args = {}) {
        if (auto why = unavailable()) return ::testing::AssertionFailure() << *why;
        if (!dbus_) {
            if (auto failed = start_bus(); !failed) return failed;
        }
        port_ = free_loopback_port();
        if (port_ <= 0) return ::testing::AssertionFailure() << "no free loopback port";
        std::vector<std::string> argv{
            *ippeveprinter_,       "-r", "off",        "-n", "localhost", "-p",
            std::to_string(port_), "-f", "text/plain", "-k", "-d",        dir_ / "spool"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        argv.push_back("Vardelux Test");
        printer_.emplace(argv,
                         std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_,
                                                  "DBUS_SESSION_BUS_ADDRESS=" + bus_address_},
                         log_fd_, log_fd_);
        const bool up = wait_until(
            [&] {
                const int s = connect_loopback(port_);
                if (s >= 0) ::close(s);
                return s >= 0;
            },
            std::chrono::seconds(15));
        if (!up)
            return ::testing::AssertionFailure()
                   << "ippeveprinter does not answer on port " << port_;
        return ::testing::AssertionSuccess();
    }

    int port() const { return port_; }
    std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }
    const TempDir& dir() const { return dir_; }

    // Arguments for start(): a print command that takes each job and then
    // reports the printer paused, as a real one would after a job went wrong.
    std::vector<std::string> pausing_command() {
        const std::string command = dir_ / "pause";
        write_file(command, "#!/bin/sh\necho 'STATE: +paused' >&2\nexit 0\n");
        ::chmod(command.c_str(), 0700);
        return {"-c", command};
    }

    // Empties the paper tray through the printer's web form (media-empty).
    ::testing::AssertionResult empty_paper() const {
        const int code = http_get(port_, "/media?size1=na_letter_8.5x11in&level1=0");
        if (code == 200) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the /media form answered " << code;
    }

    // SIGSTOP freezes it: the kernel still accepts connections, nothing
    // answers. SIGCONT wakes it.
    void signal(int sig) const {
        if (printer_) printer_->signal(sig);
    }
    // Ends the printer: connections are refused from then on.
    void stop() { printer_.reset(); }

    // The document of every kept job, in the order of the job numbers.
    std::vector<std::string> spooled_documents() const {
        std::vector<std::string> docs;
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "spool", ec))
            if (e.path().extension() != ".prn") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) docs.push_back(read_file(f));
        return docs;
    }

    // What the bus and the printer wrote, for failure messages.
    std::string log() const { return read_file(dir_ / "log"); }

private:
    ::testing::AssertionResult start_bus() {
        if (::mkdir((dir_ / "spool").c_str(), 0700) != 0)
            return ::testing::AssertionFailure() << "cannot make the spool folder";
        log_fd_ = ::open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log_fd_ < 0) return ::testing::AssertionFailure() << "cannot open the log";
        // The bus is up once it prints its address.
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
        bus_address_ = "unix:path=" + (dir_ / "bus");
        dbus_.emplace(std::vector<std::string>{*dbus_daemon_, "--session", "--nofork",
                                               "--address=" + bus_address_, "--print-address=1"},
                      std::vector<std::string>{}, pipe_fds[1], log_fd_);
        ::close(pipe_fds[1]);
        std::string printed;
        pollfd p{pipe_fds[0], POLLIN, 0};
        char c = 0;
        while (printed.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 &&
               ::read(pipe_fds[0], &c, 1) == 1)
            printed += c;
        ::close(pipe_fds[0]);
        if (printed.find("unix:") == std::string::npos)
            return ::testing::AssertionFailure() << "dbus-daemon did not start";
        return ::testing::AssertionSuccess();
    }

    TempDir dir_;
    std::optional<std::string> ippeveprinter_, dbus_daemon_;
    std::string bus_address_;
    int log_fd_ = -1;
    int port_ = 0;
    std::optional<Child> dbus_;
    std::optional<Child> printer_;
};

}  // namespace testing_pc
