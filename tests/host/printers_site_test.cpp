// SPDX-License-Identifier: MIT
// A printers file wired into the program: which printers the forms report
// and under what name, the ports of the screen, --only, the refusals that
// reading and making the printers add to the parser's, --check's short line,
// and what a reload keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/check.h"
#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/prometheus.h"
#include "host/cli/status.h"
#include "support/temp_dir.h"

namespace {

using host::cli::Configured;
using host::cli::Options;
using testing_pc::TempDir;
using testing_pc::write_file;

const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };

// A sim: printer in its own folder of dir, showing status.
std::string sim(const TempDir& dir, const std::string& name, const std::string& status = "90") {
    std::filesystem::create_directory(dir / name);
    ::chmod((dir / name).c_str(), 0700);
    write_file(dir / name + "/status", status + "\n");
    return "sim:" + (dir / name);
}

Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vardelux");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const host::cli::ParseResult r =
        host::cli::parse_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(r.error, "");
    return r.options;
}

struct Made {
    bool ok = false;
    std::string error;
    pc::MachineConfig config;
    Configured configured;
};
Made make(std::vector<std::string> args) {
    Made s;
    s.ok = host::cli::configure(parse(std::move(args)), s.config, s.error, nullptr, &s.configured);
    return s;
}

std::vector<std::string> names(const host::cli::Site& site) {
    std::vector<std::string> out;
    for (const auto& m : site) out.push_back(m.name);
    return out;
}

class PrintersSite : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(file,
                   "# the site\n"
                   "office " +
                       sim(dir, "a") +
                       " site=berlin room=\"main hall\"\n"
                       "hall " +
                       sim(dir, "b", "80") +
                       "\n"
                       "\n"
                       "store " +
                       sim(dir, "c") +
                       " site=x\n"
                       "yard " +
                       sim(dir, "d") + "\n");
        ::chmod(file.c_str(), 0600);
    }
    TempDir dir;
    const std::string file = dir / "printers";
};

TEST_F(PrintersSite, FormsReportThePortsThenTheFileInOrderWithLabels) {
    const Made s = make({"--status", "--printers", file, "--lpt1", sim(dir, "port")});
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(names(s.configured.site),
              (std::vector<std::string>{"LPT1", "office", "hall", "store", "yard"}));

    const std::string text = host::cli::status_report(s.configured.site, false, soon());
    EXPECT_NE(text.find("\noffice sim:" + (dir / "a") + " status=90 "), std::string::npos) << text;
    EXPECT_NE(text.find("\nhall sim:" + (dir / "b") + " status=80 "), std::string::npos) << text;

    const std::string json = host::cli::status_report(s.configured.site, true, soon());
    EXPECT_NE(json.find("{\"port\": \"office\", \"printer\": \"sim:" + (dir / "a") + "\""),
              std::string::npos);
    EXPECT_NE(json.find(", \"labels\": {\"site\": \"berlin\", \"room\": \"main hall\"}}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("\"labels\": {}"), std::string::npos) << "no empty labels object";

    const std::string metrics =
        host::cli::prometheus_report(host::cli::read_ports(s.configured.site, soon()));
    EXPECT_NE(metrics.find("\nvardelux_ports 5\n"), std::string::npos);
    // Every series of office carries its labels, after port and printer.
    const std::string office = "{port=\"office\",printer=\"sim:" + (dir / "a") + "\"";
    const std::string labels = ",site=\"berlin\",room=\"main hall\"}";
    std::size_t series = 0;
    for (std::size_t at = metrics.find(office); at != std::string::npos;
         at = metrics.find(office, at + 1)) {
        ++series;
        EXPECT_EQ(metrics.compare(at + office.size(), labels.size(), labels), 0)
            << metrics.substr(at, 120);
    }
    EXPECT_GT(series, 5u);
    EXPECT_NE(metrics.find("{port=\"hall\",printer=\"sim:" + (dir / "b") + "\"} "),
              std::string::npos);
}

