// SPDX-License-Identifier: MIT
// The monitoring forms in-process: --check's state and line, the Prometheus
// metrics and their label values, the metrics file's rewrite, --watch's
// lines and timestamps, and how the new options go together.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "host/cli/check.h"
#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/prometheus.h"
#include "host/cli/reading.h"
#include "host/cli/verdict.h"
#include "host/cli/watch.h"
#include "host/printers/backend.h"
#include "host/printers/printers.h"
#include "support/temp_dir.h"

namespace {

using host::cli::CheckState;
using host::cli::Options;
using testing_pc::TempDir;

// A port whose status, first answer and fault a test sets, published as a
// backend publishes them.
class FakePort : public host::printers::Backend {
public:
    FakePort(std::uint8_t status, bool answered, std::string fault) {
        host::printers::Report r;
        r.status = status;
        r.answered = answered;
        r.fault = std::move(fault);
        reports_.publish(std::move(r));
    }
    bool print(std::span<const std::uint8_t>) override { return false; }
    std::string describe() const override { return "fake"; }
    bool wait_for_first_answer(std::int64_t timeout_ms) override {
        longest_wait_ms = std::max(longest_wait_ms, timeout_ms);
        return report()->answered;
    }
    std::int64_t longest_wait_ms = -1;
};

struct PortCase {
    std::uint8_t status;
    bool answered = true;
    std::string fault = "";
};

pc::MachineConfig config_of(const std::vector<PortCase>& ports) {
    pc::MachineConfig config;
    for (std::size_t i = 0; i < ports.size(); ++i)
        config.printers[i] =
            std::make_shared<FakePort>(ports[i].status, ports[i].answered, ports[i].fault);
    return config;
}

std::vector<host::cli::PortReading> read(const std::vector<PortCase>& ports) {
    return host::cli::read_ports(config_of(ports), std::chrono::steady_clock::now());
}

// One port for each state the check and the metrics tell apart.
struct StateCase {
    const char* name;
    PortCase port;
    CheckState state;
    const char* what;  // the check's words for the port
    bool ready, up;
};
const StateCase state_cases[] = {
    {"ready", {0x90}, CheckState::ok, "ready", true, true},
    {"ready with acknowledge", {0xD0}, CheckState::ok, "ready", true, true},
    {"busy printing", {0x10}, CheckState::ok, "busy printing", false, true},
    {"off line, not busy", {0x80}, CheckState::warning, "off line", false, true},
    {"off line and busy", {0x00}, CheckState::warning, "off line", false, true},
    // A parallel printer raises ERROR whenever it goes off line.
    {"off line, with bit 3 up", {0x08}, CheckState::warning, "off line", false, true},
    {"I/O error while selected", {0x98}, CheckState::critical, "I/O error", false, true},
    {"out of paper", {0x28}, CheckState::critical, "out of paper", false, true},
    {"out of paper, still selected", {0xB0}, CheckState::critical, "out of paper", false, true},
    {"timed out", {0x01}, CheckState::critical, "timed out", false, true},
    {"device gone", {0x09}, CheckState::critical, "timed out", false, true},
    {"no answer yet", {0x01, false}, CheckState::critical, "no answer", false, false},
    {"no answer, and why",
     {0x01, false, "connection refused"},
     CheckState::critical,
     "no answer (connection refused)",
     false,
     false},
    // The last answer looked fine, but the backend has lost its printer since.
    {"a fault of the backend",
     {0x90, true, "connection refused"},
     CheckState::critical,
     "fault (connection refused)",
     true,
     false},
};

TEST(Check, EachStateGivesItsExitStatusAndLine) {
    for (const StateCase& c : state_cases) {
        const host::cli::CheckResult r = host::cli::check_result(read({c.port}), {});
        static constexpr const char* names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.line, std::string("VARDELUX ") + names[static_cast<int>(c.state)] + " - LPT1 " +
                              c.what + " | LPT1=" + std::to_string(c.port.status) + ";;;0;255")
            << c.name;
    }
}

