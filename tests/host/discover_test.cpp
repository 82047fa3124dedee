// SPDX-License-Identifier: MIT
// --discover's search against fakes of the device files, the CUPS server
// and the DNS-SD browse: the names it gives, the comments, the quoting of
// what came from outside, the file read back by the printers file parser,
// the JSON form, and the deadline kept when a source hangs.
#include "host/discover/discover.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/cli/printers_file.h"
#include "support/fake_discover_sources.h"

namespace {

using namespace host::discover;
using namespace std::chrono_literals;
using testing_pc::FakeCupsSource;
using testing_pc::FakeDeviceFiles;
using testing_pc::FakeNetworkSource;

// A name keeps letters, digits, dot, dash and underscore. A whole UTF-8 character becomes one
// dash, as does a newline or a byte that belongs to no character, and empty text falls back to
// "printer".
TEST(DiscoverNames, OtherCharactersBecomeDashesAndLongNamesAreCut) {
    struct Case {
        std::string text, name;
    };
    // Replacing comes before cutting, and the limit is 64 characters. In the last case 63 x's and
    // a two-byte character give 63 x's and one dash, exactly 64, so "yz" is dropped and the
    // character is not split.
    const Case cases[] = {
        {"Office_2.lab-1", "Office_2.lab-1"},
        {"Office Printer", "Office-Printer"},
        {"B\xC3\xBCro", "B-ro"},  // one character, one dash
        {"a\nb\xFF", "a-b-"},
        {"", "printer"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "\xC3\xBC" + "yz", std::string(63, 'x') + "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(printer_name_from(c.text), c.name) << c.text;
}

// Results come back in the order of the wishes, so an earlier wish keeps the plain name and a
// later one takes the number.
TEST(DiscoverNames, ClashesInAnyCaseAndThePortsNamesGetANumber) {
    const std::string long_name(64, 'p');
    const std::vector<std::string> wishes{"lp0", "lp0", "LP0",     "LPT1",    "lpt2", "x-2",
                                          "x",   "x",   long_name, long_name, "a b",  "a-b"};
    // LP0 becomes LP0-3 because lp0 and lp0-2 are taken when case is disregarded. LPT1 and lpt2
    // get a number although no other wish holds them. The second x skips x-2, which was asked for
    // outright. The second long name loses two p's, so that 62 and "-2" still make 64. "a b" turns
    // into a-b first and so clashes with the real a-b.
    const std::vector<std::string> names{
        "lp0", "lp0-2", "LP0-3", "LPT1-2",  "lpt2-2",
        "x-2", "x",     "x-3",   long_name, std::string(62, 'p') + "-2",
        "a-b", "a-b-2"};
    EXPECT_EQ(unique_names(wishes), names);
}

TEST(DiscoverNames, FieldsAreQuotedWhenTheyHoldMoreThanPlainText) {
    struct Case {
        std::string text, field;
    };
    // Colons, slashes, dots and dashes stay bare, so common specs need no quotes. A space, =, # or
    // a non-ASCII character brings quotes around the whole field, and inside them a quote or
    // backslash gets a backslash in front.
    const Case cases[] = {
        {"cups:Office", "cups:Office"},
        {"ipps://office.local:631/ipp/print", "ipps://office.local:631/ipp/print"},
        {"cups:B\xC3\xBCro", "\"cups:B\xC3\xBCro\""},
        {"cups:a=b", "\"cups:a=b\""},
        {"cups:my queue", "\"cups:my queue\""},
        {"#x", "\"#x\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
    };
    for (const Case& c : cases) EXPECT_EQ(file_field(c.text), c.field) << c.text;
}

// A machine with something of everything, and of what can go wrong.
struct Site {
    FakeDeviceFiles devices;
    CupsAnswer cups;
    NetworkAnswer network;

    Site() {
        // Each value is the error of opening the file, then its group. No error gives a line
        // without comment. EACCES brings the advice to join the group, while ENODEV gives just the
        // reason, though a group is set there too.
        devices.files["/dev/lp0"] = {};
        devices.files["/dev/usb/lp1"] = {EACCES, "lp"};
        devices.files["/dev/usb/lp2"] = {ENODEV, "lp"};
        // LPT1 clashes with a port's name and lp0 with the device above. The fourth name needs
        // quotes but can be used, and the last, with its space, cannot. lp0's description only
        // repeats its name, so the file shows no comment for it.
        cups.queues = {{"LPT1", "", "Generic"},
                       {"Office", "Office Laser", "HP LaserJet 4000"},
                       {"lp0", "lp0", ""},
                       {"B\xC3\xBCro=2", "", ""},
                       {"bad name", "", ""}};
        // The default stands second here and comes first in the file; the other queues keep the
        // order given.
        cups.default_queue = "Office";
        const auto service = [](std::string name, bool secure, std::string host,
                                std::string address, int port, std::string rp, bool resolves) {
            NetworkService s;
            s.name = std::move(name);
            s.secure = secure;
            s.domain = "local";
            s.host_name = std::move(host);
            s.address = std::move(address);
            s.port = port;
            s.resource = std::move(rp);
            s.host_resolves = resolves;
            return s;
        };
        // The two Office Printer entries are one printer announced plainly and securely, and they
        // end as one ipps entry on port 443. Lab's host does not resolve, so its address is used.
        // Nowhere has port 0, which leaves a warning and no printer.
        network.services = {
            service("Office Printer", false, "office.local", "192.168.1.20", 631, "ipp/print",
                    true),
            service("Office Printer", true, "office.local", "192.168.1.20", 443, "ipp/print", true),
            service("Lab", true, "lab.local", "fe80::1%eth0", 631, "/ipp/print queue", false),
            // A name and host made to add a line of their own.
            service("Evil\nlp9 /dev/sda", false, "evil\n.local", "10.0.0.9", 631, "", true),
            service("Nowhere", false, "nowhere.local", "10.0.0.10", 0, "ipp/print", true),
        };
        // Set on the secure entry of the pair, the one whose URI is kept; the file's comment for
        // Office Printer shows it.
        network.services[1].make_and_model = "Example Office 9000";
    }
    // Puts the answers together directly, with no waiting or deadline, so the deadline tests can
    // use it as the result to compare with.
    Result assembled() const { return assemble(find_devices(devices), cups, network); }
};

// A fixed time, so that the header line and the JSON time can be compared exactly.
const auto written_at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 24} + 12h;

TEST(DiscoverFile, DevicesThenQueuesThenNetworkPrintersWithTheirComments) {
    // Names are made unique over all three sections: the queue lp0 becomes lp0-2 after the device
    // lp0. The 2 in B-ro-2 is no such number but comes from "=2" in the queue's name. Devices that
    // cannot be opened stay live lines under a comment, while the refused queue is commented out.
    // In Lab's URI the zone's % is written %25 and the space %20, and the newline in Evil's
    // comment is escaped so that it cannot begin a line.
    const std::string expected =
        "# Printers found by vardelux 1.0.0 --discover on 2026-12-24 at 12:00:00 UTC.\n"
        "# One printer a line, NAME SPEC, for --printers FILE.\n"
        "\n"
        "# Printer devices\n"
        "lp0 /dev/lp0\n"
        "# /dev/usb/lp1 cannot be opened (Permission denied): join the group lp and log in "
        "again\n"
        "usb-lp1 /dev/usb/lp1\n"
        "# /dev/usb/lp2 cannot be opened (No such device)\n"
        "usb-lp2 /dev/usb/lp2\n"
        "\n"
        "# CUPS queues\n"
        "# Office: Office Laser, HP LaserJet 4000, the default destination\n"
        "Office cups:Office\n"
        "# LPT1: Generic\n"
        "LPT1-2 cups:LPT1\n"
        "lp0-2 cups:lp0\n"
        "B-ro-2 \"cups:B\xC3\xBCro=2\"\n"
        "# vardelux cannot take this queue: its name holds a space, a slash, a backslash, a "
        "quote, ? or #, or is not UTF-8 text\n"
        "# bad-name \"cups:bad name\"\n"
        "\n"
        "# Network printers (DNS-SD)\n"
        "# Evil\\x0Alp9 /dev/sda: address 10.0.0.9, host evil\\x0A.local (not fit for a URI)\n"
        "Evil-lp9--dev-sda ipp://10.0.0.9:631/\n"
        "# Lab: address fe80::1%eth0, host lab.local (not resolved here)\n"
        "Lab \"ipps://[fe80::1%25eth0]:631/ipp/print%20queue\"\n"
        "# Office Printer: Example Office 9000, address 192.168.1.20\n"
        "Office-Printer ipps://office.local:443/ipp/print\n";
    const Result result = Site().assembled();
    EXPECT_EQ(printers_file_text(result, "vardelux 1.0.0 --discover", written_at), expected);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              "the network printer 'Nowhere' gave no host name, address and port fit for a URI");
}

TEST(DiscoverFile, ReadsBackThroughThePrintersFileParser) {
    const Result result = Site().assembled();
    const auto parsed =
        host::cli::parse_printers_file(printers_file_text(result, "test", written_at), "found");
    ASSERT_EQ(parsed.error, "");
    std::vector<std::pair<std::string, std::string>> read, written;
    for (const auto& p : parsed.printers) read.emplace_back(p.name, p.spec);
    // Entries that are not usable stand in the file as comments, which the parser passes over, so
    // they must be left out here too.
    for (const auto& f : result.printers)
        if (f.usable) written.emplace_back(f.name, f.spec);
    EXPECT_EQ(read, written);
    // Three devices, four of the five queues and three network printers.
    EXPECT_EQ(read.size(), 10u);  // all but the queue it cannot take
}

TEST(DiscoverFile, NothingFoundIsSaidSo) {
    const std::string text = printers_file_text(Result{}, "test", written_at);
    // The newlines on both sides make sure the sentence is a comment line of its own.
    EXPECT_NE(text.find("\n# No printer was found.\n"), std::string::npos) << text;
    // A file with nothing but comments must still be accepted, not taken for a broken one.
    EXPECT_EQ(host::cli::parse_printers_file(text, "found").error, "");
}

TEST(DiscoverJson, OneDocumentWithEveryPrinterAndWarning) {
    const Result result = Site().assembled();
    const auto doc = nlohmann::json::parse(json_document(result, "vardelux 1.0.0", written_at));
    EXPECT_EQ(doc["written_by"], "vardelux 1.0.0");
    EXPECT_EQ(doc["time"], "2026-12-24T12:00:00Z");
    // Stops the test on a mismatch, since the loop and the fixed indexes below rely on both lists
    // having the same length.
    ASSERT_EQ(doc["printers"].size(), result.printers.size());
    for (std::size_t i = 0; i < result.printers.size(); ++i) {
        EXPECT_EQ(doc["printers"][i]["name"], result.printers[i].name);
        EXPECT_EQ(doc["printers"][i]["spec"], result.printers[i].spec);
    }
    // The indexes follow the file's order: 0 to 2 are devices, 3 to 7 queues with the default
    // first, 8 to 10 network printers. The unusable queue, 7, is in the JSON as an entry marked
    // so.
    const auto& office = doc["printers"][3];
    EXPECT_EQ(office["source"], "cups");
    EXPECT_EQ(office["default"], true);
    EXPECT_EQ(office["description"], "Office Laser");
    EXPECT_EQ(office["make_and_model"], "HP LaserJet 4000");
    EXPECT_EQ(doc["printers"][7]["usable"], false);
    const auto& evil = doc["printers"][8];
    EXPECT_EQ(evil["source"], "dns-sd");
    // The name keeps its real newline here, since JSON's own escaping holds it within the string;
    // the printers file shows \x0A instead.
    EXPECT_EQ(evil["service"], "Evil\nlp9 /dev/sda");
    EXPECT_EQ(evil["address"], "10.0.0.9");
    EXPECT_EQ(evil["port"], 631);
    EXPECT_EQ(doc["printers"][0]["source"], "device");
    EXPECT_EQ(doc["printers"][1]["comments"][0],
              "/dev/usb/lp1 cannot be opened (Permission denied): join the group lp and log in "
              "again");
    EXPECT_EQ(doc["warnings"], nlohmann::json(result.warnings));
}

TEST(DiscoverJson, BytesThatAreNotUtf8KeepTheDocumentValid) {
    Result result;
    Found f;
    f.origin = Origin::cups;
    f.name = "q";
    f.spec = "cups:q\xFF";
    f.usable = false;
    result.printers.push_back(f);
    result.warnings.push_back("a \"quoted\"\tname");
    const auto doc = nlohmann::json::parse(json_document(result, "test", written_at));
    // The lone byte FF comes out as the character U+00FF, C3 BF in UTF-8. Written raw it would
    // make the parse above throw.
    EXPECT_EQ(doc["printers"][0]["spec"], "cups:q\xC3\xBF");
    EXPECT_EQ(doc["warnings"][0], "a \"quoted\"\tname");
}

TEST(DiscoverWarnings, WhatCouldNotBeAskedIsSaid) {
    CupsAnswer cups;
    cups.error = "the CUPS server did not answer (Connection refused)";
    NetworkAnswer network;
    network.error = "network printers were not looked for: the Avahi daemon cannot be reached";
    network.notes = {"2 network printers announced but not resolved in time"};
    const Result result = assemble({}, cups, network);
    // The CUPS error gets its consequence added by assemble(), while the network error and the
    // notes pass through unchanged, in that order.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "the CUPS server did not answer (Connection refused), so no CUPS queue is "
                  "listed",
                  "network printers were not looked for: the Avahi daemon cannot be reached",
                  "2 network printers announced but not resolved in time"}));
}

