// SPDX-License-Identifier: MIT
// snmpsim.h - a real SNMP agent for tests: Debian's snmpsimd (snmpsim) on a
// free loopback UDP port, answering from .snmprec data files the test
// writes. The community picks the file (COMMUNITY.snmprec); a community
// without one gets no answer, as from a real agent. A data file may be
// replaced while the agent runs: the next request reads the new one.
//
// The agent dies with the object, and with the test process should that die
// first. signal(SIGSTOP) freezes it: requests then go unanswered.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ippeveprinter.h"
#include "support/temp_dir.h"

namespace testing_pc {

inline int free_loopback_udp_port() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

// One row of a data file: OID|TAG|VALUE, the tag an ASN.1 type (2 INTEGER,
// 4 OCTET STRING, 4x the same in hex, 6 OBJECT IDENTIFIER).
inline std::string snmprec_row(const std::string& oid, const std::string& tag,
                               const std::string& value) {
    return oid + "|" + tag + "|" + value + "\n";
}

// A Host Resources agent with a network card as device 1 and a printer as
// device index (> 1): hrPrinterStatus, hrPrinterDetectedErrorState (hex
// octets, "" for none) and hrDeviceStatus as given.
inline std::string printer_snmprec(int printer_status, const std::string& error_hex,
                                   int device_status, int index = 2) {
    const std::string i = std::to_string(index);
    return snmprec_row("1.3.6.1.2.1.1.1.0", "4", "Vardelux test printer") +
           snmprec_row("1.3.6.1.2.1.25.3.2.1.2.1", "6", "1.3.6.1.2.1.25.3.1.4") +
           snmprec_row("1.3.6.1.2.1.25.3.2.1.2." + i, "6", "1.3.6.1.2.1.25.3.1.5") +
           snmprec_row("1.3.6.1.2.1.25.3.2.1.5.1", "2", "2") +
           snmprec_row("1.3.6.1.2.1.25.3.2.1.5." + i, "2", std::to_string(device_status)) +
           snmprec_row("1.3.6.1.2.1.25.3.5.1.1." + i, "2", std::to_string(printer_status)) +
           snmprec_row("1.3.6.1.2.1.25.3.5.1.2." + i, "4x", error_hex);
}

// An SNMPv3 user the agent takes besides the communities; the context name
// picks the data file (the file's name without .snmprec).
struct SnmpV3User {
    std::string name;
    std::string auth_protocol;  // snmpsimd's names: MD5, SHA, SHA256, ...
    std::string auth_key;       // a passphrase of at least 8 characters
    std::string priv_protocol;  // DES, AES, ...
    std::string priv_key;
};

class LocalSnmpAgent {
public:
    LocalSnmpAgent() : snmpsimd_(find_program("snmpsimd")) {
        ::mkdir((dir_ / "data").c_str(), 0755);
        ::mkdir((dir_ / "cache").c_str(), 0755);
        write_data(probe_community, snmprec_row("1.3.6.1.2.1.1.1.0", "4", "probe"));
    }
    ~LocalSnmpAgent() {
        agent_.reset();
        if (log_fd_ >= 0) ::close(log_fd_);
    }
    LocalSnmpAgent(const LocalSnmpAgent&) = delete;
    LocalSnmpAgent& operator=(const LocalSnmpAgent&) = delete;

    // Why the agent cannot run here, for GTEST_SKIP; nullopt when it can.
    std::optional<std::string> unavailable() const {
        if (!snmpsimd_) return "snmpsimd is not installed (Debian package snmpsim)";
        return std::nullopt;
    }

    // Writes (or replaces, whole at once) the data file of community.
    // snmpsimd sees a file change by its modification time in whole
    // seconds, so each version of a file gets a second of its own, ahead of
    // the clock if need be.
    void write_data(const std::string& community, const std::string& snmprec) {
        const std::string file = dir_ / ("data/" + community + ".snmprec");
        const std::string part = file + ".part";
        write_file(part, snmprec);
        ::chmod(part.c_str(), 0644);
        std::time_t& stamp = stamps_[community];
        stamp = std::max(std::time(nullptr), stamp + 1);
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ::utimensat(AT_FDCWD, part.c_str(), times, 0);
        std::rename(part.c_str(), file.c_str());
    }

    // Before start(): the agent also serves user under SNMPv3.
    void add_v3_user(SnmpV3User user) { v3_user_ = std::move(user); }

