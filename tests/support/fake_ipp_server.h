// SPDX-License-Identifier: MIT
// fake_ipp_server.h - a loopback IPP printer of the test's own, for what a
// real one cannot be made to do: answer its status slowly, refuse a job, or
// take a job and never answer, or ask for a login. It speaks just enough
// HTTP/1.1 and IPP for Get-Printer-Attributes and Print-Job, and keeps every
// byte it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_pc {

// Listens on a kernel-chosen loopback port and serves each connection on its own thread, so a slow
// or stuck answer on one does not hold up the others. A request passes from the accept loop to a
// per-connection loop that cuts head and body out of a byte buffer, checks the login, then picks
// the answer from the IPP operation code and the configured behaviour. Counters are atomic, while
// the byte record and the thread list share one mutex. Blocking waits are cut into short slices
// that watch a stop flag, which is how destruction ends even a job left unanswered.
class FakeIppServer {
public:
    // Both refuse and never still count the job as received; refuse answers with an IPP error
    // status, never keeps the connection open without an answer.
    enum class JobAnswer { accept, refuse, never };
    struct Behaviour {
        int status_delay_ms = 0;  // before each Get-Printer-Attributes answer
        JobAnswer job = JobAnswer::accept;
    };

    // login, "USER:PASSWORD": every request without it as HTTP Basic gets 401.
    explicit FakeIppServer(Behaviour behaviour, std::string login = {})
        : behaviour_(behaviour), login_(std::move(login)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one and getsockname reads it back. If
        // bind, listen or getsockname fails, port_ remains -1.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~FakeIppServer() {
        // The order matters: the flag goes up first, then the accepter is joined so that no thread
        // can be added to connections_ after the swap below.
        stopping_.store(true);
        accepter_.join();
        std::vector<std::thread> connections;
        {
            // The list is taken out under the lock but joined without it, because a connection
            // thread needs mutex_ to record its bytes and would otherwise deadlock with the join.
            std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        for (std::thread& t : connections) t.join();
        ::close(listener_);
    }
    FakeIppServer(const FakeIppServer&) = delete;
    FakeIppServer& operator=(const FakeIppServer&) = delete;

    int port() const { return port_; }
    std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
    // Print-Job requests received whole, and the status requests.
    int jobs_received() const { return jobs_.load(); }
    int status_requests() const { return status_requests_.load(); }
    // Requests let in with the login.
    int logged_in() const { return logged_in_.load(); }
    // Everything the clients have sent so far.
    std::string wire() const {
        // Returns a copy, since connection threads may still be appending. Bytes of simultaneous
        // connections are mixed in the order their chunks were read.
        std::lock_guard lock(mutex_);
        return wire_;
    }

private:
    // Longest single poll or sleep in milliseconds, and so roughly how late a thread notices
    // stopping_.
    static constexpr int slice_ms = 20;

    void accept_loop() {
        while (!stopping_.load()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, slice_ms) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // fd is captured by value, as each thread owns its socket and closes it when serve()
            // returns. Finished threads stay in the list until the destructor joins them.
            connections_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Reads until the buffer holds want bytes; false when the peer left or
    // the server stops.
    bool read_until(int fd, std::string& buffer, const std::function<bool()>& enough) {
        // The condition is tested before reading, so bytes left over from an earlier read can
        // satisfy it at once. A read may also bring more than was needed; the surplus stays in
        // buffer for the next step.
        while (!enough()) {
            if (stopping_.load()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, slice_ms) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            wire_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    void pause(int ms) {
        for (int waited = 0; waited < ms && !stopping_.load(); waited += slice_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
    }

    void serve(int fd) {
        std::string buffer;
        for (;;) {
            std::size_t end = 0;
            if (!read_until(fd, buffer, [&] {
                    end = buffer.find("\r\n\r\n");
                    return end != std::string::npos;
                }))
                return;
            // Two copies of the head are kept: header names are matched in lower case, but Base64
            // is case-sensitive and must be compared with the original.
            const std::string raw_head = buffer.substr(0, end);
            const std::string head = lowercase(raw_head);
            buffer.erase(0, end + 4);
            if (head.find("expect: 100-continue") != std::string::npos)
                write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            std::size_t length = 0;
            // The offset 15 is the length of "content-length:"; stoul skips the blank after it.
            // Without the header the length stays 0 and the connection ends at the body size
            // check.
            if (const std::size_t at = head.find("content-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 15));
            if (!read_until(fd, buffer, [&] { return buffer.size() >= length; })) return;
            const std::string body = buffer.substr(0, length);
            buffer.erase(0, length);
            // An IPP request starts with two bytes of version, two of operation and four of
            // request id, all read below.
            if (body.size() < 8) return;
            if (!login_.empty()) {
                // raw_head was cut before the blank line, so a header in last place has no CR LF
                // after it and needs the ends_with test.
                if (raw_head.find("\r\nAuthorization: Basic " + base64(login_) + "\r\n") ==
                        std::string::npos &&
                    !raw_head.ends_with("\r\nAuthorization: Basic " + base64(login_))) {
                    write_all(fd,
                              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
                              "realm=\"printer\"\r\nContent-Length: 0\r\n\r\n");
                    // The body has already been consumed, so the client can retry with the login
                    // on this same connection.
                    continue;
                }
                ++logged_in_;
            }
            const int operation = byte(body, 2) << 8 | byte(body, 3);
            const std::string request_id = body.substr(4, 4);
            if (operation == 0x000B) {  // Get-Printer-Attributes
                // Counted before the delay, so a test can see that a status request is pending.
                ++status_requests_;
                pause(behaviour_.status_delay_ms);
                if (stopping_.load()) return;
                write_all(fd, http_answer(printer_answer(request_id)));
            } else if (operation == 0x0002) {  // Print-Job
                ++jobs_;
                if (behaviour_.job == JobAnswer::never) {
                    pause(60 * 60 * 1000);
                    return;
                }
                // The HTTP status is 200 either way; a refusal shows only in the IPP status,
                // 0x0404.
                write_all(fd,
                          http_answer(job_answer(
                              request_id, behaviour_.job == JobAnswer::accept ? 0x0000 : 0x0404)));
            } else {
                return;
            }
        }
    }

public:
    static std::string base64(const std::string& s) {
        static constexpr char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < s.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, s.size() - i);
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 3; ++k)
                v = v << 8 | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
            for (std::size_t k = 0; k < 4; ++k)
                out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
        }
        return out;
    }

private:
    static int byte(const std::string& s, std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    }
    static std::string lowercase(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    static void write_all(int fd, const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a departed
            // client into an error return instead of a SIGPIPE that would kill the test runner.
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // IPP encoding: a value tag, a two-byte name length, the name, a
    // two-byte value length, the value.
    static void attribute(std::string& out, int tag, const std::string& name,
                          const std::string& value) {
        // Lengths are big-endian: "printer-state" with a four-byte value gives the tag, 00 0D, the
        // name, 00 04, the value.
        out += static_cast<char>(tag);
        out += static_cast<char>(name.size() >> 8);
        out += static_cast<char>(name.size() & 0xFF);
        out += name;
        out += static_cast<char>(value.size() >> 8);
        out += static_cast<char>(value.size() & 0xFF);
        out += value;
    }
    static std::string header(const std::string& request_id, int status) {
        std::string out = {0x02, 0x00, static_cast<char>(status >> 8),
                           static_cast<char>(status & 0xFF)};
        // The client's request id is echoed unchanged so that it can match the answer to its
        // request.
        out += request_id;
        out += '\x01';  // operation attributes
        attribute(out, 0x47, "attributes-charset", "utf-8");
        attribute(out, 0x48, "attributes-natural-language", "en");
        return out;
    }
    static std::string printer_answer(const std::string& request_id) {
        std::string out = header(request_id, 0x0000);
        out += '\x04';  // printer attributes
        // The explicit length keeps the leading zero bytes, which would otherwise end the string
        // at once. State 3 is idle.
        attribute(out, 0x23, "printer-state", std::string("\0\0\0\3", 4));
        attribute(out, 0x44, "printer-state-reasons", "none");
        attribute(out, 0x22, "printer-is-accepting-jobs", std::string("\1", 1));
        out += '\x03';
        return out;
    }
    static std::string job_answer(const std::string& request_id, int status) {
        std::string out = header(request_id, status);
        // A refused job gets no job group, only the operation attributes and the end tag.
        if (status == 0) {
            out += '\x02';  // job attributes
            attribute(out, 0x21, "job-id", std::string("\0\0\0\1", 4));
        }
        out += '\x03';
        return out;
    }
    static std::string http_answer(const std::string& ipp) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
               std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
    }

    const Behaviour behaviour_;
    const std::string login_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> jobs_{0};
    std::atomic<int> status_requests_{0};
    std::atomic<int> logged_in_{0};
    // Guards wire_ and connections_; mutable so that wire() can lock it while const.
    mutable std::mutex mutex_;
    std::string wire_;
    std::vector<std::thread> connections_;
    std::thread accepter_;
};

}  // namespace testing_pc
