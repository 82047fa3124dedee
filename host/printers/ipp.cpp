// SPDX-License-Identifier: MIT
// ipp.cpp - network printers (ipp://, ipps://) and queues of the
// local CUPS server (cups:QUEUE), through libcups. Status from
// Get-Printer-Attributes, polled by the worker at most once a second; the
// test line as a Print-Job with a text/plain document.
//
// libcups is loaded when the first such printer is configured, not linked:
// it and what it pulls in (TLS, Kerberos, D-Bus, ...) would cost every run
// about 4 MiB of resident memory, network printer or not. Its headers still
// give the types, constants and, through decltype, the functions' types.
#include "host/printers/ipp.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "host/common/shared_library.h"
#include "host/printers/credentials.h"
#include "host/printers/supplies.h"
#include "host/printers/worker.h"
#include "host/printers/worker_pool.h"

// The libcups functions this file calls, each once by name.
#define VARDELUX_CUPS_FUNCTIONS(X) \
    X(cupsDoRequest)               \
    X(cupsEncryption)              \
    X(cupsGetResponse)             \
    X(cupsLastError)               \
    X(cupsLastErrorString)         \
    X(cupsSendRequest)             \
    X(cupsServer)                  \
    X(cupsSetPasswordCB2)          \
    X(cupsSetUser)                 \
    X(cupsUser)                    \
    X(cupsWriteRequestData)        \
    X(httpAssembleURI)             \
    X(httpClose)                   \
    X(httpConnect2)                \
    X(httpError)                   \
    X(httpGetAddress)              \
    X(httpGetFd)                   \
    X(httpIsEncrypted)             \
    X(httpReconnect2)              \
    X(httpSeparateURI)             \
    X(httpSetTimeout)              \
    X(httpURIStatusString)         \
    X(ippAddString)                \
    X(ippAddStrings)               \
    X(ippDelete)                   \
    X(ippErrorString)              \
    X(ippFindAttribute)            \
    X(ippGetBoolean)               \
    X(ippGetCount)                 \
    X(ippGetInteger)               \
    X(ippGetOctetString)           \
    X(ippGetStatusCode)            \
    X(ippGetString)                \
    X(ippLength)                   \
    X(ippNewRequest)               \
    X(ippPort)

