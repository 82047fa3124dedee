// SPDX-License-Identifier: MIT
// A user and password in a printer's URI: never in what any form shows or
// any message says, never on the wire unless the printer asks for a login,
// and given when it does. The printers are fake IPP servers on loopback that
// keep every byte they are sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/cli/check.h"
#include "host/cli/configure.h"
#include "host/cli/prometheus.h"
#include "host/cli/reading.h"
#include "host/cli/status.h"
#include "host/cli/verdict.h"
#include "host/printers/backend.h"
#include "host/printers/credentials.h"
#include "host/printers/printers.h"
#include "support/fake_device_io.h"
#include "support/fake_ipp_server.h"
#include "support/ippeveprinter.h"

namespace {

using testing_pc::FakeIppServer;
using testing_pc::wait_until;

std::string with_port(std::string uri, int port) {
    const std::string mark = "PORT";
    if (const auto at = uri.find(mark); at != std::string::npos)
        uri.replace(at, mark.size(), std::to_string(port));
    return uri;
}

// Every way the password can be read off a text or the wire: as it is, as
// the URI spells it, and inside HTTP Basic's base64 of USER:PASSWORD.
std::vector<std::string> encodings(const std::string& password, const std::string& in_uri,
                                   const std::string& user) {
    return {password, in_uri, FakeIppServer::base64(user + ":" + password)};
}

::testing::AssertionResult holds_none(const std::string& text,
                                      const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets)
        if (text.find(s) != std::string::npos)
            return ::testing::AssertionFailure() << "'" << s << "' in: " << text;
    return ::testing::AssertionSuccess();
}

TEST(UriLogin, NoFormNorMessageNorTheWireCarriesThePassword) {
    struct Case {
        std::string uri;  // PORT: the fake printer's
        std::string password;
        std::string in_uri;  // the password as the URI writes it
        bool usable;
        std::string message;  // part of the refusal
    };
    const Case cases[] = {
        {"ipp://ops@127.0.0.1:PORT/ipp/print", "", "", true, ""},
        {"ipp://ops:S3cret@127.0.0.1:PORT/ipp/print", "S3cret", "S3cret", true, ""},
        {"IPP://ops:S3cret@127.0.0.1:PORT/ipp/print", "S3cret", "S3cret", true, ""},
        {"ipp://ops:S3c%3Fr%40e%2Ft%23@127.0.0.1:PORT/ipp/print", "S3c?r@e/t#",
         "S3c%3Fr%40e%2Ft%23", true, ""},
        {"ipp://ops:S3cr?et@127.0.0.1:PORT/ipp/print", "S3cr?et", "S3cr?et", false, "%3F"},
        {"ipp://ops:S3cr#et@127.0.0.1:PORT/ipp/print", "S3cr#et", "S3cr#et", false, "%23"},
        {"ipp://ops:S3c@ret@127.0.0.1:PORT/ipp/print", "S3c@ret", "S3c@ret", false, "%40"},
        {"ipp://ops:S3c/ret@127.0.0.1:PORT/ipp/print", "S3c/ret", "S3c/ret", false, "%2F"},
        {"ipp:/ops:S3cret@127.0.0.1:PORT/ipp/print", "S3cret", "S3cret", false, "needs //"},
        {"IPPS:ops:S3cret@127.0.0.1:PORT/ipp/print", "S3cret", "S3cret", false, "needs //"},
        {"ipp://ops:S3cret@127.0.0.1:99999/ipp/print", "S3cret", "S3cret", false, "port"},
        {"ipp://ops:S3c/r/et@127.0.0.1:PORT/ipp/print", "S3c/r/et", "S3c/r/et", false,
         "cannot use the printer address ipp://…"},
        {"http://ops:S3cret@127.0.0.1:PORT/ipp/print", "S3cret", "S3cret", false,
         "unknown printer"},
        {"ops:S3cret@127.0.0.1", "S3cret", "S3cret", false, "unknown printer"},
    };
    for (const Case& c : cases) {
        FakeIppServer server({});
        const std::string uri = with_port(c.uri, server.port());
        SCOPED_TRACE(uri);
        const auto secrets = c.password.empty() ? std::vector<std::string>{"ops@"}
                                                : encodings(c.password, c.in_uri, "ops");
        host::cli::Options options;
        options.lpt[0] = uri;
        pc::MachineConfig config;
        std::string error;
        const bool configured = host::cli::configure(options, config, error);
        ASSERT_EQ(configured, c.usable) << error;
        if (!c.usable) {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_TRUE(holds_none(error, secrets));
            EXPECT_TRUE(holds_none(host::cli::check_unknown(error).line, secrets));
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto readings = host::cli::read_ports(config, deadline);
        ASSERT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0].status, 0x90) << readings[0].fault;
        EXPECT_EQ(readings[0].printer,
                  "ipp://127.0.0.1:" + std::to_string(server.port()) + "/ipp/print");
        for (const std::string& shown :
             {host::cli::status_report(config, false, deadline),
              host::cli::status_report(config, true, deadline),
              host::cli::prometheus_report(readings), host::cli::check_result(readings, {}).line,
              host::cli::status_line("LPT1", readings[0].printer, readings[0].status)})
            EXPECT_TRUE(holds_none(shown, secrets));
        ASSERT_TRUE(config.printers[0]->print(testing_pc::test_line_bytes()));
        ASSERT_TRUE(
            wait_until([&] { return server.jobs_received() == 1; }, std::chrono::seconds(10)));
        config = {};  // the port closes: every request it made is on the wire
        EXPECT_GE(server.status_requests(), 1);
        EXPECT_TRUE(holds_none(server.wire(), secrets)) << "the printer asked for no login";
    }
}

