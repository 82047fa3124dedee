// SPDX-License-Identifier: MIT
// snmp_client.cpp - SNMP v1/v2c requests through Net-SNMP's single-session
// API, and the poll of a printer's Host Resources values.
//
// Net-SNMP is loaded when the first SNMP printer is configured, not linked,
// so that a run without one does not carry it (and OpenSSL) in memory. Its
// headers still give the types, constants and, through decltype, the
// functions' types.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

#include "host/printers/snmp_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "host/common/shared_library.h"
#include "host/common/status_byte.h"
#include "host/printers/printers.h"

// The Net-SNMP functions this file calls, each once by name; init_snmp
// first, so that a library missing them all is named by it.
#define VARDELUX_SNMP_FUNCTIONS(X) \
    X(init_snmp)                   \
    X(get_default_authtype)        \
    X(get_default_privtype)        \
    X(netsnmp_config)              \
    X(netsnmp_ds_get_int)          \
    X(netsnmp_ds_get_string)       \
    X(netsnmp_ds_set_boolean)      \
    X(netsnmp_ds_set_int)          \
    X(netsnmp_ds_set_string)       \
    X(netsnmp_register_loghandler) \
    X(netsnmp_set_mib_directory)   \
    X(sc_get_auth_name)            \
    X(sc_get_authtype)             \
    X(sc_get_priv_alg_bytype)      \
    X(sc_get_privtype)             \
    X(snmp_add_null_var)           \
    X(snmp_errstring)              \
    X(snmp_error)                  \
    X(snmp_free_pdu)               \
    X(snmp_get_statistic)          \
    X(snmp_pdu_create)             \
    X(snmp_sess_close)             \
    X(snmp_sess_error)             \
    X(snmp_sess_init)              \
    X(snmp_sess_open)              \
    X(snmp_sess_async_send)        \
    X(snmp_sess_select_info2)      \
    X(snmp_sess_read2)             \
    X(snmp_sess_timeout)           \
    X(snmp_sess_transport)         \
    X(snmp_clone_pdu)              \
    X(snmpv3_get_report_type)      \
    X(netsnmp_large_fd_set_init)   \
    X(netsnmp_large_fd_set_cleanup)

