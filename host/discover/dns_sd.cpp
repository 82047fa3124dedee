// SPDX-License-Identifier: MIT
// dns_sd.cpp - IPP and IPPS printers that announce themselves, browsed and
// resolved through the Avahi daemon with its client library, loaded at run
// time as libcups is: a machine without it still runs the program.
//
// libcups' own enumeration is no help here: it skips printers without PDF
// or raster formats and gives neither port nor resource path.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "host/common/shared_library.h"
#include "host/discover/discover.h"

#define VARDELUX_AVAHI_FUNCTIONS(X) \
    X(avahi_address_snprint)        \
    X(avahi_client_errno)           \
    X(avahi_client_free)            \
    X(avahi_client_new)             \
    X(avahi_free)                   \
    X(avahi_service_browser_new)    \
    X(avahi_service_resolver_free)  \
    X(avahi_service_resolver_new)   \
    X(avahi_simple_poll_free)       \
    X(avahi_simple_poll_get)        \
    X(avahi_simple_poll_iterate)    \
    X(avahi_simple_poll_new)        \
    X(avahi_strerror)               \
    X(avahi_string_list_find)       \
    X(avahi_string_list_get_pair)

namespace host::discover {

namespace {

struct Avahi {
#define VARDELUX_POINTER(name) decltype(&::name) name = nullptr;
    VARDELUX_AVAHI_FUNCTIONS(VARDELUX_POINTER)
#undef VARDELUX_POINTER
};

// Both libraries, once, kept loaded: an abandoned browse may still be in
// them. The client library's functions are looked up in it and in what it
// pulls in, the common library among them.
const Avahi* load_avahi(std::string& error) {
    struct Loaded {
        const Avahi* avahi = nullptr;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l;
        const char* soname = "libavahi-client.so.3";
        SharedLibrary shared;
        std::string why;
        if (!shared.open(soname, why)) {
            l.error = std::string("the Avahi client library ") + soname +
                      " (Debian package libavahi-client3) cannot be loaded (" + why + ")";
            return l;
        }
        auto avahi = std::make_unique<Avahi>();
#define VARDELUX_BIND(name) shared.bind(avahi->name, #name);
        VARDELUX_AVAHI_FUNCTIONS(VARDELUX_BIND)
#undef VARDELUX_BIND
        if (const char* missing = shared.missing()) {
            l.error = std::string("the library ") + soname + " has no " + missing;
            return l;
        }
        l.avahi = avahi.release();
        return l;
    }();
    if (!loaded.avahi) error = loaded.error;
    return loaded.avahi;
}

constexpr const char* service_types[] = {"_ipp._tcp", "_ipps._tcp"};

struct Browse {
    explicit Browse(const Avahi& a) : avahi(a) {}
    const Avahi& avahi;
    AvahiClient* client = nullptr;
    int browsers_done = 0;
    int resolving = 0;
    std::vector<NetworkService> found;
    std::set<std::string> announced;  // service names seen
    std::set<std::string> resolved;   // and those resolved at least once
    std::string error;
};

std::string txt_value(const Avahi& avahi, AvahiStringList* txt, const char* key) {
    AvahiStringList* item = avahi.avahi_string_list_find(txt, key);
    if (!item) return {};
    char* k = nullptr;
    char* v = nullptr;
    std::size_t size = 0;
    if (avahi.avahi_string_list_get_pair(item, &k, &v, &size) != 0) return {};
    std::string value = v ? std::string(v, size) : std::string();
    avahi.avahi_free(k);
    avahi.avahi_free(v);
    return value;
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                 const char* host_name, const AvahiAddress* address, uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    const Avahi& avahi = browse.avahi;
    if (event == AVAHI_RESOLVER_FOUND && name && type && host_name && address) {
        NetworkService s;
        s.name = name;
        s.secure = std::string_view(type) == "_ipps._tcp";
        s.domain = domain ? domain : "";
        s.host_name = host_name;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi.avahi_address_snprint(text, sizeof text, address);
        s.address = text;
        // A link-local IPv6 address means nothing without its interface.
        if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
            (address->data.ipv6.address[1] & 0xc0) == 0x80) {
            char interface_name[IF_NAMESIZE] = {};
            if (interface >= 0 &&
                ::if_indextoname(static_cast<unsigned>(interface), interface_name))
                s.address += std::string("%") + interface_name;
        }
        s.port = port;
        s.resource = txt_value(avahi, txt, "rp");
        s.make_and_model = txt_value(avahi, txt, "ty");
        if (s.make_and_model.empty()) {
            // product is the model in parentheses: "(Office 9000)".
            std::string product = txt_value(avahi, txt, "product");
            if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
                product = product.substr(1, product.size() - 2);
            s.make_and_model = product;
        }
        browse.resolved.insert(s.name);
        browse.found.push_back(std::move(s));
    }
    avahi.avahi_service_resolver_free(resolver);
    --browse.resolving;
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags, void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    const Avahi& avahi = browse.avahi;
    switch (event) {
    case AVAHI_BROWSER_NEW:
        if (!name || !type || !domain) return;
        browse.announced.insert(name);
        // One resolve per interface and protocol it was seen on: the
        // answers are merged later, IPv4 preferred.
        if (avahi.avahi_service_resolver_new(browse.client, interface, protocol, name, type, domain,
                                             AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolved,
                                             &browse))
            ++browse.resolving;
        return;
    case AVAHI_BROWSER_ALL_FOR_NOW: ++browse.browsers_done; return;
    case AVAHI_BROWSER_FAILURE:
        browse.error = "the Avahi daemon could not browse (" +
                       std::string(avahi.avahi_strerror(avahi.avahi_client_errno(browse.client))) +
                       ")";
        ++browse.browsers_done;
        return;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED: return;
    }
}

int ms_until(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60000));
}