TEST(Check, TheWorstPortDecidesAndEveryPortIsListed) {
    struct Case {
        std::vector<PortCase> ports;
        CheckState state;
        std::string line;
    };
    const Case cases[] = {
        {{{0x90}, {0x90}},
         CheckState::ok,
         "VARDELUX OK - LPT1 ready, LPT2 ready | LPT1=144;;;0;255 LPT2=144;;;0;255"},
        {{{0x10}, {0x80}, {0x90}},
         CheckState::warning,
         "VARDELUX WARNING - LPT1 busy printing, LPT2 off line, LPT3 ready | LPT1=16;;;0;255 "
         "LPT2=128;;;0;255 LPT3=144;;;0;255"},
        {{{0x28}, {0x80}},
         CheckState::critical,
         "VARDELUX CRITICAL - LPT1 out of paper, LPT2 off line | LPT1=40;;;0;255 "
         "LPT2=128;;;0;255"},
        // The line is one line, and '|' would start the performance data.
        {{{0x01, true, "bad | answer\nfrom printer"}},
         CheckState::critical,
         "VARDELUX CRITICAL - LPT1 fault (bad / answer from printer) | LPT1=1;;;0;255"},
        {{},
         CheckState::unknown,
         "VARDELUX UNKNOWN - no printer ports are configured, and no printer devices were found"},
    };
    for (const Case& c : cases) {
        const host::cli::CheckResult r = host::cli::check_result(read(c.ports), {});
        EXPECT_EQ(r.state, c.state) << c.line;
        EXPECT_EQ(r.line, c.line);
    }
    EXPECT_EQ(host::cli::check_unknown("unknown option '--x'.").line,
              "VARDELUX UNKNOWN - unknown option '--x'.");
}