namespace host::printers {

struct NetSnmpLibrary {
#define VARDELUX_SNMP_POINTER(name) decltype(&::name) name = nullptr;
    VARDELUX_SNMP_FUNCTIONS(VARDELUX_SNMP_POINTER)
#undef VARDELUX_SNMP_POINTER
};

namespace {

// Set up once, before any session: Net-SNMP keeps these settings in globals.
void initialise(const NetSnmpLibrary& snmp) {
    // With no handler of its own, Net-SNMP logs to stderr, which is the
    // screen; this one drops every message.
    snmp.netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    // No persistent state read or saved. DONT_PERSIST_STATE would also skip
    // snmp.conf, where defCommunity lives, so it stays off; instead the
    // persistent directory points where nothing can be made, since the TLS
    // transport's set-up creates a folder there regardless.
    snmp.netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    snmp.netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    snmp.netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                               "/dev/null/vardelux");
    // OIDs are numeric here: no MIB file is read.
    snmp.netsnmp_set_mib_directory("");
    // init_snmp sets LC_CTYPE from the environment; the program chose its
    // own before.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = ctype ? ctype : "";
    snmp.init_snmp("vardelux");
    ctype = std::setlocale(LC_CTYPE, nullptr);
    if (!before.empty() && (!ctype || before != ctype)) std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace

const NetSnmpLibrary* load_net_snmp_library(const char* soname, std::string& error) {
    SharedLibrary shared;
    std::string why;
    if (!shared.open(soname, why)) {
        error = std::string("the SNMP printers need the Net-SNMP library ") + soname +
                " (Debian package libsnmp40), which cannot be loaded (" + why + ")";
        return nullptr;
    }
    auto library = std::make_unique<NetSnmpLibrary>();
#define VARDELUX_SNMP_BIND(name) shared.bind(library->name, #name);
    VARDELUX_SNMP_FUNCTIONS(VARDELUX_SNMP_BIND)
#undef VARDELUX_SNMP_BIND
    if (const char* missing = shared.missing()) {
        shared.close();
        error = std::string("the library ") + soname + " has no " + missing +
                ", so it is not the Net-SNMP library the SNMP printers need";
        return nullptr;
    }
    initialise(*library);
    // Kept loaded for good: the printers' workers call into it until the end.
    return library.release();
}

const NetSnmpLibrary* net_snmp_library(std::string& error) {
    struct Loaded {
        const NetSnmpLibrary* library;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l{};
        l.library = load_net_snmp_library("libnetsnmp.so.40", l.error);
        return l;
    }();
    if (!loaded.library) error = loaded.error;
    return loaded.library;
}

std::string default_snmp_community(const NetSnmpLibrary& library) {
    const char* configured =
        library.netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_COMMUNITY);
    return configured && *configured ? configured : "public";
}

// ---------------------------------------------------------------- sessions

namespace {

// An octet string is kept whole up to this; the printer's objects are a
// few octets, and longer values are only ever looked at from the front.
constexpr std::size_t max_octets = 1024;
// Rows asked for per GETBULK: a printer's hrDeviceTable is a few rows.
constexpr long bulk_repetitions = 16;
// Bindings asked for in one GETBULK of several columns: an answer of about
// this many rows fits a datagram.
constexpr long max_bulk_bindings = 48;

std::optional<Oid> oid_of(const oid* arcs, std::size_t count) {
    if (!arcs) return std::nullopt;
    Oid out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (arcs[i] > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        out.push_back(static_cast<std::uint32_t>(arcs[i]));
    }
    return out;
}

SnmpValue value_of(const netsnmp_variable_list& v) {
    SnmpValue out;
    switch (v.type) {
    case ASN_INTEGER:
        if (v.val.integer && v.val_len >= sizeof(long)) {
            out.type = SnmpValue::Type::integer;
            out.integer = *v.val.integer;
        }
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        if (v.val.integer && v.val_len >= sizeof(u_long)) {
            out.type = SnmpValue::Type::counter;
            out.integer = static_cast<std::int64_t>(
                *reinterpret_cast<const u_long*>(v.val.integer) & 0xFFFFFFFFu);
        }
        break;
    case ASN_COUNTER64:
        if (v.val.counter64 && v.val_len >= sizeof(counter64)) {
            const std::uint64_t value =
                (static_cast<std::uint64_t>(v.val.counter64->high & 0xFFFFFFFFu) << 32) |
                (v.val.counter64->low & 0xFFFFFFFFu);
            out.type = SnmpValue::Type::counter;
            out.integer = static_cast<std::int64_t>(
                std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
        }
        break;
    case ASN_OCTET_STR:
        if (v.val.string || v.val_len == 0) {
            out.type = SnmpValue::Type::octets;
            if (v.val.string)
                out.octets.assign(reinterpret_cast<const char*>(v.val.string),
                                  std::min(v.val_len, max_octets));
        }
        break;
    case ASN_OBJECT_ID:
        if (auto arcs = oid_of(v.val.objid, v.val_len / sizeof(oid))) {
            out.type = SnmpValue::Type::object_id;
            out.object_id = std::move(*arcs);
        }
        break;
    case SNMP_NOSUCHOBJECT: out.type = SnmpValue::Type::no_such_object; break;
    case SNMP_NOSUCHINSTANCE: out.type = SnmpValue::Type::no_such_instance; break;
    case SNMP_ENDOFMIBVIEW: out.type = SnmpValue::Type::end_of_view; break;
    default: break;
    }
    return out;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    char text[32];
    if (ms.count() % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms.count() / 1000));
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

bool starts_with(const Oid& name, const Oid& prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

}  // namespace

struct SnmpSession::Awaited {
    const NetSnmpLibrary* lib = nullptr;
    int reqid = 0;
    bool waiting = false;
    int status = STAT_SUCCESS;
    netsnmp_pdu* response = nullptr;  // a copy, for exchange() to free
};

SnmpSession::SnmpSession(const NetSnmpLibrary& library, void* handle, int wake_fd,
                         SnmpVersion version, std::chrono::milliseconds limit)
    : lib_(library),
      handle_(handle),
      wake_fd_(wake_fd),
      version_(version),
      limit_(limit),
      awaited_(std::make_unique<Awaited>()) {
    awaited_->lib = &library;
}

SnmpSession::~SnmpSession() {
    lib_.snmp_sess_close(handle_);
    if (awaited_->response) lib_.snmp_free_pdu(awaited_->response);
    ::close(wake_fd_);
}

void SnmpSession::cut() {
    cut_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

namespace {

// Opening a session reads the host's own file (hosts/HOST.conf), whose
// settings Net-SNMP keeps in its globals, where they would hold for every
// session opened after it. Each open therefore runs alone, between a copy of
// the defaults a file may set and their return.
std::mutex opening;

class SavedDefaults {
public:
    explicit SavedDefaults(const NetSnmpLibrary& snmp) : snmp_(snmp) {
        for (std::size_t i = 0; i < std::size(string_slots); ++i) {
            const char* value = snmp.netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, string_slots[i]);
            if (value) strings_[i] = value;
        }
        for (std::size_t i = 0; i < std::size(int_slots); ++i)
            ints_[i] = snmp.netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, int_slots[i]);
        auth_ = auth_name();
        priv_ = priv_name();
    }
    ~SavedDefaults() {
        for (std::size_t i = 0; i < std::size(string_slots); ++i) {
            snmp_.netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, string_slots[i],
                                        strings_[i] ? strings_[i]->c_str() : nullptr);
            // The passphrases among them leave no copy here.
            if (strings_[i]) std::fill(strings_[i]->begin(), strings_[i]->end(), '\0');
        }
        for (std::size_t i = 0; i < std::size(int_slots); ++i)
            snmp_.netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, int_slots[i], ints_[i]);
        // The protocols are not in the store; the configuration line puts
        // them back.
        if (auth_ && auth_name() != auth_) configure("defAuthType " + *auth_);
        if (priv_ && priv_name() != priv_) configure("defPrivType " + *priv_);
    }
    SavedDefaults(const SavedDefaults&) = delete;
    SavedDefaults& operator=(const SavedDefaults&) = delete;

private:
    static constexpr int string_slots[] = {
        NETSNMP_DS_LIB_SECNAME,          NETSNMP_DS_LIB_CONTEXT,
        NETSNMP_DS_LIB_PASSPHRASE,       NETSNMP_DS_LIB_AUTHPASSPHRASE,
        NETSNMP_DS_LIB_PRIVPASSPHRASE,   NETSNMP_DS_LIB_COMMUNITY,
        NETSNMP_DS_LIB_SECMODEL,         NETSNMP_DS_LIB_AUTHMASTERKEY,
        NETSNMP_DS_LIB_PRIVMASTERKEY,    NETSNMP_DS_LIB_AUTHLOCALIZEDKEY,
        NETSNMP_DS_LIB_PRIVLOCALIZEDKEY,
    };
    static constexpr int int_slots[] = {NETSNMP_DS_LIB_SECLEVEL, NETSNMP_DS_LIB_SNMPVERSION};

