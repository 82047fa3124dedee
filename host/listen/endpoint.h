// SPDX-License-Identifier: MIT
// endpoint.h - what the program and the HTTP module (vardelux-listen.so)
// share. The module holds the HTTP library and all it pulls in (TLS,
// compression); the program loads it only when asked to listen, so that a
// run without an endpoint pays nothing for it. Both are built from this tree
// with the same compiler, so C++ types cross between them.
#pragma once

#include <functional>
#include <string>

namespace host::listen {

struct EndpointConfig {
    std::string host;                      // a numeric address; empty: every address, IPv6 and IPv4
    int port = 0;                          // 0: a free one, which Endpoint::port() tells
    bool ipv6 = false;                     // host is an IPv6 address
    std::function<std::string()> metrics;  // called on the module's threads, two at a time
};

// A running endpoint; deleting it stops its threads and closes its sockets.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual int port() const = 0;
};

// The module's entry: the endpoint, or null with error_number (an errno
// value, 0 if none applies) and error set.
using StartEndpoint = Endpoint* (*)(const EndpointConfig& config, int& error_number,
                                    std::string& error);
inline constexpr char start_endpoint_symbol[] = "vardelux_start_endpoint";

}  // namespace host::listen