namespace host::printers {

namespace {

// The scheme of a SPEC ("ipp" of "IPP://..."), as written; empty when it
// does not start with one.
std::string_view scheme_of(std::string_view spec) {
    const auto colon = spec.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(spec[0])))
        return {};
    for (const char c : spec.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    return spec.substr(0, colon);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Where the user information of a URI ends: the last '@' between "//" and
// the first '/' after it (for snmp://, the last '@'). libcups takes
// everything there for user and password, '?' and '#' included; npos when
// there is none.
std::size_t user_info_end(std::string_view uri) {
    const std::string_view scheme = scheme_of(uri);
    if (scheme.empty() || uri.substr(scheme.size() + 1, 2) != "//") return std::string_view::npos;
    const std::size_t authority = scheme.size() + 3;
    // An SNMP community may hold any character, '/' too: as the snmp://
    // parser reads it, it ends at the last '@'.
    const std::size_t slash =
        lower(scheme) == "snmp" ? uri.size() : std::min(uri.find('/', authority), uri.size());
    const std::size_t at = uri.substr(authority, slash - authority).rfind('@');
    return at == std::string_view::npos ? at : authority + at;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int high = s[i] == '%' && i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(s[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

struct CupsLibrary {
#define VARDELUX_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    VARDELUX_CUPS_FUNCTIONS(VARDELUX_CUPS_POINTER)
#undef VARDELUX_CUPS_POINTER
};

const CupsLibrary* load_cups_library(const char* soname, std::string& error) {
    SharedLibrary shared;
    std::string why;
    if (!shared.open(soname, why)) {
        error = std::string("the network printers need the CUPS library ") + soname +
                " (Debian package libcups2), which cannot be loaded (" + why + ")";
        return nullptr;
    }
    auto library = std::make_unique<CupsLibrary>();
#define VARDELUX_CUPS_BIND(name) shared.bind(library->name, #name);
    VARDELUX_CUPS_FUNCTIONS(VARDELUX_CUPS_BIND)
#undef VARDELUX_CUPS_BIND
    if (const char* missing = shared.missing()) {
        shared.close();
        error = std::string("the library ") + soname + " has no " + missing +
                ", so it is not the CUPS library the network printers need";
        return nullptr;
    }
    // Kept loaded for good: the printers' workers call into it until the end.
    return library.release();
}

namespace {

using Clock = std::chrono::steady_clock;

// libcups, loaded on first use; null with the reason when it cannot be.
const CupsLibrary* cups_library(std::string& error) {
    struct Loaded {
        const CupsLibrary* library;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l{};
        l.library = load_cups_library("libcups.so.2", l.error);
        return l;
    }();
    if (!loaded.library) error = loaded.error;
    return loaded.library;
}

constexpr int connect_timeout_ms = 3000;
// Whether a cups: queue is a printer or a class, asked before the screen is
// taken; the lookups of the ports run side by side (configure()).
constexpr auto queue_lookup_time = std::chrono::seconds(2);
// How often libcups asks whether to go on waiting: short, so that shutting
// down cuts a hanging request short.
constexpr double wait_slice_s = 0.25;

// printer-state-reasons keywords, without their -report, -warning or -error
// suffix, and what they do to the status byte. An unlisted keyword counts as
// an I/O error only when it carries -error.
enum class Effect { paper_out, not_selected, timeout, io_error };
struct ReasonRule {
    std::string_view keyword;
    Effect effect;
};
// clang-format off
constexpr ReasonRule reason_rules[] = {
    {"media-empty", Effect::paper_out},
    {"media-needed", Effect::paper_out},
    {"paused", Effect::not_selected},
    {"moving-to-paused", Effect::not_selected},
    {"offline", Effect::not_selected},
    {"shutdown", Effect::not_selected},
    {"stopping", Effect::not_selected},
    {"timed-out", Effect::timeout},
    {"media-jam", Effect::io_error},
    {"door-open", Effect::io_error},
    {"cover-open", Effect::io_error},
    {"interlock-open", Effect::io_error},
    {"input-tray-missing", Effect::io_error},
    {"output-tray-missing", Effect::io_error},
    {"output-area-full", Effect::io_error},
    {"marker-supply-empty", Effect::io_error},
    {"marker-supply-missing", Effect::io_error},
    {"toner-empty", Effect::io_error},
};
// clang-format on

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view without_severity(std::string_view reason) {
    for (std::string_view suffix : {"-report", "-warning", "-error"})
        if (ends_with(reason, suffix)) return reason.substr(0, reason.size() - suffix.size());
    return reason;
}

// What became of a printer's request for a login during one request.
struct LoginAnswer {
    enum class Outcome { not_asked, sent, no_password, in_clear, rejected };
    const CupsLibrary* cups = nullptr;
    const UriLogin* login = nullptr;
    Outcome outcome = Outcome::not_asked;
};

// libcups asks for passwords through this. Never a prompt (the screen owns
// the terminal); the URI's password once a request, and only where nobody on
// the way can read it: Basic over plain ipp:// would send it in the clear.
const char* answer_login(const char*, http_t* http, const char*, const char*, void* data) {
    auto* a = static_cast<LoginAnswer*>(data);
    if (!a) return nullptr;
    using Outcome = LoginAnswer::Outcome;
    if (!a->login || !a->login->has_password) {
        a->outcome = Outcome::no_password;
        return nullptr;
    }
    if (a->outcome == Outcome::sent || a->outcome == Outcome::rejected) {
        a->outcome = Outcome::rejected;  // the one we gave was refused
        return nullptr;
    }
    const http_addr_t* peer = a->cups->httpGetAddress(http);
    if (!a->cups->httpIsEncrypted(http) && !loopback_address(peer ? &peer->addr : nullptr)) {
        a->outcome = Outcome::in_clear;
        return nullptr;
    }
    a->outcome = Outcome::sent;
    return a->login->password.c_str();
}

// The user libcups names when none is given, looked up once: with no user
// set, each cupsUser() reads client.conf and the password database again,
// which came to a third of a poll's system calls.
const std::string& default_cups_user(const CupsLibrary& cups) {
    static const std::string user = [&cups] {
        cups.cupsSetUser(nullptr);
        const char* name = cups.cupsUser();
        return std::string(name ? name : "");
    }();
    return user;
}

// libcups keeps the password callback and the user per thread: set for the
// calling thread while one request runs, and back to answering nothing after.
class LoginScope {
public:
    LoginScope(const CupsLibrary& cups, LoginAnswer* answer) : cups_(cups) {
        if (answer) answer->outcome = LoginAnswer::Outcome::not_asked;
        cups_.cupsSetPasswordCB2(answer_login, answer);
        const bool user = answer && answer->login && !answer->login->user.empty();
        const std::string& fallback = default_cups_user(cups_);
        cups_.cupsSetUser(user               ? answer->login->user.c_str()
                          : fallback.empty() ? nullptr
                                             : fallback.c_str());
    }
    ~LoginScope() { cups_.cupsSetPasswordCB2(answer_login, nullptr); }
    LoginScope(const LoginScope&) = delete;
    LoginScope& operator=(const LoginScope&) = delete;

private:
    const CupsLibrary& cups_;
};

bool login_refused(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
           status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// Why a printer that asked for a login did not get in; "" when it did not ask.
std::string login_failure(const LoginAnswer& a, const std::string& printer) {
    switch (a.outcome) {
    case LoginAnswer::Outcome::not_asked: return {};
    case LoginAnswer::Outcome::no_password:
        return printer +
               " asks for a login: give the user and password in the URI "
               "(ipps://USER:PASSWORD@HOST/PATH)";
    case LoginAnswer::Outcome::in_clear:
        return printer +
               " asks for a login; the password is sent only over ipps:// or to this machine, "
               "since over ipp:// it would cross the network in the clear";
    case LoginAnswer::Outcome::sent:
    case LoginAnswer::Outcome::rejected: return printer + " did not accept the user and password";
    }
    return {};
}

// Decides, each wait slice, whether a request may go on waiting.
struct Waiter {
    Clock::time_point deadline;
    std::function<bool()> cancelled;
    // The time-out a request that ran out is said to have had.
    std::chrono::milliseconds limit = IppTimes{}.request_timeout;
};

int keep_waiting(http_t*, void* data) {
    const auto* w = static_cast<const Waiter*>(data);
    if (w->cancelled && w->cancelled()) return 0;
    return Clock::now() < w->deadline ? 1 : 0;
}

std::string last_error_text(const CupsLibrary& cups) {
    const char* text = cups.cupsLastErrorString();
    return text && *text ? text : cups.ippErrorString(cups.cupsLastError());
}

// Why a request on http got no answer: the wait ran out, or the connection
// failed (libcups' own error text then says "Success").
std::string no_answer_text(const CupsLibrary& cups, http_t* http, const Waiter& waiter) {
    if (Clock::now() >= waiter.deadline) {
        // In seconds, as the SNMP printer names its time-out: "4 s", "0.5 s".
        const std::int64_t ms = waiter.limit.count();
        char limit[32];
        if (ms % 1000 == 0)
            std::snprintf(limit, sizeof limit, "%lld s", static_cast<long long>(ms / 1000));
        else
            std::snprintf(limit, sizeof limit, "%.1f s", static_cast<double>(ms) / 1000.0);
        return std::string("no answer within ") + limit;
    }
    if (const int e = http ? cups.httpError(http) : 0; e != 0) return errno_text(e);
    return last_error_text(cups);
}

// Whether a request that brought no IPP response was answered all the same:
// a client error here came from the HTTP status.
bool http_answered(ipp_status_t status) {
    return status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL;
}

// What a printer says beyond the byte, as a Report carries it.
struct Heard {
    // An answer always carries printer-state-reasons, if only "none".
    bool gives_words = false;
    StateWords states;
    Supplies supplies;
    std::optional<std::chrono::system_clock::time_point> supplies_changed_at;
    std::optional<std::string> message, model;
    std::optional<std::uint64_t> queued_jobs, pages;

    void put_in(Report& r) const {
        r.gives_words = gives_words;
        r.states = states;
        r.supplies = supplies;
        r.supplies_changed_at = supplies_changed_at;
        r.message = message;
        r.model = model;
        r.queued_jobs = queued_jobs;
        r.pages = pages;
    }
};

struct Answer {
    bool answered = false;  // the printer (or server) sent an IPP answer
    ipp_status_t status = IPP_STATUS_OK;
    IppPrinterState state;
    Heard heard;
    std::string error;  // why there was no answer, or the error answer
};

// Every value of a text, name or keyword attribute; empty when it is missing.
std::vector<std::string> strings_of(const CupsLibrary& cups, ipp_t* response, const char* name) {
    std::vector<std::string> out;
    if (ipp_attribute_t* attr = cups.ippFindAttribute(response, name, IPP_TAG_ZERO))
        for (int i = 0; i < cups.ippGetCount(attr) && out.size() < max_supplies * 2; ++i)
            if (const char* v = cups.ippGetString(attr, i, nullptr)) out.emplace_back(v);
    return out;
}

std::vector<int> integers_of(const CupsLibrary& cups, ipp_t* response, const char* name) {
    std::vector<int> out;
    if (ipp_attribute_t* attr = cups.ippFindAttribute(response, name, IPP_TAG_INTEGER))
        for (int i = 0; i < cups.ippGetCount(attr) && out.size() < max_supplies * 2; ++i)
            out.push_back(cups.ippGetInteger(attr, i));
    return out;
}

std::optional<std::uint64_t> count_of(const CupsLibrary& cups, ipp_t* response, const char* name) {
    ipp_attribute_t* attr = cups.ippFindAttribute(response, name, IPP_TAG_INTEGER);
    if (!attr || cups.ippGetCount(attr) < 1) return std::nullopt;
    const int value = cups.ippGetInteger(attr, 0);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::string> text_of(const CupsLibrary& cups, ipp_t* response, const char* name) {
    const std::vector<std::string> values = strings_of(cups, response, name);
    if (values.empty()) return std::nullopt;
    return printer_text(values.front());
}

Heard heard_from(const CupsLibrary& cups, ipp_t* response, const IppPrinterState& state) {
    Heard h;
    h.gives_words = true;
    h.states = state_words_from_reasons(std::span<const std::string>(state.reasons));
    std::vector<std::string> octets;
    if (ipp_attribute_t* attr = cups.ippFindAttribute(response, "printer-supply", IPP_TAG_ZERO))
        for (int i = 0; i < cups.ippGetCount(attr) && octets.size() < max_supplies; ++i) {
            int length = 0;
            const void* data = cups.ippGetOctetString(attr, i, &length);
            // A printer that sends it as text is read the same.
            if (!data) {
                const char* text = cups.ippGetString(attr, i, nullptr);
                octets.emplace_back(text ? text : "");
            } else {
                octets.emplace_back(static_cast<const char*>(data),
                                    static_cast<std::size_t>(std::max(length, 0)));
            }
        }
    if (!octets.empty()) {
        const std::vector<std::string> descriptions =
            strings_of(cups, response, "printer-supply-description");
        h.supplies = supplies_from_printer_supply(octets, descriptions);
    } else {
        // A CUPS queue: its marker-* attributes, as fresh as its last job.
        MarkerAttributes m;
        m.names = strings_of(cups, response, "marker-names");
        m.levels = integers_of(cups, response, "marker-levels");
        m.low_levels = integers_of(cups, response, "marker-low-levels");
        m.high_levels = integers_of(cups, response, "marker-high-levels");
        m.types = strings_of(cups, response, "marker-types");
        m.colors = strings_of(cups, response, "marker-colors");
        h.supplies = supplies_from_markers(m);
        if (const auto t = count_of(cups, response, "marker-change-time");
            t && *t > 0 && !h.supplies.empty())
            h.supplies_changed_at = std::chrono::system_clock::time_point(
                std::chrono::seconds(static_cast<std::int64_t>(*t)));
    }
    h.message = text_of(cups, response, "printer-state-message");
    if (h.message && h.message->empty()) h.message.reset();
    h.model = text_of(cups, response, "printer-make-and-model");
    h.queued_jobs = count_of(cups, response, "queued-job-count");
    h.pages = count_of(cups, response, "printer-impressions-completed");
    return h;
}

Answer ask_printer(const CupsLibrary& cups, http_t* http, const IppTarget& target,
                   const Waiter& waiter) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      target.printer_uri.c_str());
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      cups.cupsUser());
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(status_attributes)), nullptr, status_attributes);
    // cupsDoRequest frees the request.
    ipp_t* response = cups.cupsDoRequest(http, request, target.resource.c_str());
    Answer a;
    if (!response) {
        a.status = cups.cupsLastError();
        a.answered = http_answered(a.status);
        a.error = a.answered ? last_error_text(cups) : no_answer_text(cups, http, waiter);
        return a;
    }
    a.answered = true;
    a.status = cups.ippGetStatusCode(response);
    if (a.status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        a.error = last_error_text(cups);
    } else {
        if (ipp_attribute_t* attr = cups.ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
            a.state.printer_state = cups.ippGetInteger(attr, 0);
        if (ipp_attribute_t* attr =
                cups.ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD))
            for (int i = 0; i < cups.ippGetCount(attr); ++i)
                if (const char* r = cups.ippGetString(attr, i, nullptr))
                    a.state.reasons.emplace_back(r);
        if (ipp_attribute_t* attr =
                cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
            a.state.accepting_jobs = cups.ippGetBoolean(attr, 0) != 0;
        a.heard = heard_from(cups, response, a.state);
    }
    cups.ippDelete(response);
    return a;
}

// Why a connection to host:port cannot be made, found by trying once more
// briefly: libcups reports every failed connection as "Host is down".
// Empty when the reason cannot be told (the name does not resolve, or the
// try neither connects nor fails in time).
std::string connect_failure(const IppTarget& target) {
    if (!target.host.empty() && target.host[0] == '/') return {};  // a local socket
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found) !=
        0)
        return {};
    std::string why;
    for (const addrinfo* a = found; a && why.empty(); a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                socklen_t len = sizeof error;
                error = ::poll(&p, 1, 250) == 1 &&
                                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0
                            ? error
                            : 0;
            }
        }
        ::close(fd);
        if (error != 0) why = errno_text(error);
    }
    ::freeaddrinfo(found);
    return why;
}