    std::optional<std::string> auth_name() const {
        std::size_t length = 0;
        const oid* protocol = snmp_.get_default_authtype(&length);
        if (!protocol) return std::nullopt;
        const char* name =
            snmp_.sc_get_auth_name(snmp_.sc_get_authtype(protocol, static_cast<u_int>(length)));
        return name ? std::optional<std::string>(name) : std::nullopt;
    }
    std::optional<std::string> priv_name() const {
        std::size_t length = 0;
        const oid* protocol = snmp_.get_default_privtype(&length);
        if (!protocol) return std::nullopt;
        const int type = snmp_.sc_get_privtype(protocol, static_cast<u_int>(length));
        if (type < 0) return std::nullopt;
        const netsnmp_priv_alg_info* info = snmp_.sc_get_priv_alg_bytype(static_cast<u_int>(type));
        return info && info->name ? std::optional<std::string>(info->name) : std::nullopt;
    }
    void configure(std::string line) const { snmp_.netsnmp_config(line.data()); }

    const NetSnmpLibrary& snmp_;
    std::optional<std::string> strings_[std::size(string_slots)];
    int ints_[std::size(int_slots)] = {};
    std::optional<std::string> auth_, priv_;
};

}  // namespace

namespace {

// The answer callback: takes an answer as Net-SNMP's own synchronous call
// does (a RESPONSE copied; a REPORT, SNMPv3's way of refusing, an error
// the session names, except the one that the clocks were out of step,
// after which the library asks again), so that a request waited for here
// ends as one sent by that call would.
int take_answer(int op, netsnmp_session* session, int reqid, netsnmp_pdu* pdu, void* magic) {
    auto& a = *static_cast<SnmpSession::Awaited*>(magic);
    if (!a.waiting) return 1;  // a request given up
    if (reqid != a.reqid && pdu && pdu->command != SNMP_MSG_REPORT) return 0;
    if (op == NETSNMP_CALLBACK_OP_RESEND) return 1;  // its next try went out
    a.waiting = false;
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu) {
        if (pdu->command == SNMP_MSG_REPORT) {
            const int type = a.lib->snmpv3_get_report_type(pdu);
            if (type == SNMPERR_NOT_IN_TIME_WINDOW) a.waiting = true;
            a.status = STAT_ERROR;
            session->s_snmp_errno = type;
        } else if (pdu->command == SNMP_MSG_RESPONSE) {
            a.response = a.lib->snmp_clone_pdu(pdu);
            a.status = STAT_SUCCESS;
            session->s_snmp_errno = SNMPERR_SUCCESS;
        } else {
            a.status = STAT_ERROR;
            session->s_snmp_errno = SNMPERR_PROTOCOL;
        }
    } else if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        a.status = STAT_TIMEOUT;
        session->s_snmp_errno = SNMPERR_TIMEOUT;
    } else if (op == NETSNMP_CALLBACK_OP_SEC_ERROR) {
        if (a.status == STAT_SUCCESS) {
            a.status = STAT_ERROR;
            session->s_snmp_errno = SNMPERR_GENERR;
        }
    } else {
        a.status = STAT_ERROR;
        session->s_snmp_errno = SNMPERR_ABORT;
    }
    return 1;
}

}  // namespace

