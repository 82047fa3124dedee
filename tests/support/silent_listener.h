// SPDX-License-Identifier: MIT
// silent_listener.h - loopback ports that never say a word: a TCP one that
// takes connections (the kernel completes them) with no IPP answer and no
// TLS handshake, and a UDP one that no SNMP request gets an answer from.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testing_pc {

// A TCP port that listens (or, given SOCK_DGRAM, a UDP port that takes every
// datagram, as an SNMP agent that is gone: no ICMP refusal either).
class SilentListener {
public:
    explicit SilentListener(int type = SOCK_STREAM) {
        fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            (type != SOCK_STREAM || ::listen(fd_, 64) == 0) &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // -1 when no port could be had.
    int port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = -1;
};

struct SilentUdpPort : SilentListener {
    SilentUdpPort() : SilentListener(SOCK_DGRAM) {}
};

}  // namespace testing_pc
