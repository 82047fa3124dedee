// SPDX-License-Identifier: MIT
// The SNMP client and the mapping against a real agent (snmpsimd): each
// value a printer can report reaches the status byte and its word, and an
// agent that does not answer gives the time-out bit in time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/printers/snmp_client.h"
#include "support/silent_listener.h"
#include "support/snmpsim.h"

namespace {

namespace pr = host::printers;
using pr::Severity;
using pr::StateWords;
using Clock = std::chrono::steady_clock;

constexpr auto timeout = std::chrono::milliseconds(1000);
// For the requests that are meant to go unanswered.
constexpr auto short_timeout = std::chrono::milliseconds(300);

const pr::NetSnmpLibrary* library() {
    std::string error;
    const pr::NetSnmpLibrary* lib = pr::net_snmp_library(error);
    EXPECT_TRUE(lib) << error;
    return lib;
}

std::unique_ptr<pr::SnmpSession> session_for(const std::string& spec, int retries = 0,
                                             std::chrono::milliseconds limit = timeout) {
    std::string error;
    const auto target = pr::parse_snmp_spec(spec, error);
    EXPECT_TRUE(target) << spec << ": " << error;
    const pr::NetSnmpLibrary* lib = library();
    if (!target || !lib) return nullptr;
    auto session = pr::SnmpSession::open(*lib, *target, limit, retries, error);
    EXPECT_TRUE(session) << error;
    return session;
}

pr::SnmpPoll poll(const std::string& spec) {
    auto session = session_for(spec);
    if (!session) return {};
    std::optional<std::uint32_t> index;
    return pr::poll_snmp_printer(*session, index);
}

std::string describe(const StateWords& words) {
    std::string s;
    for (const auto& w : words)
        s += " " + w.keyword + "(" + std::string(pr::severity_name(w.severity)) + ")";
    return s.empty() ? " none" : s;
}

// hrPrinterDetectedErrorState in hex with bit set (-1: none).
std::string error_hex(int bit) {
    unsigned octets[2] = {0, 0};
    if (bit >= 0) octets[bit / 8] = 0x80u >> (bit % 8);
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x", octets[0], octets[1]);
    return text;
}

class SnmpAgent : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = agent_.unavailable()) GTEST_SKIP() << *why;
    }
    testing_pc::LocalSnmpAgent agent_;
};

TEST_F(SnmpAgent, EachValueReachesTheByteAndItsWord) {
    constexpr Severity warning = Severity::warning, error = Severity::error;
    struct Case {
        const char* community;
        int printer_status, error_bit, device_status;
        std::uint8_t status;
        StateWords words;
    };
    const Case cases[] = {
        {"ready", 3, -1, 2, 0x90, {}},
        {"low-paper", 3, 0, 2, 0x90, {{"media-low", warning}}},
        {"no-paper", 3, 1, 2, 0xB0, {{"media-empty", error}}},
        {"low-toner", 3, 2, 2, 0x90, {{"toner-low", warning}}},
        {"no-toner", 3, 3, 2, 0x98, {{"toner-empty", error}}},
        {"door-open", 3, 4, 2, 0x98, {{"door-open", error}}},
        {"jammed", 3, 5, 2, 0x98, {{"media-jam", error}}},
        {"offline", 3, 6, 2, 0x80, {{"offline", warning}}},
        {"service-requested", 3, 7, 2, 0x98, {{"service-requested", error}}},
        {"input-tray-missing", 3, 8, 2, 0x98, {{"input-tray-missing", error}}},
        {"output-tray-missing", 3, 9, 2, 0x98, {{"output-tray-missing", error}}},
        {"marker-supply-missing", 3, 10, 2, 0x98, {{"marker-supply-missing", error}}},
        {"output-near-full", 3, 11, 2, 0x90, {{"output-area-almost-full", warning}}},
        {"output-full", 3, 12, 2, 0x98, {{"output-area-full", error}}},
        {"input-tray-empty", 3, 13, 2, 0xB0, {{"media-empty", error}}},
        {"overdue-maintenance", 3, 14, 2, 0x90, {{"overdue-preventive-maintenance", warning}}},
        {"printer-other", 1, -1, 2, 0x90, {}},
        {"printer-unknown", 2, -1, 2, 0x90, {}},
        {"printing", 4, -1, 2, 0x10, {}},
        {"warmup", 5, -1, 2, 0x10, {}},
        {"device-warning", 3, -1, 3, 0x90, {{"device-warning", warning}}},
        {"device-testing", 3, -1, 4, 0x10, {{"device-warning", warning}}},
        {"device-down", 3, -1, 5, 0x98, {{"device-down", error}}},
    };
    for (const Case& c : cases)
        agent_.write_data(
            c.community,
            testing_pc::printer_snmprec(c.printer_status, error_hex(c.error_bit), c.device_status));
    ASSERT_TRUE(agent_.start());
    for (const char* version : {"", "?version=1"}) {
        for (const Case& c : cases) {
            const std::string spec = agent_.spec(c.community) + version;
            const pr::SnmpPoll got = poll(spec);
            EXPECT_EQ(got.fault, "") << spec;
            EXPECT_EQ(got.status.status, c.status) << spec;
            EXPECT_EQ(got.status.words, c.words)
                << spec << ": got" << describe(got.status.words) << ", want" << describe(c.words);
        }
    }
}