// The host names this machine resolves, of those given, by until. One
// getaddrinfo each in a thread of its own, abandoned at until: a resolver
// that waits on a DNS server out of reach must not hold the search.
std::set<std::string> resolvable(const std::set<std::string>& hosts, Clock::time_point until) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::set<std::string> resolved;
        std::size_t answered = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::size_t started = 0;
    // A bound on the threads; hosts past it are given by their address.
    constexpr std::size_t most = 64;
    for (const auto& host : hosts) {
        if (started == most) break;
        try {
            std::thread([shared, host] {
                addrinfo hints{};
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* info = nullptr;
                const bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &info) == 0;
                if (info) ::freeaddrinfo(info);
                std::lock_guard lock(shared->mutex);
                if (ok) shared->resolved.insert(host);
                ++shared->answered;
                shared->done.notify_all();
            }).detach();
            ++started;
        } catch (const std::system_error&) {
            break;
        }
    }
    std::unique_lock lock(shared->mutex);
    shared->done.wait_until(lock, until, [&] { return shared->answered == started; });
    return shared->resolved;
}

// A name fit for a URI's host part: DNS letters, digits, - and dots.
bool plain_host_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

class AvahiSource final : public NetworkSource {
public:
    NetworkAnswer browse(Clock::time_point until) override {
        NetworkAnswer answer;
        std::string why;
        const Avahi* avahi = load_avahi(why);
        if (!avahi) {
            answer.error = "network printers were not looked for: " + why;
            return answer;
        }
        // The host name check needs a moment after the browse.
        const auto total = until - Clock::now();
        const Clock::time_point browse_until =
            until - std::min<Clock::duration>(total / 4, std::chrono::milliseconds(500));

        AvahiSimplePoll* poll = avahi->avahi_simple_poll_new();
        if (!poll) {
            answer.error = "network printers were not looked for: no memory for Avahi's poll";
            return answer;
        }
        Browse browse(*avahi);
        int error = 0;
        // Blocks on D-Bus: a bus that hangs is why discover() does not wait
        // for this thread past its deadline.
        browse.client = avahi->avahi_client_new(avahi->avahi_simple_poll_get(poll),
                                                AvahiClientFlags(0), nullptr, nullptr, &error);
        if (!browse.client) {
            answer.error = std::string(
                               "network printers were not looked for: the Avahi daemon "
                               "(Debian package avahi-daemon) cannot be reached (") +
                           avahi->avahi_strerror(error) + ")";
            avahi->avahi_simple_poll_free(poll);
            return answer;
        }
        int browsers = 0;
        for (const char* type : service_types) {
            if (avahi->avahi_service_browser_new(browse.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 type, nullptr, AvahiLookupFlags(0), on_browsed,
                                                 &browse))
                ++browsers;
            else
                browse.error = std::string("the Avahi daemon does not browse ") + type + " (" +
                               avahi->avahi_strerror(avahi->avahi_client_errno(browse.client)) +
                               ")";
        }
        // Until each browser has given what it knows and each announcement
        // has been resolved, or the time is up.
        while (Clock::now() < browse_until &&
               !(browse.browsers_done >= browsers && browse.resolving == 0)) {
            if (avahi->avahi_simple_poll_iterate(poll, ms_until(browse_until)) != 0) break;
        }
        // Frees the browsers and resolvers with it.
        avahi->avahi_client_free(browse.client);
        avahi->avahi_simple_poll_free(poll);

        if (!browse.error.empty()) answer.notes.push_back(browse.error);
        std::size_t unresolved = 0;
        for (const auto& name : browse.announced) unresolved += browse.resolved.count(name) == 0;
        if (unresolved > 0)
            answer.notes.push_back(std::to_string(unresolved) +
                                   (unresolved == 1 ? " network printer" : " network printers") +
                                   " announced but not resolved in time");

        std::set<std::string> hosts;
        for (const auto& s : browse.found)
            if (plain_host_name(s.host_name)) hosts.insert(s.host_name);
        const std::set<std::string> resolved = resolvable(hosts, until);
        for (auto& s : browse.found) s.host_resolves = resolved.count(s.host_name) > 0;
        answer.services = std::move(browse.found);
        return answer;
    }
};

}  // namespace

std::shared_ptr<NetworkSource> system_network_source() { return std::make_shared<AvahiSource>(); }

}  // namespace host::discover
