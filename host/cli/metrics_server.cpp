// SPDX-License-Identifier: MIT
// metrics_server.cpp - the listen address, and the HTTP module loaded on
// first use.
#include "host/cli/metrics_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "host/common/quote.h"
#include "host/listen/endpoint.h"
#include "host/printers/printers.h"

namespace host::cli {

namespace {

// Joined to the refusals below that show how an address is written, so they all give the same
// examples.
constexpr char forms[] = "127.0.0.1:9817, [::1]:9817 or :9817 for every address";

// Sets error and gives back an empty optional, so each check in parse_listen_address can refuse in
// one return statement. A successful parse leaves error as it was.
std::optional<ListenAddress> refuse(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
}

// The module's entry, loaded once for each path and kept for good: the
// endpoints it makes run its code until they are deleted.
listen::StartEndpoint load_module(const std::string& path, std::string& error) {
    static std::mutex mutex;
    static std::map<std::string, listen::StartEndpoint> loaded;
    // Held through dlopen as well as the lookup, so two first calls at once cannot both load the
    // same path. A failure is not entered in loaded, so the next call with that path tries again.
    std::lock_guard lock(mutex);
    if (const auto it = loaded.find(path); it != loaded.end()) return it->second;
    // RTLD_NOW resolves every symbol here, so a missing library function is an error at start and
    // not in the middle of a scrape.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and straight after the
        // failure.
        const char* why = ::dlerror();
        error = "the HTTP endpoint's module " + quote(path) + " cannot be loaded (" +
                message_text(why ? why : "no reason given") +
                "); it is part of the vardelux package and needs libcpp-httplib0.11";
        return nullptr;
    }
    void* symbol = ::dlsym(handle, listen::start_endpoint_symbol);
    if (!symbol) {
        ::dlclose(handle);
        error = "the module " + quote(path) + " is not vardelux's HTTP endpoint";
        return nullptr;
    }
    const auto start = reinterpret_cast<listen::StartEndpoint>(symbol);
    loaded.emplace(path, start);
    return start;
}

}  // namespace

std::string ListenAddress::text() const {
    const std::string p = std::to_string(port);
    if (host.empty()) return ":" + p;
    return ipv6 ? "[" + host + "]:" + p : host + ":" + p;
}

std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& error) {
    if (text.empty()) return refuse(error, std::string("no address to listen on: give ") + forms);
    ListenAddress a;
    std::string_view port;
    if (text.front() == '[') {
        // For [::1]:9817 close is 4: the host is the three characters from 1, and the port starts
        // at close + 2, which is 6.
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return refuse(error, "no closing ']' in the address " + quote(text));
        if (close + 1 >= text.size() || text[close + 1] != ':')
            return refuse(error, "no port after the address " + quote(text) + ": give " + forms);
        a.host = std::string(text.substr(1, close - 1));
        a.ipv6 = true;
        in6_addr v6{};
        if (::inet_pton(AF_INET6, a.host.c_str(), &v6) != 1)
            return refuse(error, "not a numeric IPv6 address: " + quote(a.host));
        port = text.substr(close + 2);
    } else {
        // The last colon parts host from port. An IPv6 address without brackets, such as ::1:9817,
        // then leaves ::1 as the host, and the colon still in it brings the message about
        // brackets. For :9817 the host is empty, which stands for every address and skips
        // inet_pton.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return refuse(error, "no port in the address " + quote(text) + ": give " + forms);
        a.host = std::string(text.substr(0, colon));
        if (a.host.find(':') != std::string::npos)
            return refuse(error,
                          "an IPv6 address goes in brackets, as in [::1]:9817, not " + quote(text));
        in_addr v4{};
        if (!a.host.empty() && ::inet_pton(AF_INET, a.host.c_str(), &v4) != 1)
            return refuse(error, "not a numeric IPv4 address: " + quote(a.host) +
                                     " (names are not looked up: give " + forms + ")");
        port = text.substr(colon + 1);
    }
    if (port.empty()) return refuse(error, "no port in the address " + quote(text));
    long value = 0;
    // The value stops growing once it is past 65535, so a long run of digits cannot overflow,
    // while the loop still looks at each character. 99999999 stays at 99999 and is refused below;
    // 12x is refused at the x.
    for (const char c : port) {
        if (c < '0' || c > '9')
            return refuse(error, "not a port number: " + quote(port) + " (0-65535)");
        if (value <= 65535) value = value * 10 + (c - '0');
    }
    if (value > 65535) return refuse(error, "port " + std::string(port) + " past 65535");
    a.port = static_cast<int>(value);
    return a;
}

std::string default_listen_module() {
    // In the build tree the program is app/vardelux and the module
    // lib/vardelux/; installed, bin/ and lib/vardelux/ under one prefix.
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from n. When it fails, dir ends up
    // as "." and the module is looked for relative to the working directory.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/../lib/vardelux/vardelux-listen.so";
}

std::unique_ptr<MetricsServer> MetricsServer::start(const ListenAddress& address,
                                                    std::function<std::string()> metrics,
                                                    std::string& error, const std::string& module) {
    const listen::StartEndpoint start_endpoint = load_module(module, error);
    if (!start_endpoint) return nullptr;
    listen::EndpointConfig config{address.host, address.port, address.ipv6, std::move(metrics)};
    int error_number = 0;
    std::string why;
    // The module hands over a raw pointer, owned from here on. On null, a nonzero error_number is
    // preferred to the module's own text in why.
    std::unique_ptr<listen::Endpoint> endpoint(start_endpoint(config, error_number, why));
    if (!endpoint) {
        error = "cannot listen on " + address.text() + ": " +
                (error_number != 0 ? printers::errno_text(error_number) : why);
        return nullptr;
    }
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(endpoint)));
}

MetricsServer::MetricsServer(std::unique_ptr<listen::Endpoint> endpoint)
    : endpoint_(std::move(endpoint)) {}

// Defined here because Endpoint is only declared in the header, and unique_ptr needs the complete
// type to delete it.
MetricsServer::~MetricsServer() = default;

int MetricsServer::port() const { return endpoint_->port(); }

}  // namespace host::cli