    // Starts the agent; returns once it answers.
    ::testing::AssertionResult start() {
        if (auto why = unavailable()) return ::testing::AssertionFailure() << *why;
        if (log_fd_ < 0)
            log_fd_ =
                ::open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::vector<std::string> identity;
        if (::geteuid() == 0) {
            // snmpsimd will not serve as root; nobody must read the data.
            ::chmod(dir_.path().c_str(), 0755);
            if (const passwd* nobody = ::getpwnam("nobody")) {
                if (::chown((dir_ / "cache").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                    return ::testing::AssertionFailure() << "cannot hand the cache to nobody";
                const group* g = ::getgrgid(nobody->pw_gid);
                identity = {"--process-user=nobody",
                            std::string("--process-group=") + (g ? g->gr_name : "nogroup")};
            }
        }
        // The port is free when picked; should another process take it
        // first, the agent exits and the next one is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = free_loopback_udp_port();
            if (port_ <= 0) return ::testing::AssertionFailure() << "no free loopback port";
            std::vector<std::string> argv{
                *snmpsimd_, "--data-dir=" + (dir_ / "data"), "--cache-dir=" + (dir_ / "cache"),
                "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_),
                "--logging-method=stderr"};
            argv.insert(argv.end(), identity.begin(), identity.end());
            if (v3_user_)
                argv.insert(argv.end(),
                            {"--v3-user=" + v3_user_->name, "--v3-auth-key=" + v3_user_->auth_key,
                             "--v3-auth-proto=" + v3_user_->auth_protocol,
                             "--v3-priv-key=" + v3_user_->priv_key,
                             "--v3-priv-proto=" + v3_user_->priv_protocol});
            agent_.emplace(argv, std::vector<std::string>{}, log_fd_, log_fd_);
            if (wait_until([&] { return answers() || exited(); }, std::chrono::seconds(20)) &&
                !exited())
                return ::testing::AssertionSuccess();
            agent_.reset();
        }
        return ::testing::AssertionFailure() << "snmpsimd does not answer; its log:\n" << log();
    }

    int port() const { return port_; }
    // The SPEC of the printer behind community's data file.
    std::string spec(const std::string& community) const {
        return "snmp://" + community + "@127.0.0.1:" + std::to_string(port_);
    }

    // SIGSTOP freezes it, SIGCONT wakes it.
    void signal(int sig) const {
        if (agent_) agent_->signal(sig);
    }
    void stop() { agent_.reset(); }

    std::string log() const { return read_file(dir_ / "log"); }

private:
    static constexpr const char* probe_community = "vardelux-probe";

    // A GET of sysDescr.0 with the probe's community, as SNMPv2c encodes it;
    // any datagram back means the agent serves.
    // Whether the agent has ended (left for Child to reap).
    bool exited() const {
        siginfo_t info{};
        return agent_ &&
               ::waitid(P_PID, static_cast<id_t>(agent_->pid()), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }

    // (Short lengths only, which is all this needs.)
    static std::string tlv(int tag, const std::string& content) {
        return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
    }
    bool answers() const {
        const std::string zero(1, '\0');
        const std::string sys_descr = "\x2b\x06\x01\x02\x01\x01\x01" + zero;  // 1.3.6.1.2.1.1.1.0
        const std::string bindings = tlv(0x30, tlv(0x30, tlv(0x06, sys_descr) + tlv(0x05, "")));
        const std::string pdu =
            tlv(0xa0, tlv(0x02, "\x2a") + tlv(0x02, zero) + tlv(0x02, zero) + bindings);
        const std::string message = tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, probe_community) + pdu);

        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = false;
        if (::sendto(s, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a),
                     sizeof a) == static_cast<ssize_t>(message.size())) {
            pollfd p{s, POLLIN, 0};
            char reply[512];
            ok = ::poll(&p, 1, 200) > 0 && ::recv(s, reply, sizeof reply, 0) > 0;
        }
        ::close(s);
        return ok;
    }

    TempDir dir_;
    std::optional<std::string> snmpsimd_;
    int log_fd_ = -1;
    int port_ = 0;
    std::optional<Child> agent_;
    std::map<std::string, std::time_t> stamps_;
    std::optional<SnmpV3User> v3_user_;
};

