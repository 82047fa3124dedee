// SPDX-License-Identifier: MIT
// From a SPEC to a printer: the errors reported before the screen is taken,
// the ports configure() builds, and the --status report.
#include <gtest/gtest.h>

#include <chrono>

#include "host/cli/configure.h"
#include "host/cli/status.h"
#include "host/printers/credentials.h"
#include "host/printers/ipp.h"
#include "host/printers/printers.h"
#include "support/temp_dir.h"

namespace {

using testing_pc::TempDir;
using testing_pc::write_file;

TEST(MakePrinter, BadSpecsGiveOneSentenceNamingTheProblem) {
    TempDir dir;
    write_file(dir / "plain", "x");
    struct Case {
        std::string spec;
        std::string part;
    };
    const Case cases[] = {
        {"lp0", "unknown printer 'lp0': use sim:DIR, file:PATH"},
        {"http://host/ipp/print", "unknown printer 'http://host/ipp/print'"},
        {"sim:", "sim: needs a folder"},
        {"sim:" + (dir / "missing"), "does not exist"},
        {"sim:" + (dir / "plain"), "is not a folder"},
        {"file:", "file: needs a file name"},
        {"file:" + (dir / "missing/out.txt"),
         "cannot open " + (dir / "missing/out.txt") + " for printing"},
        {"/dev/vardelux-no-such-printer", "/dev/vardelux-no-such-printer does not exist"},
        {"/dev/null", "/dev/null is not a parallel or USB printer device"},
        {"ipp://", "cannot use the printer address ipp://"},
        {"ipp://[::1/ipp/print", "cannot use the printer address ipp://[::1/ipp/print"},
        {"ipp://host:99999/ipp/print", "cannot use the printer address"},
        {"cups:", "is not a CUPS queue name"},
        {"cups:Office/Second", "'Office/Second' is not a CUPS queue name"},
        {"cups:My Printer", "is not a CUPS queue name"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::printers::make_printer(c.spec, error)) << c.spec;
        EXPECT_NE(error.find(c.part), std::string::npos) << c.spec << ": " << error;
        EXPECT_EQ(error.back(), '.') << error;
    }
}

TEST(MakePrinter, IppAddressesAreTakenApart) {
    host::printers::IppTarget t;
    std::string error;
    ASSERT_TRUE(
        host::printers::ipp_target_from_uri("ipps://printer.local:8443/ipp/print", t, error))
        << error;
    EXPECT_EQ(t.host, "printer.local");
    EXPECT_EQ(t.port, 8443);
    EXPECT_EQ(t.resource, "/ipp/print");
    EXPECT_TRUE(t.encrypted);
    ASSERT_TRUE(host::printers::ipp_target_from_uri("ipp://[::1]/printers/x", t, error)) << error;
    EXPECT_EQ(t.host, "::1");
    EXPECT_EQ(t.port, 631);
    EXPECT_FALSE(t.encrypted);
    // The password is kept for a printer that asks, and is in neither what
    // the port shows nor the printer-uri of every request.
    ASSERT_TRUE(host::printers::ipp_target_from_uri("IPP://ops:s3%3Fcret@printer.local/ipp/print",
                                                    t, error))
        << error;
    EXPECT_EQ(t.description, "ipp://printer.local/ipp/print");
    EXPECT_EQ(t.printer_uri, "ipp://printer.local/ipp/print");
    EXPECT_EQ(t.login.user, "ops");
    EXPECT_EQ(t.login.password, "s3?cret");
    EXPECT_TRUE(t.login.has_password);
}

TEST(MakePrinter, UrisLoseTheirUserAndPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"ipp://user:pw@host/ipp/print", "ipp://host/ipp/print"},
        {"ipps://user@host:631/ipp/print", "ipps://host:631/ipp/print"},
        {"ipp://us%40er:p@ss@host/x", "ipp://host/x"},  // the last '@' ends the user part
        // libcups reads a login up to the first '/': '?' and '#' are in it.
        {"ipp://user:S3cr?et@host:631/ipp/print", "ipp://host:631/ipp/print"},
        {"ipp://user:S3cr#et@host/ipp/print", "ipp://host/ipp/print"},
        {"IPPS://user:pw@host/x", "IPPS://host/x"},
        {"ipp://user:pw@host", "ipp://host"},
        {"ipp://host/path@with-at", "ipp://host/path@with-at"},  // '@' after the host is path
        {"ipp://host/x?u=a@b", "ipp://host/x?u=a@b"},
        {"sim:/tmp/a@b", "sim:/tmp/a@b"},
        {"cups:Office", "cups:Office"},
        {"/dev/usb/lp0", "/dev/usb/lp0"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(host::printers::without_credentials(in), out) << in;
}

TEST(MakePrinter, ConfigureNamesThePortOfABadSpec) {
    TempDir dir;
    host::cli::Options options;
    options.lpt = {"sim:" + dir.path(), "bogus"};
    pc::MachineConfig config;
    std::string error;
    EXPECT_FALSE(host::cli::configure(options, config, error));
    EXPECT_EQ(error.rfind("--lpt2: unknown printer 'bogus'", 0), 0u) << error;

    options.lpt = {"sim:" + dir.path(), "file:" + (dir / "out.txt")};
    options.adapter = pc::Adapter::cga;
    ASSERT_TRUE(host::cli::configure(options, config, error)) << error;
    EXPECT_EQ(config.adapter, pc::Adapter::cga);
    ASSERT_TRUE(config.printers[0] && config.printers[1]);
    EXPECT_FALSE(config.printers[2]);
    EXPECT_EQ(config.printers[1]->describe(), "file:" + (dir / "out.txt"));
}

TEST(StatusReport, OneLineAPortWithItsSixMeanings) {
    TempDir a, b;
    write_file(a / "status", "90");
    write_file(b / "status", "0x69");
    pc::MachineConfig config;
    std::string error;
    config.printers[0] = host::printers::make_printer("sim:" + a.path(), error);
    config.printers[1] = host::printers::make_printer("sim:" + b.path(), error);
    ASSERT_TRUE(config.printers[0] && config.printers[1]) << error;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(host::cli::status_report(config, false, now),
              "LPT1 sim:" + a.path() +
                  " status=90 timed-out=0 io-error=0 selected=1 out-of-paper=0 acknowledge=0 "
                  "not-busy=1 ready=1 reasons=none\n"
                  "LPT2 sim:" +
                  b.path() +
                  " status=69 timed-out=1 io-error=1 selected=0 out-of-paper=1 acknowledge=1 "
                  "not-busy=0 ready=0 reasons=none\n");
    EXPECT_EQ(
        host::cli::status_report(config, true, now),
        "{\n  \"ports\": [\n"
        "    {\"port\": \"LPT1\", \"printer\": \"sim:" +
            a.path() +
            "\", \"status\": 144, \"status_hex\": \"90\", \"timed_out\": false, \"io_error\": "
            "false, "
            "\"selected\": true, \"out_of_paper\": false, \"acknowledge\": false, \"not_busy\": "
            "true, "
            "\"ready\": true, \"up\": true, \"supplies\": [], \"supplies_changed_at\": null, "
            "\"reasons\": [], \"message\": null, \"model\": null, \"queued_jobs\": null, "
            "\"pages\": null},\n"
            "    {\"port\": \"LPT2\", \"printer\": \"sim:" +
            b.path() +
            "\", \"status\": 105, \"status_hex\": \"69\", \"timed_out\": true, \"io_error\": true, "
            "\"selected\": false, \"out_of_paper\": true, \"acknowledge\": true, \"not_busy\": "
            "false, "
            "\"ready\": false, \"up\": true, \"supplies\": [], \"supplies_changed_at\": null, "
            "\"reasons\": [], \"message\": null, \"model\": null, \"queued_jobs\": null, "
            "\"pages\": null}\n  ]\n}\n");
    EXPECT_EQ(host::cli::status_report(pc::MachineConfig{}, true, now), "{\n  \"ports\": []\n}\n");
    EXPECT_EQ(host::cli::status_report(pc::MachineConfig{}, false, now), "");
}

TEST(StatusReport, NamesAreEscapedForLinesAndJson) {
    TempDir dir;
    const std::string odd = dir / "a b\\\"c\xff";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    pc::MachineConfig config;
    std::string error;
    config.printers[0] = host::printers::make_printer("sim:" + odd, error);
    ASSERT_TRUE(config.printers[0]) << error;
    const auto now = std::chrono::steady_clock::now();
    const std::string line = host::cli::status_report(config, false, now);
    EXPECT_NE(line.find("sim:" + dir.path() + "/a\\x20b\\x5C\"c\xff status=90"), std::string::npos)
        << line;
    const std::string json = host::cli::status_report(config, true, now);
    EXPECT_NE(json.find("\"sim:" + dir.path() + "/a b\\\\\\\"c\\u00FF\""), std::string::npos)
        << json;
}

TEST(StatusReport, AnUnreachablePrinterStillGetsItsLine) {
    // A loopback port nobody listens on: the connection is refused at once.
    pc::MachineConfig config;
    std::string error;
    config.printers[0] = host::printers::make_printer("ipp://127.0.0.1:1/ipp/print", error);
    ASSERT_TRUE(config.printers[0]) << error;
    const std::string json = host::cli::status_report(
        config, true, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_NE(json.find("\"status_hex\": \"01\", \"timed_out\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"fault\": \"cannot connect to 127.0.0.1:1"), std::string::npos) << json;
}

}  // namespace