// Net-SNMP's synchronous call cannot be interrupted, so that a poll of a
// dead agent would hold its pool thread for every try's time-out: the same
// wait is made here, on the session's socket and the cut's eventfd.
bool SnmpSession::wait_for_answer() {
    Awaited& a = *awaited_;
    netsnmp_large_fd_set fds;
    lib_.netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
    bool cut = false;
    while (a.waiting) {
        if (cut_.load()) {
            // Given up: a callback for it (the session's close may make
            // one) is taken as handled and changes nothing.
            a.waiting = false;
            cut = true;
            break;
        }
        int count = 0;
        int block = 1;
        timeval left{};
        NETSNMP_LARGE_FD_ZERO(&fds);
        lib_.snmp_sess_select_info2(handle_, &count, &fds, &left, &block);
        const netsnmp_transport* transport = lib_.snmp_sess_transport(handle_);
        pollfd p[2] = {{transport ? transport->sock : -1, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Rounded up: woken before the time-out, the library has nothing to do.
        const int ms =
            block ? -1
                  : static_cast<int>(std::min<long long>(
                        static_cast<long long>(left.tv_sec) * 1000 + (left.tv_usec + 999) / 1000,
                        std::numeric_limits<int>::max()));
        const int ready = ::poll(p, 2, ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            a.waiting = false;
            a.status = STAT_ERROR;
            break;
        }
        if (p[1].revents != 0) continue;  // cut: seen above
        if (ready > 0)
            lib_.snmp_sess_read2(handle_, &fds);
        else
            lib_.snmp_sess_timeout(handle_);
    }
    lib_.netsnmp_large_fd_set_cleanup(&fds);
    return !cut;
}

std::unique_ptr<SnmpSession> SnmpSession::open(const NetSnmpLibrary& library,
                                               const SnmpTarget& target,
                                               std::chrono::milliseconds timeout, int retries,
                                               std::string& error) {
    timeout = std::max(timeout, std::chrono::milliseconds(1));
    retries = std::clamp(retries, 0, 10);
    netsnmp_session settings;
    library.snmp_sess_init(&settings);
    std::string peer = target.peername();
    settings.peername = peer.data();
    settings.timeout =
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    settings.retries = retries;
    std::string community, user;
    if (target.version == SnmpVersion::v3) {
        // Level, protocols, passphrases and context are left unset, so that
        // the session takes them from the configuration, the host's file
        // included, as Net-SNMP's tools do.
        settings.version = SNMP_VERSION_3;
        if (target.user) {
            user = *target.user;
            settings.securityName = user.data();
            settings.securityNameLen = user.size();
        }
    } else {
        settings.version = target.version == SnmpVersion::v1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        community = target.community.value_or(default_snmp_community(library));
        settings.community = reinterpret_cast<u_char*>(community.data());
        settings.community_len = community.size();
    }
    void* handle = nullptr;
    {
        const std::lock_guard lock(opening);
        const SavedDefaults saved(library);
        // Copies what it keeps, the community and user included.
        handle = library.snmp_sess_open(&settings);
    }
    std::fill(community.begin(), community.end(), '\0');
    std::fill(user.begin(), user.end(), '\0');
    if (!handle) {
        int library_error = 0, system_error = 0;
        char* text = nullptr;
        settings.community = nullptr;
        settings.community_len = 0;
        settings.securityName = nullptr;
        settings.securityNameLen = 0;
        library.snmp_error(&settings, &library_error, &system_error, &text);
        error = "cannot open an SNMP session with " + target.display() + ": " +
                (text && *text ? text : "no reason given");
        std::free(text);
        return nullptr;
    }
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        error = "cannot open an SNMP session with " + target.display() + ": " + errno_text(errno);
        library.snmp_sess_close(handle);
        return nullptr;
    }
    return std::unique_ptr<SnmpSession>(
        new SnmpSession(library, handle, wake_fd, target.version, timeout * (retries + 1)));
}

std::chrono::milliseconds SnmpSession::request_limit() const { return limit_; }

SnmpResult SnmpSession::exchange(int pdu_type, const std::vector<Oid>& oids, int repetitions,
                                 long& error_status, long& error_index) {
    SnmpResult result;
    error_status = SNMP_ERR_NOERROR;
    error_index = 0;
    netsnmp_pdu* request = lib_.snmp_pdu_create(pdu_type);
    if (!request) {
        result.error = "cannot make an SNMP request (out of memory)";
        return result;
    }
    if (pdu_type == SNMP_MSG_GETBULK) {
        request->non_repeaters = 0;
        request->max_repetitions = repetitions;
    }
    for (const Oid& o : oids) {
        const std::vector<oid> arcs(o.begin(), o.end());
        lib_.snmp_add_null_var(request, arcs.data(), arcs.size());
    }
    netsnmp_pdu* response = nullptr;
    // Net-SNMP drops an SNMPv3 answer that fails authentication or
    // decryption, so that a wrong passphrase looks like no answer; only its
    // counters tell.
    const auto refused_answers = [&] {
        return lib_.snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS) +
               lib_.snmp_get_statistic(STAT_USMSTATSDECRYPTIONERRORS);
    };
    const bool v3 = version_ == SnmpVersion::v3;
    const auto refused_before = v3 ? refused_answers() : 0;
    Awaited& a = *awaited_;
    a.waiting = false;
    a.status = STAT_SUCCESS;
    a.reqid = 0;
    if (cut_.load()) {
        lib_.snmp_free_pdu(request);
        result.error = "the poll was given up";
        return result;
    }
    a.waiting = true;
    // Frees the request once sent.
    a.reqid = lib_.snmp_sess_async_send(handle_, request, take_answer, &a);
    if (a.reqid == 0) {
        lib_.snmp_free_pdu(request);
        a.waiting = false;
        a.status = STAT_ERROR;
    }
    if (!wait_for_answer()) {
        result.error = "the poll was given up";
        return result;
    }
    const int status = a.status;
    response = std::exchange(a.response, nullptr);
    if (status == STAT_TIMEOUT) {
        result.outcome = SnmpResult::Outcome::no_answer;
        if (!v3)
            result.error = "no answer within " + seconds_text(limit_) +
                           " (an agent does not answer a community it does not know)";
        else if (refused_answers() != refused_before)
            result.error = "no answer within " + seconds_text(limit_) +
                           " that passed authentication (do the passphrases in the Net-SNMP "
                           "configuration match the printer's?)";
        else
            result.error = "no answer within " + seconds_text(limit_);
    } else if (status != STAT_SUCCESS || !response) {
        int library_error = 0, system_error = 0;
        char* text = nullptr;
        lib_.snmp_sess_error(handle_, &library_error, &system_error, &text);
        result.error =
            std::string("the SNMP request failed: ") + (text && *text ? text : "no reason given");
        if (v3)
            result.error +=
                " (SNMPv3 takes its user, security level and passphrases from Net-SNMP's "
                "configuration: snmp.conf, or hosts/HOST.conf for one printer)";
        std::free(text);
    } else if (response->errstat != SNMP_ERR_NOERROR) {
        error_status = response->errstat;
        error_index = response->errindex;
        result.error = std::string("the agent refused the request: ") +
                       lib_.snmp_errstring(static_cast<int>(response->errstat));
    } else {
        result.outcome = SnmpResult::Outcome::answered;
        for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
            auto name = oid_of(v->name, v->name_length);
            result.values.push_back({name ? std::move(*name) : Oid{}, value_of(*v)});
        }
    }
    if (response) lib_.snmp_free_pdu(response);
    return result;
}