// A connection that another thread may cut when the port closes. Shutting
// its socket down ends any wait of libcups on it at once; the TLS handshake
// needs it, since libcups gives that ten seconds whatever its time-out and
// wait callback say.
class ConnectionCutter {
public:
    explicit ConnectionCutter(const CupsLibrary& cups) : cups_(cups) {}
    void watch(http_t* http) {
        std::lock_guard lock(mutex_);
        http_ = http;
    }
    // Before the connection is closed, so that cut() never sees a socket
    // number that may already belong to something else.
    void forget() {
        std::lock_guard lock(mutex_);
        http_ = nullptr;
    }
    void cut() {
        std::lock_guard lock(mutex_);
        if (!http_) return;
        if (const int fd = cups_.httpGetFd(http_); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

private:
    const CupsLibrary& cups_;
    std::mutex mutex_;
    http_t* http_ = nullptr;
};

// Connects within waiter's deadline: the wait callback is in place before
// the connection is made, and cancel or the deadline cut it short however
// little the server says (cutter, when given, for the TLS handshake).
http_t* connect_to(const CupsLibrary& cups, const IppTarget& target, int* cancel, Waiter& waiter,
                   std::string& error, ConnectionCutter* cutter = nullptr) {
    const http_encryption_t encryption =
        target.encrypted ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    const auto fail = [&](http_t* http) -> http_t* {
        if (cutter) cutter->forget();
        if (http) cups.httpClose(http);
        // Not errno: it is stale by now.
        std::string why = connect_failure(target);
        if (why.empty())
            why = Clock::now() >= waiter.deadline ? no_answer_text(cups, nullptr, waiter)
                                                  : last_error_text(cups);
        error = "cannot connect to " + target.host + ":" + std::to_string(target.port) + ": " + why;
        return nullptr;
    };
    // A time-out of 0: the connection is made below.
    http_t* http = cups.httpConnect2(target.host.c_str(), target.port, nullptr, AF_UNSPEC,
                                     encryption, 1, 0, nullptr);
    if (!http) return fail(nullptr);
    cups.httpSetTimeout(http, wait_slice_s, keep_waiting, &waiter);
    if (cutter) cutter->watch(http);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(waiter.deadline - Clock::now());
    const int connect_ms = static_cast<int>(
        std::clamp<std::int64_t>(left.count(), 1, std::int64_t{connect_timeout_ms}));
    if (cups.httpReconnect2(http, connect_ms, cancel) != 0) return fail(http);
    return http;
}

class IppDriver final : public PrinterDriver {
public:
    IppDriver(const CupsLibrary& cups, IppTarget target, std::chrono::milliseconds request_timeout)
        : cups_(cups), target_(std::move(target)), request_timeout_(request_timeout) {
        waiter_.limit = request_timeout;
        waiter_.cancelled = [this] { return std::atomic_ref<int>(stop_).load() != 0; };
        login_.cups = &cups_;
        login_.login = &target_.login;
    }
    ~IppDriver() override { disconnect(); }
    std::string describe() const override { return target_.description; }

    std::uint8_t poll_status(std::string& fault) override {
        {
            std::lock_guard lock(yield_mutex_);
            polling_ = true;
            std::atomic_ref<int>(stop_).fetch_and(~yield_bit);
        }
        const std::uint8_t status = poll(fault);
        {
            std::lock_guard lock(yield_mutex_);
            polling_ = false;
            gave_up_ = (std::atomic_ref<int>(stop_).load() & yield_bit) != 0;
        }
        if (gave_up_) {
            // Whatever came of it: the next poll connects again.
            disconnect();
            heard_ = {};
            fault.clear();
        }
        return status;
    }

    bool yield_step() override {
        std::lock_guard lock(yield_mutex_);
        if (!polling_) return false;
        std::atomic_ref<int>(stop_).fetch_or(yield_bit);
        cutter_.cut();
        return true;
    }
    bool gave_up() const override { return gave_up_; }

    void add_details(Report& report) const override { heard_.put_in(report); }

    // Sent once the printer accepts the Print-Job request; failed when it
    // refuses it or the request never left whole; unknown when it went out
    // and no answer came back, since the printer may print it all the same
    // (it is never sent again).
    Delivery send(std::span<const std::uint8_t> bytes, Link&, std::string& error) override {
        const LoginScope scope(cups_, &login_);
        waiter_.deadline = Clock::now() + request_timeout_;
        http_t* http = connection(error);
        if (!http) return Delivery::failed;
        return send_on(http, bytes, error);
    }

    // Busy while our job is on its way.
    std::uint8_t while_sending(std::uint8_t polled) const override {
        return static_cast<std::uint8_t>(polled & ~st_not_busy);
    }

    void interrupt() override {
        std::atomic_ref<int>(stop_).fetch_or(cancel_bit);
        cutter_.cut();
    }

private:
    std::uint8_t poll(std::string& fault) {
        // What a poll that gets no answer leaves: nothing heard.
        heard_ = {};
        const LoginScope scope(cups_, &login_);
        waiter_.deadline = Clock::now() + request_timeout_;
        http_t* http = connection(fault);
        if (!http) return st_timeout;
        const Answer a = ask_printer(cups_, http, target_, waiter_);
        if (login_refused(a.status))
            if (std::string why = login_failure(login_, target_.description); !why.empty()) {
                fault = std::move(why);
                disconnect();
                return st_io_error;
            }
        if (!a.answered) {
            fault = "no answer from " + target_.description + ": " + a.error;
            disconnect();
            return st_timeout;
        }
        if (!a.error.empty()) {
            fault = target_.description + " answered with an error: " + a.error;
            return st_io_error;
        }
        heard_ = a.heard;
        return ipp_bios_status(a.state);
    }

    Delivery send_on(http_t* http, std::span<const std::uint8_t> bytes, std::string& error) {
        ipp_t* request = cups_.ippNewRequest(IPP_OP_PRINT_JOB);
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                           target_.printer_uri.c_str());
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                           nullptr, cups_.cupsUser());
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                           "vardelux test line");
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                           "text/plain");
        // The length is that of the whole body: the request and the document.
        http_status_t sent = cups_.cupsSendRequest(http, request, target_.resource.c_str(),
                                                   cups_.ippLength(request) + bytes.size());
        if (sent == HTTP_STATUS_CONTINUE && !bytes.empty())
            sent = cups_.cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()),
                                              bytes.size());
        if (sent != HTTP_STATUS_CONTINUE) {
            cups_.ippDelete(request);
            error = login_refused(cups_.cupsLastError())
                        ? login_failure(login_, target_.description)
                        : std::string();
            if (error.empty())
                error =
                    "the job did not reach " + target_.description + ": " +
                    (http_answered(cups_.cupsLastError()) ? last_error_text(cups_)
                                                          : no_answer_text(cups_, http, waiter_));
            disconnect();
            return Delivery::failed;
        }
        ipp_t* response = cups_.cupsGetResponse(http, target_.resource.c_str());
        cups_.ippDelete(request);
        if (!response) {
            const ipp_status_t status = cups_.cupsLastError();
            Delivery d = Delivery::failed;
            if (login_refused(status) && !login_failure(login_, target_.description).empty()) {
                error = login_failure(login_, target_.description);
            } else if (http_answered(status)) {
                error = target_.description + " refused the job: " + last_error_text(cups_);
            } else {
                error = target_.description + " did not answer after the job went out (" +
                        no_answer_text(cups_, http, waiter_) + "); the printer may have printed it";
                d = Delivery::unknown;
            }
            disconnect();
            return d;
        }
        const ipp_status_t status = cups_.ippGetStatusCode(response);
        cups_.ippDelete(response);
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
            error = target_.description + " refused the job: " + last_error_text(cups_);
            return Delivery::failed;
        }
        return Delivery::sent;
    }

    http_t* connection(std::string& error) {
        if (!http_) http_ = connect_to(cups_, target_, &stop_, waiter_, error, &cutter_);
        return http_;
    }
    void disconnect() {
        cutter_.forget();
        if (http_) cups_.httpClose(http_);
        http_ = nullptr;
    }

    const CupsLibrary& cups_;
    IppTarget target_;
    http_t* http_ = nullptr;  // kept open between polls; only the worker uses it
    // Connecting and waiting give up while this is non-zero: cancel_bit once
    // the port closes, yield_bit for the poll the pool cut short.
    static constexpr int cancel_bit = 1, yield_bit = 2;
    int stop_ = 0;
    std::mutex yield_mutex_;  // so that yield_step() cuts only a poll
    bool polling_ = false;
    bool gave_up_ = false;  // the worker's
    const std::chrono::milliseconds request_timeout_;
    Waiter waiter_;
    LoginAnswer login_;  // the worker's: libcups calls back on its thread
    ConnectionCutter cutter_{cups_};
    Heard heard_;  // from the latest poll; only the worker uses it
};