TEST_F(PrintersSite, TheScreenTakesTheFilesFirstThreeOrThoseNamedByLptN) {
    const Made first = make({"--printers", file});
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(first.config.printers[2]);
    EXPECT_EQ(first.config.printers[0]->describe(), "sim:" + (dir / "a"));
    EXPECT_EQ(first.config.printers[1]->describe(), "sim:" + (dir / "b"));
    EXPECT_EQ(first.config.printers[2]->describe(), "sim:" + (dir / "c"));

    // Named by --lptN, a printer is reported once, under its port, with its
    // labels; a SPEC still works beside names.
    const Made named = make({"--check", "--printers", file, "--lpt1", "store", "--lpt2",
                             sim(dir, "e"), "--lpt3", "office"});
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_EQ(named.config.printers[0]->describe(), "sim:" + (dir / "c"));
    EXPECT_EQ(named.config.printers[2]->describe(), "sim:" + (dir / "a"));
    EXPECT_EQ(names(named.configured.site),
              (std::vector<std::string>{"LPT1", "LPT2", "LPT3", "hall", "yard"}));
    ASSERT_EQ(named.configured.site[2].labels.size(), 2u);
    EXPECT_EQ(named.configured.site[2].labels[1].value, "main hall");
    // One printer behind both: the port and the form read the same.
    EXPECT_EQ(named.configured.site[0].printer, named.config.printers[0]);
}

TEST_F(PrintersSite, OnlyNarrowsToTheNamesInTheSitesOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"--only", "yard,office"}, {"office", "yard"}},
        {{"--only", "hall"}, {"hall"}},
        // A printer behind a port answers to its NAME and to the port's.
        {{"--lpt1", "store", "--only", "store,yard"}, {"LPT1", "yard"}},
        {{"--lpt1", "store", "--only", "lpt1"}, {"LPT1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--status", "--printers", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Made s = make(args);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(names(s.configured.site), c.want) << c.args[1];
    }
}

TEST_F(PrintersSite, RefusalsNameTheFileAndLineAndNoPassword) {
    write_file(dir / "bad-spec", "good " + sim(dir, "g") +
                                     "\n# a printer that cannot be\n"
                                     "net ipp://user:secret@127.0.0.1:notaport/ipp/print\n");
    write_file(dir / "bad-line", "ok " + sim(dir, "h") + "\nok " + sim(dir, "i") + "\n");
    write_file(dir / "missing-folder", "x sim:" + (dir / "nowhere") + "\n");
    std::filesystem::create_directory(dir / "folder");
    // Sparse: larger than the limit without the disk it would take.
    write_file(dir / "huge", "");
    std::filesystem::resize_file(dir / "huge", host::cli::max_printers_file_bytes + 1);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--status", "--printers", dir / "bad-spec"}, dir / "bad-spec" + ":3: "},
        {{"--status", "--printers", dir / "bad-line"},
         dir / "bad-line" + ":2: printer name 'ok' is already used on line 1"},
        {{"--printers", dir / "missing-folder"}, dir / "missing-folder" + ":1: the folder "},
        {{"--status", "--printers", file, "--lpt1", "nothere"},
         "--lpt1: no printer 'nothere' in the printers file '" + file + "'"},
        {{"--status", "--printers", file, "--only", "office,gone"},
         "--only: no printer 'gone' among the ports and in the printers file"},
        {{"--status", "--printers", dir / "folder"},
         "cannot read the printers file '" + (dir / "folder") + "': it is not a regular file"},
        {{"--status", "--printers", dir / "huge"},
         "cannot read the printers file '" + (dir / "huge") + "': it is larger than 4 MiB"},
        {{"--status", "--printers", dir / "absent"},
         "cannot read the printers file '" + (dir / "absent") + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        const Made s = make(c.args);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error.substr(0, c.error.size()), c.error) << s.error;
        EXPECT_EQ(s.error.find("secret"), std::string::npos) << s.error;
    }
}

TEST_F(PrintersSite, APasswordInAFileOthersMayReadIsWarnedOf) {
    const std::string pw = dir / "with-password";
    write_file(pw, "x " + sim(dir, "p") + "\ny ipp://u:secret@127.0.0.1:1/ipp/print\n");
    for (const unsigned mode : {0644u, 0600u}) {
        ::chmod(pw.c_str(), mode);
        const host::cli::LoadedFile loaded = host::cli::load_printers_file(pw);
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(loaded.warning.empty(), mode == 0600u) << loaded.warning;
        EXPECT_EQ(loaded.warning.find("secret"), std::string::npos);
    }
}