SnmpResult SnmpSession::get(const std::vector<Oid>& oids) {
    SnmpResult out;
    out.outcome = SnmpResult::Outcome::answered;
    for (const Oid& o : oids) out.values.push_back({o, {}});
    // SNMPv1 refuses a whole GET over one missing object and names it: ask
    // again without it, at most once per object.
    std::vector<std::size_t> asked(oids.size());
    for (std::size_t i = 0; i < asked.size(); ++i) asked[i] = i;
    while (!asked.empty()) {
        std::vector<Oid> request;
        for (std::size_t i : asked) request.push_back(oids[i]);
        long status = 0, index = 0;
        SnmpResult r = exchange(SNMP_MSG_GET, request, 0, status, index);
        if (status == SNMP_ERR_NOSUCHNAME && index >= 1 &&
            index <= static_cast<long>(asked.size())) {
            const std::size_t missing = asked[static_cast<std::size_t>(index - 1)];
            out.values[missing].value.type = SnmpValue::Type::no_such_object;
            asked.erase(asked.begin() + (index - 1));
            continue;
        }
        if (r.outcome != SnmpResult::Outcome::answered) return r;
        if (r.values.size() != asked.size()) {
            r.outcome = SnmpResult::Outcome::failed;
            r.error = "the agent answered " + std::to_string(r.values.size()) + " of " +
                      std::to_string(asked.size()) + " values";
            r.values.clear();
            return r;
        }
        for (std::size_t k = 0; k < asked.size(); ++k) {
            // An answer under another name is no answer for this object.
            if (r.values[k].name == oids[asked[k]])
                out.values[asked[k]].value = std::move(r.values[k].value);
        }
        break;
    }
    return out;
}