// Takes uri apart as libcups will, after what libcups would misread: schemes
// are case-insensitive (libcups knows only lower case), and a login holding
// an unencoded '@', '?', '#' or '/' would be split elsewhere than the user
// meant, putting part of a password in what is shown and sent.
bool target_from_uri(const CupsLibrary* cups, const std::string& given, IppTarget& target,
                     std::string& error) {
    if (user_info_needs_encoding(given)) {
        error = "the user name or password in the printer address " + shown_spec(given) +
                " holds an @, ?, # or / as it is: write them percent-encoded, as %40, %3F, %23 "
                "and %2F.";
        return false;
    }
    const std::string_view scheme = scheme_of(given);
    const std::string uri = lower(scheme) + given.substr(scheme.size());
    if (!cups && !(cups = cups_library(error))) {
        error = "cannot use " + shown_spec(uri) + ": " + error + ".";
        return false;
    }
    char scheme_part[32], userpass[256], host[256], resource[1024];
    int port = 0;
    const http_uri_status_t parsed = cups->httpSeparateURI(
        HTTP_URI_CODING_ALL, uri.c_str(), scheme_part, sizeof scheme_part, userpass,
        sizeof userpass, host, sizeof host, &port, resource, sizeof resource);
    if (parsed != HTTP_URI_STATUS_OK) {
        error = "cannot use the printer address " + shown_spec(uri) + ": " +
                cups->httpURIStatusString(parsed) +
                " (expected ipp://HOST[:PORT]/PATH, for example ipp://printer.local/ipp/print).";
        return false;
    }
    const std::string_view s = scheme_part;
    const std::string shown = without_credentials(uri);
    if (s != "ipp" && s != "ipps") {
        error = "cannot use the printer address " + shown + ": only ipp:// and ipps:// are known.";
        return false;
    }
    if (host[0] == '\0') {
        error = "cannot use the printer address " + shown + ": it names no host.";
        return false;
    }
    target.host = host;
    target.port = port;
    target.resource = resource;
    target.printer_uri = shown;
    target.encrypted = s == "ipps";
    target.description = shown;
    target.login = uri_login(uri);
    return true;
}

