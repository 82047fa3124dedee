// SPDX-License-Identifier: MIT
// The snmp:// port as make_printer builds it, against a real agent
// (snmpsimd): its worker publishes the byte with the printer's words and
// supplies, a frozen agent shows the time-out bit in time, T is refused with
// its reason, and the community is in nothing the port shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/printers/credentials.h"
#include "host/printers/printers.h"
#include "host/printers/snmp.h"
#include "support/fake_device_io.h"
#include "support/silent_listener.h"
#include "support/snmpsim.h"

namespace {

namespace pr = host::printers;
using pr::Severity;
using pr::StateWords;
using testing_pc::wait_until;
using Clock = std::chrono::steady_clock;

constexpr auto generous = std::chrono::seconds(10);  // first answers, on loaded machines

class SnmpPort : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = agent_.unavailable()) GTEST_SKIP() << *why;
    }
    std::shared_ptr<pc::PrinterPort> make(const std::string& spec) {
        std::string error;
        auto port = pr::make_printer(spec, error);
        EXPECT_TRUE(port) << spec << ": " << error;
        return port;
    }
    // The same port asking more often and giving up sooner, for the cases
    // that wait for a poll or a time-out.
    static constexpr pr::SnmpTimes short_times{std::chrono::milliseconds(200),
                                               std::chrono::milliseconds(200)};
    std::shared_ptr<pc::PrinterPort> make_quick(const std::string& spec) {
        std::string error;
        auto port = pr::make_snmp_printer(spec, error, short_times);
        EXPECT_TRUE(port) << spec << ": " << error;
        return port;
    }
    testing_pc::LocalSnmpAgent agent_;
};

TEST_F(SnmpPort, PublishesTheByteWithThePrintersWords) {
    struct Case {
        const char* community;
        int printer_status;
        const char* errors;  // hrPrinterDetectedErrorState in hex
        int device_status;
        std::uint8_t status;
        StateWords states;
    };
    const Case cases[] = {
        {"ready", 3, "0000", 2, 0x90, {}},
        {"no-paper-low-toner",
         3,
         "6000",
         2,
         0xB0,
         {{"media-empty", Severity::error}, {"toner-low", Severity::warning}}},
        {"jammed-printing", 4, "0400", 2, 0x18, {{"media-jam", Severity::error}}},
        {"asleep",
         3,
         "0300",
         2,
         0x88,
         {{"offline", Severity::warning}, {"service-requested", Severity::error}}},
        {"down", 3, "", 5, 0x98, {{"device-down", Severity::error}}},
    };
    for (const Case& c : cases)
        agent_.write_data(c.community,
                          testing_pc::printer_snmprec(c.printer_status, c.errors, c.device_status));
    ASSERT_TRUE(agent_.start());
    for (const Case& c : cases) {
        const std::string spec = agent_.spec(c.community);
        SCOPED_TRACE(spec);
        auto port = make(spec);
        if (!port) continue;
        ASSERT_TRUE(port->wait_for_first_answer(10000));
        const auto report = pr::report_of(*port);
        EXPECT_EQ(report->fault, "");
        EXPECT_EQ(report->status, c.status);
        EXPECT_EQ(report->states, c.states);
        EXPECT_EQ(port->describe(), "snmp://127.0.0.1:" + std::to_string(agent_.port()));
    }
}

// The data file of a printer (hrDeviceIndex 2) with its rows in OID order,
// as snmpsimd needs them.
std::string sorted_snmprec(const std::string& snmprec) {
    std::vector<std::pair<std::vector<unsigned long>, std::string>> rows;
    for (std::size_t start = 0; start < snmprec.size();) {
        const std::size_t end = snmprec.find('\n', start);
        const std::string line = snmprec.substr(start, end - start);
        std::vector<unsigned long> arcs;
        for (std::size_t p = 0; p < line.find('|');) {
            std::size_t used = 0;
            arcs.push_back(std::stoul(line.substr(p), &used));
            p += used + 1;
        }
        rows.emplace_back(std::move(arcs), line + "\n");
        start = end + 1;
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& row : rows) out += row.second;
    return out;
}