SnmpResult SnmpSession::walk(const Oid& root, std::size_t max_rows,
                             std::chrono::steady_clock::time_point deadline) {
    SnmpResult out;
    out.outcome = SnmpResult::Outcome::answered;
    const bool v1 = version_ == SnmpVersion::v1;
    Oid after = root;
    while (out.values.size() < max_rows && std::chrono::steady_clock::now() < deadline) {
        const long left = static_cast<long>(max_rows - out.values.size());
        long status = 0, index = 0;
        SnmpResult r =
            v1 ? exchange(SNMP_MSG_GETNEXT, {after}, 0, status, index)
               : exchange(SNMP_MSG_GETBULK, {after},
                          static_cast<int>(std::min(left, bulk_repetitions)), status, index);
        // SNMPv1's end of the agent's objects.
        if (v1 && status == SNMP_ERR_NOSUCHNAME) break;
        if (r.outcome != SnmpResult::Outcome::answered) return r;
        if (r.values.empty()) break;
        for (VarBind& vb : r.values) {
            const auto type = vb.value.type;
            if (type == SnmpValue::Type::end_of_view || type == SnmpValue::Type::no_such_object ||
                type == SnmpValue::Type::no_such_instance || !starts_with(vb.name, root) ||
                !std::lexicographical_compare(after.begin(), after.end(), vb.name.begin(),
                                              vb.name.end()))
                return out;
            after = vb.name;
            out.values.push_back(std::move(vb));
            if (out.values.size() == max_rows) return out;
        }
    }
    return out;
}