// libcups for a SPEC: null, with the sentence for the SPEC in error, when it
// cannot be loaded.
const CupsLibrary* cups_for(const std::string& spec, std::string& error) {
    std::string why;
    const CupsLibrary* cups = cups_library(why);
    if (!cups) error = "cannot use " + shown_spec(spec) + ": " + why + ".";
    return cups;
}

}  // namespace

std::string without_credentials(std::string_view spec) {
    const std::size_t at = user_info_end(spec);
    if (at == std::string_view::npos) return std::string(spec);
    return std::string(spec.substr(0, scheme_of(spec).size() + 3)) +
           std::string(spec.substr(at + 1));
}

std::string shown_spec(std::string_view spec) {
    const std::string_view scheme = scheme_of(spec);
    const std::string kind = lower(scheme);
    // Paths and queue names carry no login: an '@' there is theirs.
    if (scheme.empty() || kind == "sim" || kind == "file" || kind == "cups" ||
        spec.find('@') == std::string_view::npos)
        return std::string(spec);
    const bool slashes = spec.substr(scheme.size() + 1, 2) == "//";
    if (slashes && kind == "snmp") return without_credentials(spec);
    if (slashes) {
        const std::size_t authority = scheme.size() + 3;
        const std::size_t slash = std::min(spec.find('/', authority), spec.size());
        // Every '@' before the first '/': stripping to the last one takes
        // the whole login.
        if (spec.find('@', slash) == std::string_view::npos) return without_credentials(spec);
    }
    return std::string(scheme) + (slashes ? "://…" : ":…");
}