TEST(Check, TheBackendsGetUntilTheDeadlineForTheirFirstAnswers) {
    const pc::MachineConfig config = config_of({{0x90}, {0x01, false}});
    const auto readings =
        host::cli::read_ports(config, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // The port without an answer was given what was left of the 5 s.
    const auto& second = static_cast<const FakePort&>(*config.printers[1]);
    EXPECT_GT(second.longest_wait_ms, 0);
    EXPECT_LE(second.longest_wait_ms, 5000);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_FALSE(readings[1].answered);
    EXPECT_TRUE(readings[0].answered);
}

TEST(Check, IsRecognisedOnAnyCommandLine) {
    struct Case {
        std::vector<const char*> args;
        bool check;
    };
    const Case cases[] = {
        {{"vardelux", "--check"}, true},
        {{"vardelux", "--bogus", "--check"}, true},
        {{"vardelux", "--lpt1", "sim:/x", "--check", "--lpt3"}, true},
        {{"vardelux", "--status"}, false},
        {{"vardelux", "--check=1"}, false},
        {{"vardelux"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::cli::check_requested(static_cast<int>(c.args.size()), c.args.data()),
                  c.check)
            << c.args.size();
}

// The samples of a metrics text: "name{labels}" to value. Fails the test on
// a line that is neither a comment nor "series value" (a timestamp would
// make three fields).
std::map<std::string, std::string> samples(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
        const auto close = line.rfind('}');
        const auto space = line.find(' ', close == std::string::npos ? 0 : close);
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos) continue;
        EXPECT_EQ(line.find(' ', space + 1), std::string::npos) << "a timestamp: " << line;
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

TEST(Prometheus, EachStateGivesItsGauges) {
    const std::string labels = "{port=\"LPT1\",printer=\"fake\"}";
    for (const StateCase& c : state_cases) {
        const auto m = samples(host::cli::prometheus_report(read({c.port})));
        const auto value = [&](const std::string& name) {
            const auto it = m.find("vardelux_printer_" + name + labels);
            return it == m.end() ? std::string("(missing)") : it->second;
        };
        const auto bit = [&](int mask) { return (c.port.status & mask) ? "1" : "0"; };
        EXPECT_EQ(value("status"), std::to_string(c.port.status)) << c.name;
        EXPECT_EQ(value("timed_out"), bit(0x01)) << c.name;
        EXPECT_EQ(value("io_error"), bit(0x08)) << c.name;
        EXPECT_EQ(value("selected"), bit(0x10)) << c.name;
        EXPECT_EQ(value("out_of_paper"), bit(0x20)) << c.name;
        EXPECT_EQ(value("acknowledge"), bit(0x40)) << c.name;
        EXPECT_EQ(value("not_busy"), bit(0x80)) << c.name;
        EXPECT_EQ(value("ready"), c.ready ? "1" : "0") << c.name;
        EXPECT_EQ(value("up"), c.up ? "1" : "0") << c.name;
        EXPECT_EQ(m.at("vardelux_ports"), "1");
        EXPECT_EQ(m.size(), 11u) << c.name;
    }
}

TEST(Prometheus, TheWholeTextOfOnePort) {
    host::cli::PortReading r;
    r.port = "LPT2";
    r.printer = "ipp://user:secret@printer.local:631/ipp/print";
    r.status = 0x90;
    r.ready = true;
    r.read_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798113601005));
    const std::string l = "{port=\"LPT2\",printer=\"ipp://printer.local:631/ipp/print\"}";
    EXPECT_EQ(
        host::cli::prometheus_report({r}),
        "# HELP vardelux_ports Printers reported: the ports configured, then those of the printers "
        "file.\n"
        "# TYPE vardelux_ports gauge\n"
        "vardelux_ports 1\n"
        "# HELP vardelux_printer_status The BIOS printer status byte of the port (0-255).\n"
        "# TYPE vardelux_printer_status gauge\n"
        "vardelux_printer_status" +
            l +
            " 144\n"
            "# HELP vardelux_printer_timed_out Bit 0 of the status byte: time-out.\n"
            "# TYPE vardelux_printer_timed_out gauge\n"
            "vardelux_printer_timed_out" +
            l +
            " 0\n"
            "# HELP vardelux_printer_io_error Bit 3 of the status byte: I/O error.\n"
            "# TYPE vardelux_printer_io_error gauge\n"
            "vardelux_printer_io_error" +
            l +
            " 0\n"
            "# HELP vardelux_printer_selected Bit 4 of the status byte: selected (on line).\n"
            "# TYPE vardelux_printer_selected gauge\n"
            "vardelux_printer_selected" +
            l +
            " 1\n"
            "# HELP vardelux_printer_out_of_paper Bit 5 of the status byte: out of paper.\n"
            "# TYPE vardelux_printer_out_of_paper gauge\n"
            "vardelux_printer_out_of_paper" +
            l +
            " 0\n"
            "# HELP vardelux_printer_acknowledge Bit 6 of the status byte: acknowledge.\n"
            "# TYPE vardelux_printer_acknowledge gauge\n"
            "vardelux_printer_acknowledge" +
            l +
            " 0\n"
            "# HELP vardelux_printer_not_busy Bit 7 of the status byte: not busy.\n"
            "# TYPE vardelux_printer_not_busy gauge\n"
            "vardelux_printer_not_busy" +
            l +
            " 1\n"
            "# HELP vardelux_printer_ready Whether the monitor would send its test line: no "
            "time-out, no I/O error, selected, paper present, not busy.\n"
            "# TYPE vardelux_printer_ready gauge\n"
            "vardelux_printer_ready" +
            l +
            " 1\n"
            "# HELP vardelux_printer_up Whether the backend has had an answer from the printer "
            "and reports no fault.\n"
            "# TYPE vardelux_printer_up gauge\n"
            "vardelux_printer_up" +
            l +
            " 1\n"
            "# HELP vardelux_printer_last_read_timestamp_seconds When the status was read, in "
            "seconds since 1970-01-01 UTC.\n"
            "# TYPE vardelux_printer_last_read_timestamp_seconds gauge\n"
            "vardelux_printer_last_read_timestamp_seconds" +
            l +
            " 1798113601.005\n"
            // What a printer that says nothing more gives: the families, no samples.
            "# HELP vardelux_printer_supply_level_percent A supply's level in percent of its "
            "capacity (a receptacle's: how full it is).\n"
            "# TYPE vardelux_printer_supply_level_percent gauge\n"
            "# HELP vardelux_printer_supply_low Whether a supply is low or empty, or a receptacle "
            "full, by the printer's mark.\n"
            "# TYPE vardelux_printer_supply_low gauge\n"
            "# HELP vardelux_printer_state_reason 1 for each word the printer gives for its state "
            "(printer-state-reasons).\n"
            "# TYPE vardelux_printer_state_reason gauge\n"
            "# HELP vardelux_printer_queued_jobs Jobs waiting at the printer or its queue.\n"
            "# TYPE vardelux_printer_queued_jobs gauge\n"
            "# HELP vardelux_printer_pages_total Pages the printer has printed in its life.\n"
            "# TYPE vardelux_printer_pages_total counter\n");
    EXPECT_EQ(host::cli::prometheus_report({}),
              "# HELP vardelux_ports Printers reported: the ports configured, then those of the "
              "printers file.\n"
              "# TYPE vardelux_ports gauge\n"
              "vardelux_ports 0\n");
}

TEST(Prometheus, LabelValuesAreEscapedAndValidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"sim:/tmp/p", "sim:/tmp/p"},
        {"a\\b\"c\nd", "a\\\\b\\\"c\\nd"},
        {"tab\tand\rcr", "tab\tand\rcr"},  // the format escapes only these three
        {"caf\xC3\xA9 \xF0\x9F\x96\xA8", "caf\xC3\xA9 \xF0\x9F\x96\xA8"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},            // a sequence cut short
        {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},  // '/' in two bytes
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond\xF4\x90\x80\x80", "beyond\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(host::cli::prometheus_label_value(in), out) << in;
}