SnmpResult SnmpSession::walk_columns(std::span<const Oid> roots, std::size_t max_rows,
                                     std::chrono::steady_clock::time_point deadline) {
    struct Column {
        const Oid* root;
        Oid after;
        std::size_t rows = 0;
        bool done = false;
    };
    std::vector<Column> columns;
    for (const Oid& root : roots) columns.push_back({&root, root});
    SnmpResult out;
    out.outcome = SnmpResult::Outcome::answered;
    const bool v1 = version_ == SnmpVersion::v1;
    // Bindings asked for at once; halved when the agent says the answer
    // would not fit in a message.
    long budget = max_bulk_bindings;
    while (true) {
        std::vector<std::size_t> active;
        std::vector<Oid> request;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].done) continue;
            active.push_back(i);
            request.push_back(columns[i].after);
        }
        if (active.empty()) return out;
        if (std::chrono::steady_clock::now() + limit_ > deadline) {
            out.complete = false;
            return out;
        }
        const long each = std::clamp(budget / static_cast<long>(active.size()), 1L,
                                     std::min(bulk_repetitions, static_cast<long>(max_rows)));
        long status = 0, index = 0;
        SnmpResult r =
            v1 ? exchange(SNMP_MSG_GETNEXT, request, 0, status, index)
               : exchange(SNMP_MSG_GETBULK, request, static_cast<int>(each), status, index);
        // SNMPv1 names the first column past the agent's last object.
        if (v1 && status == SNMP_ERR_NOSUCHNAME && index >= 1 &&
            index <= static_cast<long>(active.size())) {
            columns[active[static_cast<std::size_t>(index - 1)]].done = true;
            continue;
        }
        if (!v1 && status == SNMP_ERR_TOOBIG && each * static_cast<long>(active.size()) > 1) {
            budget = std::max(1L, each * static_cast<long>(active.size()) / 2);
            continue;
        }
        if (r.outcome != SnmpResult::Outcome::answered) {
            r.values = std::move(out.values);
            r.complete = false;
            return r;
        }
        // The answer holds the next row of each column asked, then the one
        // after, and so on: binding k belongs to column active[k % n].
        bool moved = false;
        for (std::size_t k = 0; k < r.values.size(); ++k) {
            Column& c = columns[active[k % active.size()]];
            if (c.done) continue;
            VarBind& vb = r.values[k];
            const auto type = vb.value.type;
            if (type == SnmpValue::Type::end_of_view || type == SnmpValue::Type::no_such_object ||
                type == SnmpValue::Type::no_such_instance || !starts_with(vb.name, *c.root) ||
                !std::lexicographical_compare(c.after.begin(), c.after.end(), vb.name.begin(),
                                              vb.name.end())) {
                c.done = true;
                moved = true;
                continue;
            }
            c.after = vb.name;
            out.values.push_back(std::move(vb));
            moved = true;
            if (++c.rows >= max_rows) c.done = true;
        }
        // An agent that answers without moving any column on is at its end.
        if (!moved) return out;
    }
}