// Rows in any order as a data file, sorted as snmpsim needs them.
inline std::string sorted_snmprec(std::vector<std::pair<std::string, std::string>> rows) {
    const auto arcs = [](const std::string& oid) {
        std::vector<unsigned long> out;
        std::size_t start = 0;
        while (start <= oid.size()) {
            const std::size_t dot = std::min(oid.find('.', start), oid.size());
            out.push_back(std::stoul(oid.substr(start, dot - start)));
            start = dot + 1;
        }
        return out;
    };
    std::sort(rows.begin(), rows.end(),
              [&](const auto& a, const auto& b) { return arcs(a.first) < arcs(b.first); });
    std::string text;
    for (const auto& [oid, rest] : rows) text += oid + "|" + rest + "\n";
    return text;
}

inline std::vector<std::pair<std::string, std::string>> rows_of(const std::string& snmprec) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t start = 0;
    while (start < snmprec.size()) {
        const std::size_t end = snmprec.find('\n', start);
        const std::string line = snmprec.substr(start, end - start);
        const std::size_t bar = line.find('|');
        rows.emplace_back(line.substr(0, bar), line.substr(bar + 1));
        start = end == std::string::npos ? snmprec.size() : end + 1;
    }
    return rows;
}

// A printer (hrDeviceIndex 2, jammed while printing) with the Printer MIB:
// a toner in tenths of grams named in ISO-8859-1, a cyan in percent, a waste
// box that fills; a jam, a low toner and a one-off cover event; a counter in
// meters before one in sheets; and a supply of device 1, which is not the
// printer. extra_supplies adds that many more toners.
inline std::string printer_mib_snmprec(int extra_supplies = 0) {
    auto rows = rows_of(testing_pc::printer_snmprec(4, "0400", 2));
    const auto add = [&](const std::string& oid, const std::string& tag, const std::string& value) {
        rows.emplace_back(oid, tag + "|" + value);
    };
    const auto supply = [&](int device, int index, int colorant, int cls, int type,
                            const std::string& hex, int unit, int max, int level) {
        const std::string row = "." + std::to_string(device) + "." + std::to_string(index);
        const std::string column = "1.3.6.1.2.1.43.11.1.1.";
        add(column + "3" + row, "2", std::to_string(colorant));
        add(column + "4" + row, "2", std::to_string(cls));
        add(column + "5" + row, "2", std::to_string(type));
        add(column + "6" + row, "4x", hex);
        add(column + "7" + row, "2", std::to_string(unit));
        add(column + "8" + row, "2", std::to_string(max));
        add(column + "9" + row, "2", std::to_string(level));
    };
    add("1.3.6.1.2.1.25.3.2.1.3.1", "4", "Network interface");
    add("1.3.6.1.2.1.25.3.2.1.3.2", "4", "Office Laser 4200");
    add("1.3.6.1.2.1.43.5.1.1.2.2", "2", "1");
    add("1.3.6.1.2.1.43.7.1.1.4.2.1", "2", "4");    // ISO-8859-1
    add("1.3.6.1.2.1.43.10.2.1.3.2.1", "2", "17");  // meters
    add("1.3.6.1.2.1.43.10.2.1.3.2.2", "2", "8");   // sheets
    add("1.3.6.1.2.1.43.10.2.1.4.2.1", "65", "900");
    add("1.3.6.1.2.1.43.10.2.1.4.2.2", "65", "48213");
    supply(1, 1, 0, 3, 3, "4f74686572", 19, 100, 3);                    // "Other"
    supply(2, 1, 1, 3, 3, "5363687761727a2054f66e6572", 13, 200, 124);  // "Schwarz T\xF6ner"
    supply(2, 2, 2, 3, 3, "4379616e", 19, 100, 7);                      // "Cyan"
    supply(2, 3, 0, 4, 4, "5761737465", 18, 10, 10);                    // "Waste"
    for (int i = 0; i < extra_supplies; ++i) supply(2, 4 + i, 0, 3, 3, "546f6e6572", 19, 100, 50);
    add("1.3.6.1.2.1.43.12.1.1.4.2.1", "4", "black");
    add("1.3.6.1.2.1.43.12.1.1.4.2.2", "4", "cyan");
    const auto alert = [&](int index, int severity, int code, const std::string& text) {
        const std::string row = ".2." + std::to_string(index);
        add("1.3.6.1.2.1.43.18.1.1.2" + row, "2", std::to_string(severity));
        add("1.3.6.1.2.1.43.18.1.1.7" + row, "2", std::to_string(code));
        add("1.3.6.1.2.1.43.18.1.1.8" + row, "4", text);
    };
    alert(1, 3, 8, "Paper jam in tray 2");
    alert(2, 4, 1104, "Toner low");
    alert(3, 5, 3, "Cover was opened");
    return sorted_snmprec(rows);
}

}  // namespace testing_pc