bool user_info_needs_encoding(std::string_view uri) {
    const std::string_view scheme = scheme_of(uri);
    if (scheme.empty() || uri.substr(scheme.size() + 1, 2) != "//") return false;
    const std::size_t authority = scheme.size() + 3;
    if (const std::size_t at = user_info_end(uri); at != std::string_view::npos)
        return uri.substr(authority, at - authority).find_first_of("@?#") != std::string_view::npos;
    // No '@' before the first '/': one in the first path segment most
    // likely ends a password holding '/' (ipp://ops:pa/ss@host/...).
    const std::size_t slash = uri.find('/', authority);
    if (slash == std::string_view::npos) return false;
    const std::size_t segment_end = std::min(uri.find_first_of("/?#", slash + 1), uri.size());
    return uri.substr(slash, segment_end - slash).find('@') != std::string_view::npos;
}

UriLogin uri_login(std::string_view uri) {
    UriLogin login;
    const std::size_t at = user_info_end(uri);
    if (at == std::string_view::npos) return login;
    const std::size_t authority = scheme_of(uri).size() + 3;
    const std::string_view info = uri.substr(authority, at - authority);
    const std::size_t colon = info.find(':');
    login.user = percent_decoded(info.substr(0, colon));
    if (colon != std::string_view::npos) {
        login.has_password = true;
        login.password = percent_decoded(info.substr(colon + 1));
    }
    return login;
}