// A printer that asks: the URI's user and password let the status and the
// job in over loopback; without a password, or with a wrong one, the port
// says why it is shut out.
TEST(UriLogin, APrinterThatAsksGetsTheUrisLogin) {
    const std::string login = "ops:S3c?r@e/t#";
    struct Case {
        std::string userinfo;
        bool let_in;
        std::string fault;
    };
    const Case cases[] = {
        {"ops:S3c%3Fr%40e%2Ft%23", true, ""},
        {"ops", false, "asks for a login: give the user and password"},
        {"ops:wrong", false, "did not accept the user and password"},
        {"", false, "asks for a login: give the user and password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userinfo);
        FakeIppServer server({}, login);
        const std::string uri = "ipp://" + c.userinfo + (c.userinfo.empty() ? "" : "@") +
                                "127.0.0.1:" + std::to_string(server.port()) + "/ipp/print";
        std::string error;
        auto port = host::printers::make_printer(uri, error);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(port->wait_for_first_answer(10000));
        if (c.let_in) {
            EXPECT_EQ(port->status(), 0x90) << port->fault();
            EXPECT_EQ(port->fault(), "");
            ASSERT_TRUE(port->print(testing_pc::test_line_bytes()));
            ASSERT_TRUE(
                wait_until([&] { return server.jobs_received() == 1; }, std::chrono::seconds(10)));
            const auto& backend = dynamic_cast<const host::printers::Backend&>(*port);
            ASSERT_TRUE(
                wait_until([&] { return backend.log().sent == 1; }, std::chrono::seconds(10)))
                << backend.log().last_error;
            EXPECT_GE(server.logged_in(), 2) << "the status and the job each log in";
            EXPECT_NE(server.wire().find(FakeIppServer::base64(login)), std::string::npos);
        } else {
            EXPECT_EQ(server.logged_in(), 0);
            EXPECT_NE(port->fault().find(c.fault), std::string::npos) << port->fault();
            EXPECT_EQ(port->status() & 0x01, 0) << "the printer answered: no time-out";
        }
        EXPECT_EQ(server.wire().find("S3c?r@e/t#"), std::string::npos);
        EXPECT_EQ(server.wire().find("S3c%3Fr"), std::string::npos) << "printer-uri carries it";
    }
}

TEST(UriLogin, OnlyThisMachinesAddressesCountAsLoopback) {
    const auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &a.sin_addr);
        return host::printers::loopback_address(reinterpret_cast<const sockaddr*>(&a));
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &a.sin6_addr);
        return host::printers::loopback_address(reinterpret_cast<const sockaddr*>(&a));
    };
    EXPECT_TRUE(v4("127.0.0.1"));
    EXPECT_TRUE(v4("127.255.0.9"));
    EXPECT_FALSE(v4("128.0.0.1"));
    EXPECT_FALSE(v4("10.0.0.127"));
    EXPECT_FALSE(v4("192.168.1.1"));
    EXPECT_TRUE(v6("::1"));
    EXPECT_TRUE(v6("::ffff:127.0.0.1"));
    EXPECT_FALSE(v6("::ffff:192.168.1.1"));
    EXPECT_FALSE(v6("fe80::1"));
    EXPECT_FALSE(v6("::2"));
    sockaddr_un local{};
    local.sun_family = AF_LOCAL;
    EXPECT_TRUE(host::printers::loopback_address(reinterpret_cast<const sockaddr*>(&local)));
    EXPECT_FALSE(host::printers::loopback_address(nullptr));
}

}  // namespace