// The caller keeps its own pointers to the two fakes, so it can work their gates while discover()
// runs. The answers are filled in before any source is asked.
Sources fake_sources(const Site& site, std::shared_ptr<FakeCupsSource> cups,
                     std::shared_ptr<FakeNetworkSource> network) {
    auto devices = std::make_shared<FakeDeviceFiles>(site.devices);
    cups->answer = site.cups;
    network->answer = site.network;
    return {devices, cups, network};
}

TEST(DiscoverDeadline, SourcesThatHangAreLeftAtTheDeadline) {
    const Site site;
    auto cups = std::make_shared<FakeCupsSource>();
    auto network = std::make_shared<FakeNetworkSource>();
    cups->gate.close();
    network->gate.close();
    const auto start = Clock::now();
    const Result result = discover(300ms, fake_sources(site, cups, network));
    const auto took = Clock::now() - start;
    // Opened after the result and the time are taken, so a late answer cannot slip into either,
    // and whatever still waits at a gate can finish.
    cups->gate.release();
    network->gate.release();

    EXPECT_LT(took, 2s);
    // The browse was told to end before discover() stopped waiting for it
    // (start + 300 ms is no bound: the call may begin later on a loaded
    // machine).
    EXPECT_LT(network->until(), start + took);
    // The device files have no gate, so their answer is kept although both other sources hang.
    ASSERT_EQ(result.printers.size(), 3u);  // the devices
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "the CUPS server did not answer within 0.3 s, so no CUPS queue is listed",
                  "the Avahi daemon did not answer within 0.3 s, so no network printer is "
                  "listed"}));
}