bool loopback_address(const sockaddr* address) {
    if (!address) return false;
    switch (address->sa_family) {
    case AF_LOCAL: return true;
    case AF_INET:
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    case AF_INET6: {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    default: return false;
    }
}

std::uint8_t ipp_bios_status(const IppPrinterState& state) {
    std::uint8_t s = st_ready;
    if (state.printer_state == IPP_PSTATE_PROCESSING) s &= static_cast<std::uint8_t>(~st_not_busy);
    if (state.printer_state == IPP_PSTATE_STOPPED || !state.accepting_jobs)
        s &= static_cast<std::uint8_t>(~st_selected);
    for (const std::string& reason : state.reasons) {
        const std::string_view keyword = without_severity(reason);
        const auto rule = std::find_if(std::begin(reason_rules), std::end(reason_rules),
                                       [&](const ReasonRule& r) { return r.keyword == keyword; });
        if (rule == std::end(reason_rules)) {
            if (ends_with(reason, "-error")) s |= st_io_error;
            continue;
        }
        switch (rule->effect) {
        case Effect::paper_out: s |= st_paper_out; break;
        case Effect::not_selected: s &= static_cast<std::uint8_t>(~st_selected); break;
        case Effect::timeout: s |= st_timeout; break;
        case Effect::io_error: s |= st_io_error; break;
        }
    }
    return s;
}

bool ipp_target_from_uri(const std::string& uri, IppTarget& target, std::string& error) {
    return target_from_uri(nullptr, uri, target, error);
}

bool valid_cups_queue_name(std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '"' || c == '\'' || c == '?' ||
            c == '#')
            return false;
    }
    return true;
}