// ---------------------------------------------------------------- the poll

SnmpPoll poll_snmp_printer(SnmpSession& session, std::optional<std::uint32_t>& printer_index) {
    const auto unanswered = [](const SnmpResult& r) -> SnmpPoll {
        if (r.outcome == SnmpResult::Outcome::no_answer)
            return {snmp_printer_status(std::nullopt), r.error};
        return {{st_io_error, {}}, r.error};
    };
    bool looked_up = false;
    // A remembered index that has gone (the agent renumbered its devices)
    // gets one fresh look-up.
    for (int round = 0; round < 2; ++round) {
        if (!printer_index) {
            const SnmpResult rows =
                session.walk(hr::device_type, max_device_rows,
                             std::chrono::steady_clock::now() + session.request_limit());
            if (rows.outcome != SnmpResult::Outcome::answered) return unanswered(rows);
            printer_index = first_printer_index(rows.values);
            if (!printer_index)
                return {{st_io_error, {}},
                        "the agent lists no printer among its devices (no hrDevicePrinter row "
                        "in hrDeviceTable)"};
            looked_up = true;
        }
        const std::uint32_t index = *printer_index;
        const SnmpResult answer = session.get({column_row(hr::printer_status, index),
                                               column_row(hr::detected_errors, index),
                                               column_row(hr::device_status, index)});
        if (answer.outcome != SnmpResult::Outcome::answered) return unanswered(answer);
        const SnmpPrinterValues values = printer_values(index, answer.values);
        if (values.printer_status || values.detected_errors || values.device_status)
            return {snmp_printer_status(values), ""};
        printer_index.reset();
        if (looked_up) break;
    }
    return {{st_io_error, {}},
            "the agent has none of its printer's values (hrPrinterStatus, "
            "hrPrinterDetectedErrorState, hrDeviceStatus)"};
}

PrinterMibPoll poll_printer_mib(SnmpSession& session, std::uint32_t device,
                                std::chrono::steady_clock::time_point deadline) {
    PrinterMibPoll poll;
    std::vector<VarBind> rows;
    const auto unread = [&](const SnmpResult& r) {
        return r.outcome == SnmpResult::Outcome::no_answer
                   ? r.error
                   : "the Printer MIB could not be read: " + r.error;
    };
    if (std::chrono::steady_clock::now() + session.request_limit() > deadline) {
        poll.fault = "no time left to read the Printer MIB";
        return poll;
    }
    SnmpResult general = session.get(
        {column_row(hr::device_descr, device), column_row(prt::current_localization, device)});
    if (general.outcome != SnmpResult::Outcome::answered) {
        poll.fault = unread(general);
        return poll;
    }
    rows = std::move(general.values);

    // Every table's rows start with the printer's hrDeviceIndex.
    const Oid* const columns[] = {
        &prt::supply_colorant,    &prt::supply_class,      &prt::supply_type,
        &prt::supply_description, &prt::supply_unit,       &prt::supply_max_capacity,
        &prt::supply_level,       &prt::colorant_value,    &prt::alert_severity,
        &prt::alert_code,         &prt::alert_description, &prt::counter_unit,
        &prt::life_count,         &prt::character_set,
    };
    std::vector<Oid> roots;
    for (const Oid* column : columns) roots.push_back(column_row(*column, device));
    SnmpResult tables = session.walk_columns(roots, max_mib_rows, deadline);
    for (VarBind& vb : tables.values) rows.push_back(std::move(vb));
    if (tables.outcome != SnmpResult::Outcome::answered)
        poll.fault = unread(tables);
    else if (!tables.complete)
        poll.fault = "the Printer MIB's tables did not fit in the time-out";
    poll.report = printer_mib_report(device, rows);
    return poll;
}

}  // namespace host::printers