TEST(DiscoverDeadline, AnswersThatComeInTimeAreTakenWithoutWaitingOutTheTime) {
    const Site site;
    auto cups = std::make_shared<FakeCupsSource>();
    auto network = std::make_shared<FakeNetworkSource>();
    cups->gate.close();
    // The CUPS server answers after a while, well within the time.
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        cups->gate.release();
    });
    const auto start = Clock::now();
    const Result result = discover(30s, fake_sources(site, cups, network));
    const auto took = Clock::now() - start;
    late.join();

    // The answer comes after about 100 ms; waiting out the full 30 s would fail this, and a loaded
    // machine still has ample room.
    EXPECT_LT(took, 15s);
    EXPECT_EQ(result.printers.size(), site.assembled().printers.size());
    // Comparing the whole text shows that an answer fetched under a deadline loses or reorders
    // nothing against one assembled directly.
    EXPECT_EQ(printers_file_text(result, "test", written_at),
              printers_file_text(site.assembled(), "test", written_at));
}

TEST(DiscoverDeadline, TheCupsQueuesAloneWithinAShortTime) {
    auto cups = std::make_shared<FakeCupsSource>();
    cups->answer.queues = {{"Office", "", ""}};
    const CupsAnswer answered = cups_queues_within(cups, 5s);
    EXPECT_EQ(answered.error, "");
    ASSERT_EQ(answered.queues.size(), 1u);
    EXPECT_EQ(answered.queues[0].name, "Office");

    // The fake still holds the Office queue from above, so an empty list below shows that the wait
    // was given up.
    cups->gate.close();
    const auto start = Clock::now();
    const CupsAnswer hung = cups_queues_within(cups, 50ms);
    EXPECT_LT(Clock::now() - start, 2s);
    cups->gate.release();
    EXPECT_TRUE(hung.queues.empty());
    // Below the tenths of a second used for 0.3 s, the time is given in milliseconds. The words
    // about no queue being listed are missing because assemble() adds them.
    EXPECT_EQ(hung.error, "the CUPS server did not answer within 50 ms");
}

}  // namespace