// The Printer MIB's supplies and alerts reach the Report beside the Host
// Resources words: a word both name once, with the worse severity.
TEST_F(SnmpPort, PublishesThePrinterMibsSuppliesAndAlerts) {
    using testing_pc::snmprec_row;
    const std::string supply = "1.3.6.1.2.1.43.11.1.1.";
    const std::string alert = "1.3.6.1.2.1.43.18.1.1.";
    agent_.write_data("office",
                      sorted_snmprec(testing_pc::printer_snmprec(3, "0400", 2) +  // jammed
                                     snmprec_row(supply + "3.2.1", "2", "1") +    // colorant 1
                                     snmprec_row(supply + "4.2.1", "2", "3") +    // consumed
                                     snmprec_row(supply + "5.2.1", "2", "3") +    // toner
                                     snmprec_row(supply + "6.2.1", "4", "Black Toner") +
                                     snmprec_row(supply + "7.2.1", "2", "13") +  // tenths of g
                                     snmprec_row(supply + "8.2.1", "2", "200") +
                                     snmprec_row(supply + "9.2.1", "2", "124") +
                                     snmprec_row("1.3.6.1.2.1.43.12.1.1.4.2.1", "4", "black") +
                                     snmprec_row(alert + "2.2.1", "2", "4") +  // warning
                                     snmprec_row(alert + "7.2.1", "2", "8") +  // jam
                                     snmprec_row(alert + "2.2.2", "2", "4") +
                                     snmprec_row(alert + "7.2.2", "2", "1104")));  // toner low
    ASSERT_TRUE(agent_.start());
    auto port = make(agent_.spec("office"));
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->wait_for_first_answer(10000));
    const auto report = pr::report_of(*port);
    EXPECT_EQ(report->fault, "");
    EXPECT_EQ(report->status, 0x98);
    EXPECT_EQ(report->states,
              (StateWords{{"media-jam", Severity::error}, {"toner-low", Severity::warning}}));
    EXPECT_EQ(report->supplies, (pr::Supplies{{"Black Toner",
                                               "toner",
                                               pr::SupplyClass::consumed,
                                               "black",
                                               62,
                                               pr::SupplyState::ok,
                                               {},
                                               {}}}));
}

// Nothing goes to the agent: the line fails at once, named as any failed
// line is, and shows as an I/O error for a moment.
TEST_F(SnmpPort, RefusesTheTestLineWithItsReason) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    std::string error;
    // The error shown half a second rather than 2 s.
    auto port = pr::make_snmp_printer(agent_.spec("office"), error,
                                      {.fault_hold = std::chrono::milliseconds(500)});
    ASSERT_TRUE(port) << error;
    ASSERT_TRUE(port->wait_for_first_answer(10000));
    ASSERT_TRUE(port->print(testing_pc::test_line_bytes()));
    port->finish();
    const auto lost = port->lines_not_printed();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_FALSE(lost[0].maybe_printed);
    EXPECT_EQ(lost[0].why, "SNMP takes no print jobs (snmp://127.0.0.1:" +
                               std::to_string(agent_.port()) + " is only watched)");
    EXPECT_TRUE(wait_until([&] { return port->status() == 0x98; }, std::chrono::seconds(2)))
        << "the failed line's I/O error";
    EXPECT_TRUE(wait_until([&] { return port->status() == 0x90; }, generous))
        << "the I/O error stays";
}