std::shared_ptr<PrinterPort> make_ipp_printer(const std::string& uri, std::string& error,
                                              const IppTimes& times) {
    IppTarget target;
    if (!target_from_uri(nullptr, uri, target, error)) return nullptr;
    const CupsLibrary* cups = cups_for(uri, error);  // loaded by now
    if (!cups) return nullptr;
    auto printer = std::make_shared<WorkerPort>(
        std::make_unique<IppDriver>(*cups, std::move(target), times.request_timeout),
        times.poll_interval.count() > 0 ? times.poll_interval : network_poll_interval());
    printer->start();
    return printer;
}

// The queue must exist on the local server; a server that does not answer
// is not an error here (the port then shows the time-out bit, as for any
// printer that cannot be reached).
std::shared_ptr<PrinterPort> make_cups_printer(const std::string& queue, std::string& error) {
    if (!valid_cups_queue_name(queue)) {
        error = "'" + queue + "' is not a CUPS queue name (no spaces, /, \\, quotes, ? or #).";
        return nullptr;
    }
    const CupsLibrary* library = cups_for("cups:" + queue, error);
    if (!library) return nullptr;
    const CupsLibrary& cups = *library;
    const LoginScope no_login(cups, nullptr);
    const std::string server = cups.cupsServer();  // a host name or a local socket path
    const int port = cups.ippPort();
    std::vector<IppTarget> candidates;
    for (const char* kind : {"printers", "classes"}) {
        char uri[1024];
        const std::string path = std::string("/") + kind + "/" + queue;
        if (cups.httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                                 port, path.c_str()) != HTTP_URI_STATUS_OK) {
            error = "'" + queue + "' is not a CUPS queue name.";
            return nullptr;
        }
        char scheme[32], userpass[32], host[256], resource[1024];
        int uri_port = 0;
        // The resource as it goes on the wire, with its escapes.
        cups.httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, userpass,
                             sizeof userpass, host, sizeof host, &uri_port, resource,
                             sizeof resource);
        IppTarget t;
        t.host = server;
        t.port = port;
        t.resource = resource;
        t.printer_uri = uri;
        t.encrypted = cups.cupsEncryption() == HTTP_ENCRYPTION_ALWAYS;
        t.description = "cups:" + queue;
        candidates.push_back(std::move(t));
    }
    // One deadline for the whole lookup, so that --status and --check keep
    // theirs against a server that takes the connection and says nothing;
    // once a lookup has run out, those begun soon after ask no more, so that
    // many queues cost one lookup's time however few threads look them up.
    const Clock::time_point begun = Clock::now();
    Waiter waiter{begun + queue_lookup_time, {}, queue_lookup_time};
    static std::atomic<Clock::rep> silent_until{
        Clock::time_point::min().time_since_epoch().count()};
    http_t* http = nullptr;
    if (begun.time_since_epoch().count() >= silent_until.load()) {
        std::string unreachable;
        http = connect_to(cups, candidates.front(), nullptr, waiter, unreachable);
    }
    std::optional<IppTarget> chosen;
    if (!http) chosen = candidates.front();
    for (const IppTarget& t : candidates) {
        if (chosen) break;
        const Answer a = ask_printer(cups, http, t, waiter);
        if (!a.answered || a.status != IPP_STATUS_ERROR_NOT_FOUND) chosen = t;
    }
    if (http) cups.httpClose(http);
    if (Clock::now() >= waiter.deadline)
        silent_until.store((Clock::now() + queue_lookup_time).time_since_epoch().count());
    if (!chosen) {
        error = "the CUPS server " + server + " has no queue named '" + queue + "'.";
        return nullptr;
    }
    auto printer = std::make_shared<WorkerPort>(
        std::make_unique<IppDriver>(cups, std::move(*chosen), IppTimes{}.request_timeout),
        network_poll_interval());
    printer->start();
    return printer;
}

}  // namespace host::printers