TEST_F(PrintersSite, AReloadKeepsThePrintersThatStay) {
    const Options options = parse({"--watch", "--printers", file});
    pc::MachineConfig config;
    std::string error;
    Configured c;
    ASSERT_TRUE(host::cli::configure(options, config, error, nullptr, &c)) << error;

    // office stays, hall goes, store takes a new SPEC, new comes.
    write_file(file, "new " + sim(dir, "n") + "\noffice " + sim(dir, "a") + " site=paris\nstore " +
                         sim(dir, "s2") + "\n");
    const host::cli::LoadedFile again = host::cli::load_printers_file(file);
    ASSERT_EQ(again.error, "");
    host::cli::Site next;
    ASSERT_TRUE(host::cli::reload_site(options, c.ports, c.site, again.printers, next, error))
        << error;
    EXPECT_EQ(names(next), (std::vector<std::string>{"new", "office", "store"}));
    EXPECT_EQ(next[1].printer, c.site[0].printer) << "office kept as it was";
    EXPECT_EQ(next[1].labels.at(0).value, "paris") << "with the labels of now";
    EXPECT_NE(next[2].printer, c.site[2].printer) << "store made anew for its new SPEC";
    EXPECT_EQ(next[2].printer->describe(), "sim:" + (dir / "s2"));

    // A SPEC that cannot be made leaves the set as it was.
    write_file(file, "office " + sim(dir, "a") + "\nbad sim:" + (dir / "nowhere") + "\n");
    const host::cli::LoadedFile bad = host::cli::load_printers_file(file);
    host::cli::Site untouched = next;
    EXPECT_FALSE(host::cli::reload_site(options, c.ports, next, bad.printers, untouched, error));
    EXPECT_EQ(error.substr(0, file.size() + 3), file + ":2:");
    EXPECT_EQ(names(untouched), (std::vector<std::string>{"new", "office", "store"}));
}

// A site's readings without printers behind them: name and status byte.
std::vector<host::cli::PortReading> site_of(std::size_t count, std::size_t off_line,
                                            std::size_t out_of_paper) {
    std::vector<host::cli::PortReading> out;
    for (std::size_t i = 0; i < count; ++i) {
        host::cli::PortReading r;
        r.port = "p" + std::to_string(i);
        r.status = i < off_line ? 0x80 : i < off_line + out_of_paper ? 0x28 : 0x90;
        r.ready = r.status == 0x90;
        out.push_back(r);
    }
    return out;
}

TEST(CheckSummary, NamesTheFirstTenNotOkAndCountsTheRest) {
    using host::cli::CheckState;
    struct Case {
        std::size_t count, off_line, out_of_paper;
        bool per_printer;
        CheckState state;
        std::string line;
    };
    const std::string counts_200 = " | printers=200;;;0 ok=";
    const Case cases[] = {
        {200, 0, 0, false, CheckState::ok,
         "VARDELUX OK - 200 of 200 OK" + counts_200 + "200;;;0 warning=0;;;0 critical=0;;;0"},
        {200, 2, 1, false, CheckState::critical,
         "VARDELUX CRITICAL - p0 off line, p1 off line, p2 out of paper; 197 of 200 OK" +
             counts_200 + "197;;;0 warning=2;;;0 critical=1;;;0"},
        {200, 12, 3, false, CheckState::critical,
         "VARDELUX CRITICAL - p0 off line, p1 off line, p2 off line, p3 off line, p4 off line, "
         "p5 off line, p6 off line, p7 off line, p8 off line, p9 off line and 5 more; "
         "185 of 200 OK" +
             counts_200 + "185;;;0 warning=12;;;0 critical=3;;;0"},
        {2, 1, 0, true, CheckState::warning,
         "VARDELUX WARNING - p0 off line; 1 of 2 OK | p0=128;;;0;255 p1=144;;;0;255"},
        {0, 0, 0, false, CheckState::unknown, "VARDELUX UNKNOWN - no printer to check"},
    };
    for (const Case& c : cases) {
        const auto r = host::cli::check_summary(site_of(c.count, c.off_line, c.out_of_paper),
                                                c.per_printer, {});
        EXPECT_EQ(r.state, c.state) << r.line;
        EXPECT_EQ(r.line, c.line);
    }
}

}  // namespace