// A frozen agent: the time-out bit within the time-out plus a second, with
// a fault that says so; and the printer's state again once it wakes.
TEST_F(SnmpPort, FrozenAgentShowsTheTimeOutBitInTime) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "4000", 2));
    ASSERT_TRUE(agent_.start());
    auto port = make_quick(agent_.spec("office"));
    ASSERT_TRUE(port);
    ASSERT_TRUE(wait_until([&] { return port->status() == 0xB0; }, generous));
    const auto limit = short_times.request_timeout * (pr::snmp_request_retries + 1);
    // The worker's own wake-up, beside the poll interval and the request.
    const auto allowance = std::chrono::milliseconds(300);
    agent_.signal(SIGSTOP);
    const auto stopped = Clock::now();
    const bool timed_out = wait_until([&] { return port->status() == pr::st_timeout; },
                                      limit + std::chrono::seconds(1) + allowance);
    const auto took = Clock::now() - stopped;
    EXPECT_TRUE(timed_out) << "after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms: " << int{port->status()};
    const auto report = pr::report_of(*port);
    EXPECT_NE(report->fault.find("no answer within"), std::string::npos) << report->fault;
    EXPECT_TRUE(report->states.empty());
    agent_.signal(SIGCONT);
    EXPECT_TRUE(wait_until([&] { return port->status() == 0xB0; }, generous));
    EXPECT_EQ(pr::report_of(*port)->fault, "");
}

// Agents that never answer, more than the pool has threads, made first,
// and one that answers: uncut, each silent first poll would hold its thread
// for every try's time-out (0.8 s), and the answering printer would wait
// four rounds of it.
TEST_F(SnmpPort, SilentAgentsListedFirstHoldUpNoOtherAtTheStart) {
    agent_.write_data("office", testing_pc::printer_snmprec(3, "0000", 2));
    ASSERT_TRUE(agent_.start());
    constexpr int silent_count = 36;
    std::vector<std::unique_ptr<testing_pc::SilentUdpPort>> gone;
    for (int i = 0; i < silent_count; ++i) {
        gone.push_back(std::make_unique<testing_pc::SilentUdpPort>());
        ASSERT_GT(gone.back()->port(), 0);
    }
    const auto started = Clock::now();
    std::vector<std::shared_ptr<pc::PrinterPort>> silent;
    for (const auto& port : gone) {
        silent.push_back(make("snmp://" + port->host_port()));
        ASSERT_TRUE(silent.back());
    }
    const auto live = make(agent_.spec("office"));
    ASSERT_TRUE(live);
    ASSERT_TRUE(wait_until([&] { return pr::report_of(*live)->answered; }, generous));
    const auto first_answer = Clock::now() - started;
    EXPECT_LE(first_answer, std::chrono::milliseconds(1500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(first_answer).count() << " ms";
    EXPECT_EQ(live->status(), 0x90);
    // A poll cut short shows nothing; each silent printer still comes to its
    // own time-out, polled again among the slow ones.
    EXPECT_TRUE(wait_until(
        [&] {
            return std::all_of(silent.begin(), silent.end(), [](const auto& p) {
                return pr::report_of(*p)->fault.find("no answer within 0.8 s") != std::string::npos;
            });
        },
        std::chrono::seconds(30)));
    for (const auto& p : silent) EXPECT_EQ(p->status(), pr::st_timeout);
    EXPECT_EQ(live->status(), 0x90);
}

// The community, whatever characters it has, never in what shows a SPEC,
// nor in make_printer's sentences.
TEST(SnmpSpec, TheCommunityIsNeverShown) {
    struct Case {
        std::string spec, shown, secret;
    };
    const Case cases[] = {
        {"snmp://S3cret@printer.local", "snmp://printer.local", "S3cret"},
        {"SNMP://S3cret@10.0.0.7:1161?version=1", "SNMP://10.0.0.7:1161?version=1", "S3cret"},
        {"snmp://S3/cr@et@printer.local", "snmp://printer.local", "S3/cr"},
        {"snmp://a?b#c@[::1]:1161", "snmp://[::1]:1161", "a?b#c"},
        {"snmp://printer.local", "snmp://printer.local", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(pr::without_credentials(c.spec), c.shown);
        EXPECT_EQ(pr::shown_spec(c.spec), c.shown);
    }
    for (const std::string spec :
         {"snmp://S3/cr@et@127.0.0.1:99999", "snmp://S3cret@", "snmp:S3cret@host"}) {
        SCOPED_TRACE(spec);
        std::string error;
        EXPECT_FALSE(pr::make_printer(spec, error));
        EXPECT_NE(error, "");
        EXPECT_EQ(error.find("S3"), std::string::npos) << error;
    }
}

}  // namespace
