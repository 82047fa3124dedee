// SPDX-License-Identifier: MIT
// metrics_server.h - the metrics over HTTP: GET /metrics in the Prometheus
// text format, a page at / that links to it, 404 elsewhere, 405 for any
// method but GET and HEAD.
//
// The HTTP side lives in a module of its own (vardelux-listen.so, beside the
// program in ../lib/vardelux/), loaded by the first start(): the library it
// holds and what that pulls in stay out of every run that does not listen.
// A running server has three threads: one that accepts connections and
// gathers their requests, two that answer them.
//
// Limits: a request's head must be complete 2 s after its connection was
// accepted and within 16 KiB, or it is dropped (past the size: answered
// 400); an answer is written within 2 s; 64 connections are taken at once,
// more wait in the kernel's queue. A client that never finishes its request
// holds no thread, so it delays no other.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host::listen {
class Endpoint;
}

namespace host::cli {

struct ListenAddress {
    std::string host;   // numeric IPv4 or IPv6 address; empty: every address
    bool ipv6 = false;  // host is IPv6
    int port = 0;       // 0: any free port (for tests)

    // As the user wrote it: 127.0.0.1:9817, [::1]:9817, :9817.
    std::string text() const;
};

// ADDRESS:PORT with ADDRESS a numeric IPv4 address, an IPv6 address in
// brackets, or nothing for every address; PORT 0-65535. Empty with the
// reason in error for anything else.
std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& error);

// The module's path when the program runs from its own folder: what start()
// loads when given no other.
std::string default_listen_module();

class MetricsServer {
public:
    // Serves metrics() (called for each scrape, from the server's threads,
    // two at a time: it must be safe to call so) on address. Null with the
    // reason in error when the module cannot be loaded or the address bound.
    static std::unique_ptr<MetricsServer> start(
        const ListenAddress& address, std::function<std::string()> metrics, std::string& error,
        const std::string& module = default_listen_module());
    ~MetricsServer();

    // The port listened on: the one asked for, or the one picked for 0.
    int port() const;

private:
    explicit MetricsServer(std::unique_ptr<listen::Endpoint> endpoint);
    std::unique_ptr<listen::Endpoint> endpoint_;
};

}  // namespace host::cli