// Agents differ in what they leave out; SNMPv1 refuses a whole GET over one
// missing object, SNMPv2c marks just that one.
TEST_F(SnmpAgent, AgentsWithoutSomeValuesOrWithoutAPrinter) {
    const std::string short_errors =  // one octet: noPaper; no hrDeviceStatus
        testing_pc::snmprec_row("1.3.6.1.2.1.25.3.2.1.2.1", "6", "1.3.6.1.2.1.25.3.1.5") +
        testing_pc::snmprec_row("1.3.6.1.2.1.25.3.5.1.1.1", "2", "4") +
        testing_pc::snmprec_row("1.3.6.1.2.1.25.3.5.1.2.1", "4x", "40");
    agent_.write_data("partial", short_errors);
    agent_.write_data(
        "no-printer",
        testing_pc::snmprec_row("1.3.6.1.2.1.25.3.2.1.2.1", "6", "1.3.6.1.2.1.25.3.1.4") +
            testing_pc::snmprec_row("1.3.6.1.2.1.25.3.2.1.5.1", "2", "2"));
    agent_.write_data("not-host-resources",
                      testing_pc::snmprec_row("1.3.6.1.2.1.1.1.0", "4", "a switch"));
    agent_.write_data(
        "wrong-types",
        testing_pc::snmprec_row("1.3.6.1.2.1.25.3.2.1.2.1", "6", "1.3.6.1.2.1.25.3.1.5") +
            testing_pc::snmprec_row("1.3.6.1.2.1.25.3.5.1.1.1", "4", "idle") +
            testing_pc::snmprec_row("1.3.6.1.2.1.25.3.5.1.2.1", "2", "64"));
    ASSERT_TRUE(agent_.start());
    for (const char* version : {"", "?version=1"}) {
        const pr::SnmpPoll partial = poll(agent_.spec("partial") + version);
        EXPECT_EQ(partial.fault, "") << version;
        EXPECT_EQ(partial.status.status, 0x30) << version;  // printing, out of paper
        EXPECT_EQ(partial.status.words, (StateWords{{"media-empty", Severity::error}})) << version;
        for (const char* community : {"no-printer", "not-host-resources"}) {
            const pr::SnmpPoll none = poll(agent_.spec(community) + version);
            EXPECT_EQ(none.status.status, 0x08) << community << version;
            EXPECT_NE(none.fault.find("no printer"), std::string::npos)
                << community << version << ": " << none.fault;
        }
        const pr::SnmpPoll wrong = poll(agent_.spec("wrong-types") + version);
        EXPECT_EQ(wrong.status.status, 0x08) << version;
        EXPECT_NE(wrong.fault.find("none of its printer's values"), std::string::npos)
            << version << ": " << wrong.fault;
    }
}

// One session polling on while the printer's data changes, as a worker
// does: each poll gives the state of the moment, index kept or looked up
// again when the printer moves to another row.
TEST_F(SnmpAgent, ASessionFollowsThePrinterAsItChanges) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    auto session = session_for(agent_.spec("office"));
    ASSERT_TRUE(session);
    std::optional<std::uint32_t> index;
    struct Step {
        const char* what;
        std::string data;
        std::uint8_t status;
        std::uint32_t index;
    };
    const Step steps[] = {
        {"ready", testing_pc::printer_snmprec(3, "0000", 2), 0x90, 2},
        {"jammed while printing", testing_pc::printer_snmprec(4, "0400", 2), 0x18, 2},
        {"renumbered, out of paper", testing_pc::printer_snmprec(3, "4000", 2, 5), 0xB0, 5},
        {"ready again", testing_pc::printer_snmprec(3, "", 2, 5), 0x90, 5},
    };
    for (const Step& step : steps) {
        agent_.write_data("office", step.data);
        const pr::SnmpPoll got = pr::poll_snmp_printer(*session, index);
        EXPECT_EQ(got.fault, "") << step.what;
        EXPECT_EQ(got.status.status, step.status) << step.what;
        EXPECT_EQ(index, step.index) << step.what;
    }
}