std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(MetricsFile, IsReplacedWholeAndReadableByTheCollector) {
    TempDir dir;
    const std::string path = dir / "vardelux.prom";
    std::string error;
    ASSERT_TRUE(host::cli::replace_file(path, "first 1\n", error)) << error;
    ASSERT_TRUE(host::cli::replace_file(path, "second 2\n", error)) << error;
    EXPECT_EQ(testing_pc::read_file(path), "second 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary file is left beside it.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"vardelux.prom"});

    // A folder that does not exist: a clear reason, and nothing changes.
    EXPECT_FALSE(host::cli::replace_file(dir / "none/vardelux.prom", "x 1\n", error));
    EXPECT_EQ(error.rfind("cannot write " + dir.path() + "/none/vardelux.prom: ", 0), 0u) << error;
    // A folder in the way of the rename: the old file stays, the temporary goes.
    ASSERT_EQ(::mkdir((dir / "taken.prom").c_str(), 0700), 0);
    EXPECT_FALSE(host::cli::replace_file(dir / "taken.prom", "x 1\n", error));
    EXPECT_EQ(folder_names(dir.path()).size(), 2u);
}

// The rename would put a plain file in place of whatever is at the path:
// what is not a regular file is refused, before the watch starts and at
// each rewrite, and stays as it was.
TEST(MetricsFile, WhatIsNotARegularFileIsNeverReplaced) {
    struct Case {
        const char* what;                                              // as the refusal names it
        std::function<bool(const std::string&, const TempDir&)> make;  // false: cannot here
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const std::string& p, const TempDir& d) {
             testing_pc::write_file(d / "target", "kept\n");
             return ::symlink((d / "target").c_str(), p.c_str()) == 0;
         }},
        {"a symbolic link",
         [](const std::string& p, const TempDir& d) {
             return ::symlink((d / "nowhere").c_str(), p.c_str()) == 0;
         }},
        {"a FIFO",
         [](const std::string& p, const TempDir&) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"a folder",
         [](const std::string& p, const TempDir&) { return ::mkdir(p.c_str(), 0700) == 0; }},
        // The null device's numbers; needs root (CAP_MKNOD).
        {"a device",
         [](const std::string& p, const TempDir&) {
             return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "vardelux.prom";
        if (!c.make(path, dir)) {
            std::printf("skipped %s: %s\n", c.what, std::strerror(errno));
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const auto names = folder_names(dir.path());

        const std::string refusal = host::cli::metrics_file_refusal(path);
        EXPECT_NE(refusal.find(path + ": it is " + c.what), std::string::npos) << refusal;
        std::string error;
        EXPECT_FALSE(host::cli::replace_file(path, "x 1\n", error)) << c.what;
        EXPECT_EQ(error, refusal);
        Options options;
        options.watch = true;
        options.format = Options::Format::prometheus;
        options.output = path;
        pc::MachineConfig config;
        EXPECT_FALSE(host::cli::configure(options, config, error)) << c.what;
        EXPECT_TRUE(error.starts_with("--output: refusing ")) << error;
        EXPECT_FALSE(config.printers[0]) << "no printer set up";

        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(folder_names(dir.path()), names) << c.what << ": no temporary file";
        if (::access((dir / "target").c_str(), F_OK) == 0) {
            EXPECT_EQ(testing_pc::read_file(dir / "target"), "kept\n");
        }
    }
    // A regular file or none at all is what it takes.
    TempDir dir;
    EXPECT_EQ(host::cli::metrics_file_refusal(dir / "new.prom"), "");
    testing_pc::write_file(dir / "old.prom", "x 0\n");
    EXPECT_EQ(host::cli::metrics_file_refusal(dir / "old.prom"), "");
}

// Runs the test with TZ set, and puts it back after.
class WithZone {
public:
    explicit WithZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~WithZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(Watch, TimestampsAreLocalIso8601WithTheOffset) {
    // 2026-12-24 11:00:01.750 UTC and 2026-07-01 10:00:00 UTC.
    const std::chrono::system_clock::time_point winter(std::chrono::milliseconds(1798110001750));
    const std::chrono::system_clock::time_point summer(std::chrono::seconds(1782900000));
    struct Case {
        const char* zone;
        std::chrono::system_clock::time_point t;
        const char* text;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2026-12-24T12:00:01+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2026-07-01T12:00:00+02:00"},
        {"UTC0", winter, "2026-12-24T11:00:01+00:00"},
        {"NST3:30", winter, "2026-12-24T07:30:01-03:30"},
    };
    for (const Case& c : cases) {
        const WithZone zone(c.zone);
        EXPECT_EQ(host::cli::iso8601_local(c.t), c.text) << c.zone;
    }
}

TEST(Watch, LinesAreTheStatusLinesWithTheTime) {
    const WithZone zone("UTC0");
    host::cli::PortReading r;
    r.port = "LPT1";
    r.printer = "sim:/tmp/a b";
    r.status = 0x28;
    r.fault = "";
    r.read_at = std::chrono::system_clock::time_point(std::chrono::seconds(1798110001));
    EXPECT_EQ(host::cli::watch_line(r, Options::Format::text),
              "2026-12-24T11:00:01+00:00 LPT1 sim:/tmp/a\\x20b status=28 timed-out=0 io-error=1 "
              "selected=0 out-of-paper=1 acknowledge=0 not-busy=0 ready=0 reasons=none");
    r.fault = "no \"answer\"";
    EXPECT_EQ(host::cli::watch_line(r, Options::Format::json),
              "{\"time\": \"2026-12-24T11:00:01+00:00\", \"port\": \"LPT1\", \"printer\": "
              "\"sim:/tmp/a b\", \"status\": 40, \"status_hex\": \"28\", \"timed_out\": false, "
              "\"io_error\": true, \"selected\": false, \"out_of_paper\": true, \"acknowledge\": "
              "false, \"not_busy\": false, \"ready\": false, \"up\": false, \"fault\": \"no "
              "\\\"answer\\\"\", \"supplies\": [], \"supplies_changed_at\": null, \"reasons\": [], "
              "\"message\": null, \"model\": null, \"queued_jobs\": null, \"pages\": null}");
}

// A sim: folder removed while the forms watch it: the port reads 08 and its
// backend names the fault, so the check, the metrics and the JSON agree that
// it is not up.
TEST(Monitoring, ASimFolderRemovedIsAFaultInEveryForm) {
    TempDir dir;
    const std::string folder = dir / "p1";
    std::filesystem::create_directories(folder);
    std::string error;
    pc::MachineConfig config;
    config.printers[0] = host::printers::make_printer("sim:" + folder, error);
    ASSERT_TRUE(config.printers[0]) << error;
    const auto now = std::chrono::steady_clock::now();
    ASSERT_EQ(host::cli::check_result(host::cli::read_ports(config, now), {}).state,
              CheckState::ok);

    std::filesystem::remove_all(folder);
    // The folder watch publishes the loss from its own thread.
    for (int i = 0; i < 500 && config.printers[0]->fault().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto readings = host::cli::read_ports(config, now);
    const host::cli::CheckResult check = host::cli::check_result(readings, {});
    EXPECT_EQ(check.state, CheckState::critical);
    EXPECT_EQ(check.line, "VARDELUX CRITICAL - LPT1 fault (the folder " + folder +
                              " is missing) | LPT1=8;;;0;255");
    const auto m = samples(host::cli::prometheus_report(readings));
    const std::string labels = "{port=\"LPT1\",printer=\"sim:" + folder + "\"}";
    EXPECT_EQ(m.at("vardelux_printer_status" + labels), "8");
    EXPECT_EQ(m.at("vardelux_printer_up" + labels), "0");
    const std::string json = host::cli::watch_line(readings.at(0), Options::Format::json);
    EXPECT_NE(json.find("\"up\": false, \"fault\": \"the folder " + folder + " is missing\","),
              std::string::npos)
        << json;
}

host::cli::ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vardelux");
    return host::cli::parse_options(static_cast<int>(args.size()), args.data());
}

TEST(MonitoringOptions, EachFormSetsItsFields) {
    struct Case {
        std::vector<const char*> args;
        bool status, check, watch;
        Options::Format format;
        const char* output;
    };
    const Case cases[] = {
        {{"--status", "--format", "prometheus"},
         true,
         false,
         false,
         Options::Format::prometheus,
         ""},
        {{"--status", "--format=text"}, true, false, false, Options::Format::text, ""},
        {{"--status", "--json"}, true, false, false, Options::Format::json, ""},
        {{"--status", "--json", "--format", "json"}, true, false, false, Options::Format::json, ""},
        {{"--check"}, false, true, false, Options::Format::text, ""},
        {{"--watch"}, false, false, true, Options::Format::text, ""},
        {{"--watch", "--json"}, false, false, true, Options::Format::json, ""},
        {{"--watch", "--format", "prometheus", "--output", "/tmp/v.prom"},
         false,
         false,
         true,
         Options::Format::prometheus,
         "/tmp/v.prom"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        ASSERT_EQ(r.error, "") << c.args[0] << " " << c.args.size();
        EXPECT_EQ(r.options.status, c.status) << c.args.size();
        EXPECT_EQ(r.options.check, c.check) << c.args.size();
        EXPECT_EQ(r.options.watch, c.watch) << c.args.size();
        EXPECT_EQ(r.options.format, c.format) << c.args.size();
        EXPECT_EQ(r.options.json, c.format == Options::Format::json) << c.args.size();
        EXPECT_EQ(r.options.output, c.output) << c.args.size();
    }
}

TEST(MonitoringOptions, UsageNamesThem) {
    const std::string usage = host::cli::usage_text();
    for (const char* part : {"--format FORMAT", "prometheus", "--check", "--watch", "--output FILE",
                             "/var/lib/prometheus/node-exporter/vardelux.prom",
                             "--listen ADDRESS:PORT", "--watch --listen 127.0.0.1:9817"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

TEST(MonitoringOptions, EveryBadCombinationGetsOneClearSentence) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--status", "--check"}, "--status, --check and --watch cannot be combined"},
        {{"--check", "--watch"}, "--status, --check and --watch cannot be combined"},
        {{"--status", "--format", "yaml"},
         "unknown format 'yaml' for --format: use text, json or prometheus"},
        {{"--status", "--format"}, "option '--format' needs a format, for example --format json"},
        {{"--status", "--format", "json", "--format", "text"},
         "option '--format' may be given only once"},
        {{"--status", "--json", "--format", "text"},
         "--json is --format json and cannot be combined with another --format"},
        {{"--format", "json"}, "--format works only together with --status or --watch"},
        {{"--check", "--format", "json"}, "--format works only together with --status or --watch"},
        {{"--check", "--json"}, "--json works only together with --status or --watch"},
        {{"--watch", "--format", "prometheus"},
         "--watch --format prometheus needs --output FILE, the file it keeps up to date, or "
         "--listen ADDRESS:PORT to serve the metrics"},
        {{"--watch", "--output", "/tmp/v.prom"},
         "--output works only together with --watch --format prometheus"},
        {{"--status", "--format", "prometheus", "--output", "/tmp/v.prom"},
         "--output works only together with --watch --format prometheus"},
        {{"--watch", "--format", "prometheus", "--output"},
         "option '--output' needs a FILE, for example --output "
         "/var/lib/prometheus/node-exporter/vardelux.prom"},
        {{"--check=yes"}, "option '--check' takes no value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(parse(c.args).error, c.message) << line;
    }
}

// --listen goes with --watch in every format, --output optional beside it;
// what it cannot listen on is refused before anything starts.
TEST(MonitoringOptions, ListenGoesWithWatchInAnyFormat) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // "" accepted
    };
    const Case cases[] = {
        {{"--watch", "--listen", "127.0.0.1:9817"}, ""},
        {{"--watch", "--json", "--listen", "[::1]:9817"}, ""},
        {{"--watch", "--format", "prometheus", "--listen", ":9817"}, ""},
        {{"--watch", "--format", "prometheus", "--output", "/tmp/v.prom", "--listen", ":1"}, ""},
        {{"--listen", "127.0.0.1:9817"}, "--listen works only together with --watch"},
        {{"--status", "--listen", "127.0.0.1:9817"}, "--listen works only together with --watch"},
        {{"--check", "--listen", "127.0.0.1:9817"}, "--listen works only together with --watch"},
        {{"--discover", "--listen", "127.0.0.1:9817"},
         "--discover cannot be combined with --listen"},
        {{"--watch", "--listen", "127.0.0.1:0"},
         "--listen: port 0 is not a port to listen on; give one, as in 127.0.0.1:9817"},
        {{"--watch", "--listen", "[::1]:0"},
         "--listen: port 0 is not a port to listen on; give one, as in [::1]:9817"},
        {{"--watch", "--listen", "localhost:9817"},
         "--listen: not a numeric IPv4 address: 'localhost' (names are not looked up: give "
         "127.0.0.1:9817, [::1]:9817 or :9817 for every address)"},
        {{"--watch", "--listen", "127.0.0.1:65536"}, "--listen: port 65536 past 65535"},
        {{"--watch", "--listen", "9817"},
         "--listen: no port in the address '9817': give 127.0.0.1:9817, [::1]:9817 or :9817 "
         "for every address"},
        {{"--watch", "--listen", ""},
         "option '--listen' needs an ADDRESS:PORT, for example --listen 127.0.0.1:9817"},
        {{"--watch", "--listen", ":1", "--listen", ":2"},
         "option '--listen' may be given only once"},
        {{"--watch", "--listen", ":1", "--output", "/tmp/v.prom"},
         "--output works only together with --watch --format prometheus"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.error) << line;
        if (!*c.error) {
            EXPECT_EQ(r.options.listen, c.args.back()) << line;
        }
    }
}

}  // namespace
