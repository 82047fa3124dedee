// SPDX-License-Identifier: MIT
// cups_queues.cpp - the CUPS server's queues, through libcups loaded at run
// time as the IPP backend loads it (the program does not link it).
//
// CUPS-Get-Printers rather than cupsGetDests2: the latter also browses
// DNS-SD for printers that are not queues of the server, which the network
// search does on its own, and returns lpoptions instances.
#include <cups/cups.h>
#include <cups/ipp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "host/common/quote.h"
#include "host/common/shared_library.h"
#include "host/discover/discover.h"

#define VARDELUX_DISCOVER_CUPS_FUNCTIONS(X) \
    X(cupsDoRequest)                        \
    X(cupsFreeDests)                        \
    X(cupsGetNamedDest)                     \
    X(cupsLastErrorString)                  \
    X(cupsSetPasswordCB2)                   \
    X(ippAddStrings)                        \
    X(ippDelete)                            \
    X(ippFirstAttribute)                    \
    X(ippGetGroupTag)                       \
    X(ippGetName)                           \
    X(ippGetStatusCode)                     \
    X(ippGetString)                         \
    X(ippNewRequest)                        \
    X(ippNextAttribute)

namespace host::discover {

namespace {

struct Cups {
#define VARDELUX_POINTER(name) decltype(&::name) name = nullptr;
    VARDELUX_DISCOVER_CUPS_FUNCTIONS(VARDELUX_POINTER)
#undef VARDELUX_POINTER
};

// Loaded once and kept: an abandoned question may still be inside it.
const Cups* load_cups(std::string& error) {
    struct Loaded {
        const Cups* cups = nullptr;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l;
        const char* soname = "libcups.so.2";
        SharedLibrary shared;
        std::string why;
        if (!shared.open(soname, why)) {
            l.error = std::string("the CUPS library ") + soname +
                      " (Debian package libcups2) cannot be loaded (" + why + ")";
            return l;
        }
        auto cups = std::make_unique<Cups>();
#define VARDELUX_BIND(name) shared.bind(cups->name, #name);
        VARDELUX_DISCOVER_CUPS_FUNCTIONS(VARDELUX_BIND)
#undef VARDELUX_BIND
        if (const char* missing = shared.missing()) {
            l.error = std::string("the library ") + soname + " has no " + missing;
            return l;
        }
        l.cups = cups.release();
        return l;
    }();
    if (!loaded.cups) error = loaded.error;
    return loaded.cups;
}

std::string text_of(const Cups& cups, ipp_attribute_t* attribute) {
    const char* s = cups.ippGetString(attribute, 0, nullptr);
    return s ? s : "";
}

class SystemCupsSource final : public CupsSource {
public:
    CupsAnswer ask() override {
        CupsAnswer answer;
        const Cups* cups = load_cups(answer.error);
        if (!cups) return answer;
        // Never a password prompt on the terminal.
        cups->cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                                    void*) -> const char* { return nullptr; },
                                 nullptr);

        ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        static const char* const wanted[] = {"printer-name", "printer-info",
                                             "printer-make-and-model"};
        cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                            static_cast<int>(std::size(wanted)), nullptr, wanted);
        // Takes the request, answer or not.
        ipp_t* response = cups->cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        if (!response || cups->ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            // A server without any printer answers not-found.
            const bool none =
                response && cups->ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
            if (!none) {
                // May be the server's own status-message: its text, not its controls.
                const char* why = cups->cupsLastErrorString();
                answer.error = "the CUPS server did not answer (" +
                               (why && *why ? escape_bytes(why) : "no reason given") + ")";
            }
            if (response) cups->ippDelete(response);
            return answer;
        }
        CupsQueue queue;
        const auto flush = [&] {
            if (!queue.name.empty()) answer.queues.push_back(std::move(queue));
            queue = {};
        };
        for (ipp_attribute_t* a = cups->ippFirstAttribute(response); a;
             a = cups->ippNextAttribute(response)) {
            const char* name = cups->ippGetName(a);
            // Printers are separated by an attribute without a name.
            if (!name || cups->ippGetGroupTag(a) != IPP_TAG_PRINTER) {
                flush();
                continue;
            }
            const std::string_view n = name;
            if (n == "printer-name")
                queue.name = text_of(*cups, a);
            else if (n == "printer-info")
                queue.info = text_of(*cups, a);
            else if (n == "printer-make-and-model")
                queue.make_and_model = text_of(*cups, a);
        }
        flush();
        cups->ippDelete(response);

        // The user's default (LPDEST, PRINTER, lpoptions) before the server's;
        // of an instance ("Office/duplex") its queue.
        if (cups_dest_t* dest = cups->cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)) {
            if (dest->name) answer.default_queue = dest->name;
            cups->cupsFreeDests(1, dest);
        }
        return answer;
    }
};

}  // namespace

namespace {

// A connection refused within a moment, as loopback refuses one to a closed
// port. Anything else (taken, or still under way) may be a server.
bool refused(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno == EAFNOSUPPORT;
    int result = 0;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(631);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(631);
        a.sin6_addr = in6addr_loopback;
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    int error = result == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof error;
        if (::poll(&p, 1, 5) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = EINPROGRESS;
    }
    const bool no = error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ENETUNREACH;
    ::close(fd);
    return no;
}

}  // namespace

bool no_cups_server() {
    if (const char* server = std::getenv("CUPS_SERVER"); server && *server) return false;
    std::string home_conf;
    if (const char* home = std::getenv("HOME"); home && *home)
        home_conf = std::string(home) + "/.cups/client.conf";
    for (const std::string& path :
         {std::string("/etc/cups/client.conf"), home_conf, std::string("/run/cups/cups.sock"),
          std::string("/var/run/cups/cups.sock")})
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0) return false;
    return refused(AF_INET) && refused(AF_INET6);
}

std::shared_ptr<CupsSource> system_cups_source() { return std::make_shared<SystemCupsSource>(); }

}  // namespace host::discover