TEST_F(SnmpAgent, NoAnswerGivesTheTimeOutBitInTime) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    const std::string secret = "Xyzzy-not-office";
    const auto limit = short_timeout + std::chrono::seconds(1);
    const auto expect_time_out = [&](const char* what, pr::SnmpSession& session,
                                     std::optional<std::uint32_t>& index) {
        const auto start = Clock::now();
        const pr::SnmpPoll got = pr::poll_snmp_printer(session, index);
        EXPECT_LE(Clock::now() - start, limit) << what;
        EXPECT_EQ(got.status.status, 0x01) << what;
        EXPECT_TRUE(got.status.words.empty()) << what;
        EXPECT_NE(got.fault.find("no answer within 0.3 s"), std::string::npos)
            << what << ": " << got.fault;
        EXPECT_EQ(got.fault.find("Xyzzy"), std::string::npos) << what << ": " << got.fault;
        EXPECT_EQ(got.fault.find("office"), std::string::npos) << what << ": " << got.fault;
    };

    auto wrong = session_for("snmp://" + secret + "@127.0.0.1:" + std::to_string(agent_.port()), 0,
                             short_timeout);
    ASSERT_TRUE(wrong);
    std::optional<std::uint32_t> wrong_index;
    expect_time_out("a wrong community", *wrong, wrong_index);

    // The printer's row is known from the first poll; the frozen agent then
    // leaves the GET unanswered (asked by a session that gives up sooner).
    auto office = session_for(agent_.spec("office"));
    auto office_quick = session_for(agent_.spec("office"), 0, short_timeout);
    ASSERT_TRUE(office && office_quick);
    std::optional<std::uint32_t> index;
    ASSERT_EQ(pr::poll_snmp_printer(*office, index).status.status, 0x90);
    EXPECT_EQ(index, 2u);
    agent_.signal(SIGSTOP);
    expect_time_out("a stopped agent", *office_quick, index);
    std::optional<std::uint32_t> fresh;
    expect_time_out("a stopped agent, asked afresh", *office_quick, fresh);
    agent_.signal(SIGCONT);
    EXPECT_EQ(pr::poll_snmp_printer(*office, index).status.status, 0x90);
}

// A request to an agent that never answers, cut from another thread: it
// ends at once rather than after its time-out, and so does any request
// after it on the session.
TEST(SnmpCut, ARequestCutFromAnotherThreadEndsAtOnce) {
    if (!library()) GTEST_SKIP() << "no Net-SNMP";
    testing_pc::SilentUdpPort silent;
    ASSERT_GT(silent.port(), 0);
    auto session = session_for("snmp://" + silent.host_port(), 0, std::chrono::seconds(3));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->cut_short());
    std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session->cut();
    });
    const auto start = Clock::now();
    const pr::SnmpResult got = session->get({{1, 3, 6, 1, 2, 1, 1, 1, 0}});
    const auto took = Clock::now() - start;
    cutter.join();
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(got.outcome, pr::SnmpResult::Outcome::answered);
    EXPECT_TRUE(session->cut_short());
    const auto again = Clock::now();
    EXPECT_NE(session->get({{1, 3, 6, 1, 2, 1, 1, 1, 0}}).outcome,
              pr::SnmpResult::Outcome::answered);
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(100));
}

// ---------------------------------------------------------------- Printer MIB

TEST_F(SnmpAgent, PrinterMibReachesTheReport) {
    agent_.write_data("office", testing_pc::printer_mib_snmprec());
    ASSERT_TRUE(agent_.start());
    using St = pr::SupplyState;
    const pr::Supplies supplies{
        {"Schwarz T\xC3\xB6ner", "toner", pr::SupplyClass::consumed, "black", 62, St::ok, {}, {}},
        {"Cyan", "toner", pr::SupplyClass::consumed, "cyan", 7, St::low, {}, {}},
        {"Waste", "waste-toner", pr::SupplyClass::receptacle, "none", 100, St::full, {}, {}},
    };
    for (const char* version : {"", "?version=1"}) {
        auto session = session_for(agent_.spec("office") + version);
        ASSERT_TRUE(session);
        std::optional<std::uint32_t> index;
        ASSERT_EQ(pr::poll_snmp_printer(*session, index).status.status, 0x18) << version;
        ASSERT_EQ(index, 2u);
        const pr::PrinterMibPoll got =
            pr::poll_printer_mib(*session, *index, Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(got.fault, "") << version;
        EXPECT_EQ(got.report.supplies, supplies) << version;
        EXPECT_EQ(got.report.words,
                  (StateWords{{"media-jam", Severity::error}, {"toner-low", Severity::warning}}))
            << version << ":" << describe(got.report.words);
        EXPECT_EQ(got.report.message, "Paper jam in tray 2; Toner low") << version;
        EXPECT_EQ(got.report.pages, 48213u) << version;
        EXPECT_EQ(got.report.model, "Office Laser 4200") << version;
    }
}

// A table longer than any printer's is cut at its cap; a deadline too close
// for a request is kept, with what came and a fault.
TEST_F(SnmpAgent, PrinterMibWalksAreBounded) {
    agent_.write_data("huge", testing_pc::printer_mib_snmprec(100));
    ASSERT_TRUE(agent_.start());
    auto session = session_for(agent_.spec("huge"));
    ASSERT_TRUE(session);
    const pr::PrinterMibPoll whole =
        pr::poll_printer_mib(*session, 2, Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(whole.fault, "");
    EXPECT_EQ(whole.report.supplies.size(), pr::max_mib_rows);
    EXPECT_EQ(whole.report.pages, 48213u);

    const auto start = Clock::now();
    const auto deadline = start + session->request_limit() / 2;
    const pr::PrinterMibPoll cut = pr::poll_printer_mib(*session, 2, deadline);
    EXPECT_LE(Clock::now(), deadline + std::chrono::milliseconds(200));
    EXPECT_NE(cut.fault.find("no time left"), std::string::npos) << cut.fault;
    EXPECT_TRUE(cut.report.supplies.empty());
}

// ---------------------------------------------------------------- SNMPv3

// Net-SNMP reads its configuration once per process, so each set-up runs in
// a fresh one (a death test re-executes the program), which starts its own
// agent, writes snmp.conf and points SNMPCONFPATH at it. The exit code says
// what failed; stderr says why.
enum class V3Setup { snmp_conf, wrong_passphrase, host_file };

constexpr const char* v3_auth = "Xyzzy-auth-phrase";
constexpr const char* v3_priv = "Xyzzy-priv-phrase";

int v3_fails(int code, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return code;
}

int run_v3(V3Setup setup) {
    testing_pc::LocalSnmpAgent agent;
    agent.add_v3_user({"monitor", "SHA", v3_auth, "AES", v3_priv});
    agent.write_data("office", testing_pc::printer_mib_snmprec());
    if (!agent.start()) return v3_fails(2, "the agent does not start");
    const testing_pc::TempDir config;
    const std::string port = std::to_string(agent.port());
    const std::string secrets = std::string("defSecurityLevel authPriv\n") +
                                "defAuthType SHA\ndefPrivType AES\n" + "defAuthPassphrase " +
                                (setup == V3Setup::wrong_passphrase ? "Xyzzy-not-it" : v3_auth) +
                                "\ndefPrivPassphrase " + v3_priv + "\n";
    // The context picks snmpsim's data file.
    if (setup == V3Setup::host_file) {
        ::mkdir((config / "hosts").c_str(), 0700);
        testing_pc::write_file(config / "snmp.conf", "defContext office\n");
        testing_pc::write_file(
            config / "hosts/office-printer.conf",
            "transport udp:127.0.0.1:" + port + "\ndefSecurityName monitor\n" + secrets);
    } else {
        testing_pc::write_file(config / "snmp.conf",
                               "defSecurityName monitor\ndefContext office\n" + secrets);
    }
    ::setenv("SNMPCONFPATH", config.path().c_str(), 1);
    std::string error;
    const pr::NetSnmpLibrary* lib = pr::load_net_snmp_library("libnetsnmp.so.40", error);
    if (!lib) return v3_fails(3, error);

    const auto poll = [&](const std::string& spec, pr::SnmpPoll& got,
                          std::chrono::milliseconds limit = timeout) {
        std::string why;
        const auto target = pr::parse_snmp_spec(spec, why);
        if (!target) return v3_fails(4, spec + ": " + why);
        auto session = pr::SnmpSession::open(*lib, *target, limit, 0, why);
        if (!session) {
            got = {{0x08, {}}, why};
            return 0;
        }
        std::optional<std::uint32_t> index;
        const auto start = Clock::now();
        got = pr::poll_snmp_printer(*session, index);
        if (Clock::now() - start > limit + std::chrono::seconds(1))
            return v3_fails(5, spec + ": the poll took longer than its time-out and a second");
        if (got.fault.empty()) {
            const pr::PrinterMibPoll mib =
                pr::poll_printer_mib(*session, *index, Clock::now() + std::chrono::seconds(10));
            if (mib.report.model != "Office Laser 4200" || mib.report.supplies.size() != 3)
                return v3_fails(6, spec + ": the Printer MIB did not come: " + mib.fault);
        }
        return 0;
    };
    const auto secret_in = [](const std::string& text) {
        return text.find("Xyzzy") != std::string::npos || text.find("monitor") != std::string::npos;
    };
    pr::SnmpPoll got;
    switch (setup) {
    case V3Setup::snmp_conf:
        for (const std::string& spec : {"snmp://127.0.0.1:" + port + "?version=3",
                                        "snmp://monitor@127.0.0.1:" + port + "?version=3"}) {
            if (int code = poll(spec, got)) return code;
            if (!got.fault.empty() || got.status.status != 0x18)
                return v3_fails(7, spec + ": " + got.fault);
        }
        return 0;
    case V3Setup::wrong_passphrase:
        if (int code = poll("snmp://monitor@127.0.0.1:" + port + "?version=3", got, short_timeout))
            return code;
        if (got.status.status != 0x01 ||
            got.fault.find("passed authentication") == std::string::npos || secret_in(got.fault))
            return v3_fails(8, "a wrong passphrase gave: " + got.fault);
        return 0;
    case V3Setup::host_file:
        if (int code = poll("snmp://office-printer?version=3", got)) return code;
        if (!got.fault.empty() || got.status.status != 0x18)
            return v3_fails(9, "through the host's file: " + got.fault);
        // The host's settings stay with the host: the same agent by its
        // address has no user, and no passphrase, to be asked with.
        if (int code = poll("snmp://127.0.0.1:" + port + "?version=3", got)) return code;
        if (got.fault.empty() || secret_in(got.fault))
            return v3_fails(10, "the host file's settings held for another printer: " + got.fault);
        return 0;
    }
    return 1;
}

TEST(SnmpV3, AuthPrivFromNetSnmpsConfiguration) {
    if (auto why = testing_pc::LocalSnmpAgent().unavailable()) GTEST_SKIP() << *why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(run_v3(V3Setup::snmp_conf)), ::testing::ExitedWithCode(0), "")
        << "snmp.conf";
    EXPECT_EXIT(::_exit(run_v3(V3Setup::wrong_passphrase)), ::testing::ExitedWithCode(0), "")
        << "a wrong passphrase";
    EXPECT_EXIT(::_exit(run_v3(V3Setup::host_file)), ::testing::ExitedWithCode(0), "")
        << "hosts/HOST.conf";
}

// What the child of the test below does; its exit code says what failed.
int load_quietly() {
    int code = 0;
    {
        const testing_pc::TempDir config;
        testing_pc::write_file(config / "snmp.conf",
                               "defCommunity from-snmp-conf\nvardeluxNoSuchToken 1\n");
        ::setenv("SNMPCONFPATH", config.path().c_str(), 1);
        std::string error;
        const pr::NetSnmpLibrary* lib = pr::load_net_snmp_library("libnetsnmp.so.40", error);
        pr::SnmpTarget target;
        target.host = "127.0.0.1";
        target.port = testing_pc::free_loopback_udp_port();
        std::unique_ptr<pr::SnmpSession> session;
        std::optional<std::uint32_t> index;
        if (!lib)
            code = 3;
        else if (pr::default_snmp_community(*lib) != "from-snmp-conf")
            code = 4;
        else if (!(session = pr::SnmpSession::open(*lib, target, std::chrono::milliseconds(50), 0,
                                                   error)))
            code = 5;
        else if (pr::poll_snmp_printer(*session, index).status.status != 0x01)
            code = 6;
    }
    // No exit handlers: the library stays loaded for good, as in the program.
    ::_exit(code);
}

// In a fresh process, since Net-SNMP initialises once: loading it, with a
// configuration it complains about, and a request that goes unanswered
// print nothing on stderr, the screen's terminal; the configuration's
// defCommunity is the default community.
TEST(NetSnmpLibrary, LoadsQuietlyOrSaysWhyNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_quietly(), ::testing::ExitedWithCode(0), "^$");

    struct Case {
        const char* soname;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"libvardelux-no-such-library.so.40",
         {"the Net-SNMP library libvardelux-no-such-library.so.40", "Debian package libsnmp40",
          "cannot open shared object file"}},
        {"libc.so.6", {"libc.so.6 has no init_snmp", "not the Net-SNMP library"}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(pr::load_net_snmp_library(c.soname, error), nullptr) << c.soname;
        for (const std::string& part : c.parts)
            EXPECT_NE(error.find(part), std::string::npos) << c.soname << ": " << error;
    }
}

}  // namespace
