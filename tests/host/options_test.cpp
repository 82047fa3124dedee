// SPDX-License-Identifier: MIT
// The command line: what each form sets, one clear message for every bad
// one with user-given text escaped, a usage text that lists every option,
// SPEC form and exit code, and the notice when no printer is found.
#include "host/cli/options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/cli/configure.h"
#include "host/common/quote.h"
#include "host/printers/device.h"
#include "support/fake_device_io.h"
#include "support/fake_discover_sources.h"

namespace {

using host::cli::Options;

host::cli::ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vardelux");
    return host::cli::parse_options(static_cast<int>(args.size()), args.data());
}

std::string joined(const std::vector<const char*>& args) {
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    return line;
}

// No byte a terminal would act on.
bool printable(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

TEST(Options, NoArgumentsGiveTheDefaults) {
    const host::cli::ParseResult r = parse({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.lpt, (std::array<std::string, 3>{}));
    EXPECT_EQ(r.options.adapter, pc::Adapter::vga);
    EXPECT_EQ(r.options.sound, Options::Sound::bell);
    EXPECT_FALSE(r.options.demo || r.options.status || r.options.json || r.options.help ||
                 r.options.version);
}

TEST(Options, EveryFormSetsItsField) {
    const host::cli::ParseResult r =
        parse({"--lpt1", "sim:/tmp/a", "--lpt2=ipp://host/ipp/print", "--lpt3", "cups:Office",
               "--adapter=ega-mono", "--sound", "off", "--status", "--json"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.lpt,
              (std::array<std::string, 3>{"sim:/tmp/a", "ipp://host/ipp/print", "cups:Office"}));
    EXPECT_EQ(r.options.adapter, pc::Adapter::ega_mono);
    EXPECT_EQ(r.options.sound, Options::Sound::off);
    EXPECT_TRUE(r.options.status);
    EXPECT_TRUE(r.options.json);

    struct Flag {
        std::vector<const char*> args;
        bool Options::*field;
    };
    const Flag flags[] = {
        {{"--demo"}, &Options::demo},
        {{"--demo", "--demo"}, &Options::demo},  // flags may repeat
        {{"--dem"}, &Options::demo},             // an unambiguous prefix
        {{"--status", "--status"}, &Options::status},
        {{"--help"}, &Options::help},
        {{"-h"}, &Options::help},
        {{"--hel"}, &Options::help},
        {{"--version"}, &Options::version},
        {{"-V"}, &Options::version},
        {{"--vers"}, &Options::version},
        {{"--demo", "--"}, &Options::demo},  // "--" alone ends the options
    };
    for (const Flag& f : flags) {
        const host::cli::ParseResult one = parse(f.args);
        EXPECT_EQ(one.error, "") << joined(f.args);
        EXPECT_TRUE(one.options.*(f.field)) << joined(f.args);
    }
    const std::pair<const char*, pc::Adapter> adapters[] = {
        {"vga", pc::Adapter::vga}, {"mcga", pc::Adapter::mcga}, {"ega", pc::Adapter::ega},
        {"cga", pc::Adapter::cga}, {"mda", pc::Adapter::mda},
    };
    for (const auto& [name, adapter] : adapters)
        EXPECT_EQ(parse({"--adapter", name}).options.adapter, adapter) << name;
    EXPECT_EQ(parse({"--ad", "cga"}).options.adapter, pc::Adapter::cga);
    // A SPEC may itself hold '=', and is taken as it stands even when it
    // looks like an option (getopt's rule; the SPEC check then refuses it).
    EXPECT_EQ(parse({"--lpt1=file:/tmp/a=b"}).options.lpt[0], "file:/tmp/a=b");
    EXPECT_EQ(parse({"--lpt1", "--demo"}).options.lpt[0], "--demo");
}

TEST(Options, TheFirstOfHelpAndVersionActsAndParsingStopsThere) {
    struct Case {
        std::vector<const char*> args;
        bool help, version;
        const char* error;
    };
    const Case cases[] = {
        {{"--version", "--help"}, false, true, ""},
        {{"--help", "--version"}, true, false, ""},
        {{"-hV"}, true, false, ""},
        {{"--help", "--bogus", "operand"}, true, false, ""},
        {{"--json", "--help"}, true, false, ""},
        {{"--bogus", "--help"}, false, false, "unrecognized option '--bogus'"},
        {{"--lpt1", "", "--version"},
         false,
         false,
         "option '--lpt1' needs a SPEC, for example --lpt1 sim:/tmp/printer"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.error) << joined(c.args);
        EXPECT_EQ(r.options.help, c.help) << joined(c.args);
        EXPECT_EQ(r.options.version, c.version) << joined(c.args);
    }
}

TEST(Options, EveryBadInputGetsOneMessageWithItsTextEscaped) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--lpt2", "sim:/tmp/a"},
         "--lpt2 needs --lpt1: the ports are given from LPT1 up, without gaps"},
        {{"--lpt1", "sim:/a", "--lpt3", "sim:/c"},
         "--lpt3 needs --lpt2: the ports are given from LPT1 up, without gaps"},
        {{"--lpt1"}, "option '--lpt1' needs a SPEC, for example --lpt1 sim:/tmp/printer"},
        {{"--lpt1="}, "option '--lpt1' needs a SPEC, for example --lpt1 sim:/tmp/printer"},
        // An empty argument is no SPEC; it used to mean "not given".
        {{"--lpt1", ""}, "option '--lpt1' needs a SPEC, for example --lpt1 sim:/tmp/printer"},
        {{"--lpt1", "sim:/a", "--lpt2", ""},
         "option '--lpt2' needs a SPEC, for example --lpt2 sim:/tmp/printer"},
        {{"--adapter", ""}, "option '--adapter' needs an adapter, for example --adapter vga"},
        {{"--lpt1", "sim:/a", "--lpt1", "sim:/b"}, "option '--lpt1' may be given only once"},
        {{"--adapter", "vga", "--adapter=vga"}, "option '--adapter' may be given only once"},
        {{"--sound", "off", "--sou", "bell"}, "option '--sound' may be given only once"},
        {{"--lpt4", "sim:/a"}, "unrecognized option '--lpt4'"},
        {{"--lpt", "sim:/a"},
         "option '--lpt' is ambiguous; possibilities: '--lpt1' '--lpt2' '--lpt3'"},
        {{"--s=x"},
         "option '--s' is ambiguous; possibilities: '--sound' '--status' '--supply-warning' "
         "'--supply-critical'"},
        {{"--adapter", "hercules"},
         "unknown adapter 'hercules' for --adapter: use vga, mcga, ega, ega-mono, cga or mda"},
        {{"--adapter"}, "option '--adapter' needs an adapter, for example --adapter vga"},
        {{"--sound", "beep"}, "unknown sound 'beep' for --sound: use bell or off"},
        {{"--demo", "--lpt1", "sim:/a"},
         "--demo brings its own printers and cannot be combined with --lpt1"},
        {{"--json"}, "--json works only together with --status or --watch"},
        {{"--demo", "--printers", "/etc/vardelux/printers"},
         "--demo brings its own printers and cannot be combined with --printers"},
        {{"--only", "office"}, "--only works only together with --status, --check or --watch"},
        {{"--status", "--only", "a", "--only", "b"}, "option '--only' may be given only once"},
        {{"--check", "--only", "a,,b"}, "an empty printer name in --only 'a,,b'"},
        {{"--o", "x"}, "option '--o' is ambiguous; possibilities: '--only' '--output'"},
        {{"--demo=yes"}, "option '--demo' takes no value"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--colour"}, "unrecognized option '--colour'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-Vx"}, ""},  // -V acts before the x is read
        {{"-xV"}, "invalid option -- 'x'"},
        {{"sim:/tmp/a"}, "extra operand 'sim:/tmp/a'"},
        {{"--demo", "-"}, "extra operand '-'"},
        {{"--", "--help"}, "extra operand '--help'"},
        {{"--demo", "--", "x"}, "extra operand 'x'"},
        // A URI where it does not belong loses its password all the same.
        {{"ipp://ops:S3cret@printer.local/ipp/print"},
         "extra operand 'ipp://printer.local/ipp/print'"},
        {{"--lpt4=ipp://ops:S3c/ret@printer.local/x"}, "unrecognized option '--lpt4=ipp://…'"},
        // Control bytes, C1 controls and broken UTF-8 never reach the terminal.
        {{"--adapter", "x\x1b]0;pwned\a\x1b[2J"},
         "unknown adapter 'x\\x1B]0;pwned\\x07\\x1B[2J' for --adapter: use vga, mcga, ega, "
         "ega-mono, cga or mda"},
        {{"--sound",
          "\xc2\x9b"
          "31m\xff\\"},
         "unknown sound '\\xC2\\x9B31m\\xFF\\x5C' for --sound: use bell or off"},
        {{"--\x1b[2J"}, "unrecognized option '--\\x1B[2J'"},
        {{"-\x1b"}, "invalid option -- '\\x1B'"},
        {{"\x1b[2J"}, "extra operand '\\x1B[2J'"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.message) << joined(c.args);
        EXPECT_TRUE(printable(r.error)) << joined(c.args);
    }
}

TEST(Options, DiscoverTakesItsSecondsOnlyAfterAnEqualsSignWithinRange) {
    using namespace std::chrono_literals;
    struct Case {
        std::vector<const char*> args;
        std::string error;
        std::chrono::milliseconds time = 3000ms;
        bool json = false;
    };
    const char* const bad_time =
        " for --discover: use seconds from 0.1 to 60, for example --discover=5 or "
        "--discover=0.5";
    const std::string bad = "invalid time '";
    const std::string itself =
        "--discover finds the printers itself and cannot be combined with --lpt1, --printers or "
        "--demo";
    const std::vector<Case> cases = {
        {{"--discover"}, ""},
        {{"--disc"}, ""},
        {{"--discover=5"}, "", 5000ms},
        {{"--discover=0.1"}, "", 100ms},
        {{"--discover=.25"}, "", 250ms},
        {{"--discover=1.125"}, "", 1125ms},
        {{"--discover=060"}, "", 60000ms},
        {{"--discover=60.000"}, "", 60000ms},
        {{"--discover", "--format", "json"}, "", 3000ms, true},
        {{"--json", "--discover=2"}, "", 2000ms, true},
        {{"--discover", "--format=text"}, ""},
        {{"--discover="}, "option '--discover' needs SECONDS, for example --discover=5"},
        {{"--discover=5", "--discover"}, "option '--discover' may be given only once"},
        {{"--discover", "5"},
         "extra operand '5' (--discover takes SECONDS only as --discover=SECONDS)"},
        {{"--discover=0.099"}, (bad + "0.099'" + bad_time)},
        {{"--discover=60.001"}, (bad + "60.001'" + bad_time)},
        {{"--discover=100"}, (bad + "100'" + bad_time)},
        {{"--discover=0"}, (bad + "0'" + bad_time)},
        {{"--discover=-1"}, (bad + "-1'" + bad_time)},
        {{"--discover=1e1"}, (bad + "1e1'" + bad_time)},
        {{"--discover=1,5"}, (bad + "1,5'" + bad_time)},
        {{"--discover=1."}, (bad + "1.'" + bad_time)},
        {{"--discover=1.2345"}, (bad + "1.2345'" + bad_time)},
        {{"--discover=."}, (bad + ".'" + bad_time)},
        {{"--discover= 5"}, (bad + " 5'" + bad_time)},
        {{"--discover=99999999999999999999"}, (bad + "99999999999999999999'" + bad_time)},
        {{"--discover=5\x1b[2J"}, (bad + "5\\x1B[2J'" + bad_time)},
        {{"--discover", "--lpt1", "sim:/a"}, itself},
        {{"--demo", "--discover"}, itself},
        {{"--discover", "--printers", "/etc/vardelux/printers"}, itself},
        {{"--discover", "--only", "office"},
         "--discover cannot be combined with --only: it lists every printer found"},
        {{"--discover", "--supply-warning", "15"},
         "--supply-warning works only together with --check"},
        {{"--discover", "--status"},
         "--discover cannot be combined with --status, --check, --watch or --output"},
        {{"--check", "--discover"},
         "--discover cannot be combined with --status, --check, --watch or --output"},
        {{"--discover", "--output", "/tmp/x"},
         "--discover cannot be combined with --status, --check, --watch or --output"},
        {{"--discover", "--format", "prometheus"},
         "--discover writes text or json, not prometheus"},
        {{"--discover", "--json", "--format", "text"},
         "--json is --format json and cannot be combined with another --format"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.error) << joined(c.args);
        EXPECT_TRUE(printable(r.error)) << joined(c.args);
        if (!r.error.empty()) continue;
        EXPECT_TRUE(r.options.discover) << joined(c.args);
        EXPECT_EQ(r.options.discover_time, c.time) << joined(c.args);
        EXPECT_EQ(r.options.json, c.json) << joined(c.args);
    }
    EXPECT_FALSE(parse({}).options.discover);
}

TEST(Options, ParsingLeavesTheCallersArgumentsAsTheyWere) {
    std::vector<const char*> args = {"vardelux", "--demo", "x", "--status", nullptr};
    const std::vector<const char*> before = args;
    (void)host::cli::parse_options(4, args.data());
    EXPECT_EQ(args, before);
}

TEST(Options, ConfigureErrorsCarryNoControlBytesAndNoFullStop) {
    struct Case {
        const char* spec;
        const char* starts;
    };
    const Case cases[] = {
        {"x\x1b]0;pwned\a\x1b[2J", "--lpt1: unknown printer 'x\\x1B]0;pwned\\x07\\x1B[2J': use "},
        {"sim:/nonexistent/\x1b[2J", "--lpt1: the folder /nonexistent/\\x1B[2J of sim:"},
        {"file:/nonexistent/\x9b"
         "a",
         "--lpt1: cannot open /nonexistent/\\x9Ba for printing"},
        {"/dev/\x1b"
         "lp",
         "--lpt1: /dev/\\x1Blp does not exist"},
    };
    for (const Case& c : cases) {
        Options options;
        options.lpt[0] = c.spec;
        pc::MachineConfig config;
        std::string error;
        EXPECT_FALSE(host::cli::configure(options, config, error)) << c.spec;
        EXPECT_EQ(error.rfind(c.starts, 0), 0u) << error;
        EXPECT_TRUE(printable(error)) << error;
        EXPECT_NE(error.back(), '.') << error;
    }
}

TEST(Quote, WritesWhatATerminalWouldActOnAsHex) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"sim:/tmp/printer", "sim:/tmp/printer"},
        {"a b'c\"", "a b'c\""},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        {"back\\slash", "back\\x5Cslash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
        {"\x9b"
         "2J",
         "\\x9B2J"},  // C1 CSI as a raw byte
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},                     // and as UTF-8
        {"\xc2\xa0", "\xc2\xa0"},             // U+00A0, the first after C1
        {"\xff\xfe", "\\xFF\\xFE"},           // never UTF-8
        {"\xe2\x82", "\\xE2\\x82"},           // cut short
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},  // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(host::escape_bytes(c.in), c.out) << c.in;
    EXPECT_EQ(host::escape_bytes("a b\tc", " "), "a\\x20b\\x09c");
    EXPECT_EQ(host::quote("it's\n"), "'it's\\x0A'");
    // A lower layer's sentence: its own backslashes stay, its full stop goes.
    EXPECT_EQ(host::message_text("no \\ or \x1b[2J here."), "no \\ or \\x1B[2J here");
    EXPECT_EQ(host::message_text("etc.."), "etc.");
}

TEST(NoPrinterNotice, SaysWhyDetectionFoundNothing) {
    using testing_pc::FakeDeviceIo;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> devices;  // path, errno of open()
        const char* group;                                 // of the devices
        const char* expected_group;                        // "" = none denied
    };
    const Case cases[] = {
        {"no device at all", {}, "lp", ""},
        {"no port behind it, busy", {{"/dev/lp0", ENXIO}, {"/dev/lp1", EBUSY}}, "lp", ""},
        {"no permission", {{"/dev/lp0", ENXIO}, {"/dev/usb/lp2", EACCES}}, "lp", "lp"},
        {"its own group", {{"/dev/usb/lp0", EPERM}}, "printers", "printers"},
        {"a root device", {{"/dev/lp1", EACCES}}, "root", "lp"},
    };
    for (const Case& c : cases) {
        auto io = std::make_shared<FakeDeviceIo>();
        for (const auto& device : c.devices) {
            const char* path = device.first;
            const int error = device.second;
            const bool usb = std::string_view(path).starts_with("/dev/usb/");
            io->add(path, usb ? host::printers::usblp_major : host::printers::lp_major, 0x90,
                    usb ? static_cast<unsigned>(path[11] - '0') : 0);
            io->with_device(path, [&](FakeDeviceIo::Device& d) {
                d.open_error = error;
                d.node.group = c.group;
            });
        }
        host::printers::DetectionNotes notes;
        EXPECT_TRUE(host::printers::detect_device_printers(io, &notes).empty()) << c.what;
        EXPECT_EQ(notes.denied_group, c.expected_group) << c.what;
    }
    const std::string none = host::cli::no_printer_notice("");
    EXPECT_EQ(none, "no printer found behind LPT1-3; try --discover, --lpt1 SPEC or --demo");
    const std::string denied = host::cli::no_printer_notice("lp");
    EXPECT_NE(denied.find("need membership of group lp"), std::string::npos) << denied;
    EXPECT_NE(denied.find("--demo"), std::string::npos) << denied;
    EXPECT_NE(denied.find("--discover"), std::string::npos) << denied;
    EXPECT_NE(denied.find("--lpt1 SPEC"), std::string::npos) << denied;
}

// The ports the devices left free take the CUPS queues: the default
// destination first, names the program refuses passed over, and nothing
// from a server that does not answer in time.
TEST(DefaultCupsQueues, TheDefaultFirstUpToTheFreePorts) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::vector<const char*> queues;
        const char* default_queue;
        std::size_t free_ports;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the default first", {"A", "B", "Office", "D"}, "Office", 3, {"Office", "A", "B"}},
        {"as many as ports are free", {"A", "B", "Office"}, "Office", 1, {"Office"}},
        {"no default", {"A", "B"}, "", 3, {"A", "B"}},
        {"a default the server does not list", {"A", "B"}, "Gone", 2, {"A", "B"}},
        {"names refused", {"Bad Name", "ok", "a/b"}, "Bad Name", 3, {"ok"}},
        {"every port taken by a device", {"A"}, "A", 0, {}},
        {"no queue", {}, "", 3, {}},
    };
    for (const Case& c : cases) {
        auto cups = std::make_shared<testing_pc::FakeCupsSource>();
        for (const char* q : c.queues) cups->answer.queues.push_back({q, "", ""});
        cups->answer.default_queue = c.default_queue;
        EXPECT_EQ(host::cli::default_cups_queues(cups, c.free_ports, 5s), c.expected) << c.what;
    }

    auto hung = std::make_shared<testing_pc::FakeCupsSource>();
    hung->answer.queues = {{"Office", "", ""}};
    hung->gate.close();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(host::cli::default_cups_queues(hung, 3, host::cli::default_cups_wait).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    hung->gate.release();
}

// --supply-warning, --supply-critical and --ignore shape --check's verdict.
TEST(Options, TheVerdictOptionsGoWithCheckOnly) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> warning;
        int critical;
        host::cli::IgnoreSet ignore;
        std::string error;
    };
    const std::string pct = ": use a whole number from 0 to 100";
    const Case cases[] = {
        {{"--check"}, std::nullopt, 0, {}, ""},
        {{"--check", "--supply-warning", "15", "--supply-critical=5"}, 15, 5, {}, ""},
        {{"--check", "--supply-warning", "0", "--supply-critical", "0"}, 0, 0, {}, ""},
        {{"--check", "--supply-warning", "100", "--supply-critical", "100"}, 100, 100, {}, ""},
        // With the printer's own low mark unknown here, no order to check.
        {{"--check", "--supply-critical", "30"}, std::nullopt, 30, {}, ""},
        {{"--check", "--ignore", "unreachable,offline"},
         std::nullopt,
         0,
         {.offline = true, .unreachable = true},
         ""},
        {{"--check", "--supply-warning", "101"},
         {},
         0,
         {},
         "invalid percentage '101' for '--supply-warning'" + pct},
        {{"--check", "--supply-warning", "1000"},
         {},
         0,
         {},
         "invalid percentage '1000' for '--supply-warning'" + pct},
        {{"--check", "--supply-critical", "-1"},
         {},
         0,
         {},
         "invalid percentage '-1' for '--supply-critical'" + pct},
        {{"--check", "--supply-critical", "5%"},
         {},
         0,
         {},
         "invalid percentage '5%' for '--supply-critical'" + pct},
        {{"--check", "--supply-warning", " 5"},
         {},
         0,
         {},
         "invalid percentage ' 5' for '--supply-warning'" + pct},
        {{"--check", "--supply-warning", "7.5"},
         {},
         0,
         {},
         "invalid percentage '7.5' for '--supply-warning'" + pct},
        {{"--check", "--supply-warning", ""},
         {},
         0,
         {},
         "option '--supply-warning' needs a percentage from 0 to 100, for example --supply-warning "
         "15"},
        {{"--check", "--supply-warning", "5", "--supply-warning", "6"},
         {},
         0,
         {},
         "option '--supply-warning' may be given only once"},
        {{"--check", "--supply-warning", "5", "--supply-critical", "6"},
         {},
         0,
         {},
         "--supply-critical 6 is above --supply-warning 5: a supply is critical at or below it"},
        {{"--check", "--ignore", "paper", "--ignore", "offline"},
         {},
         0,
         {},
         "option '--ignore' may be given only once"},
        {{"--check", "--ignore", "paper,,offline"},
         {},
         0,
         {},
         "an empty item in --ignore 'paper,,offline'"},
        {{"--check", "--ignore", "Paper"},
         {},
         0,
         {},
         "unknown item 'Paper' in --ignore: use offline, paper, supplies or unreachable"},
        {{"--status", "--ignore", "paper"}, {}, 0, {}, "--ignore works only together with --check"},
        {{"--supply-warning", "5"}, {}, 0, {}, "--supply-warning works only together with --check"},
        {{"--watch", "--supply-critical", "5"},
         {},
         0,
         {},
         "--supply-critical works only together with --check"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.error) << joined(c.args);
        if (!c.error.empty()) continue;
        EXPECT_EQ(r.options.verdict.supply_warning_percent, c.warning) << joined(c.args);
        EXPECT_EQ(r.options.verdict.supply_critical_percent, c.critical) << joined(c.args);
        EXPECT_EQ(r.options.verdict.ignore, c.ignore) << joined(c.args);
    }
}

TEST(Options, IntervalTakesSecondsFromHalfASecondToAnHour) {
    using namespace std::chrono_literals;
    struct Case {
        std::vector<const char*> args;
        std::string error;
        std::chrono::milliseconds interval = 1000ms;
    };
    const char* const bad_time =
        " for --interval: use seconds from 0.5 to 3600, for example --interval 5 or "
        "--interval 0.5";
    const std::string bad = "invalid time '";
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--interval", "5"}, "", 5000ms},
        {{"--interval=0.5"}, "", 500ms},
        {{"--interval", ".75"}, "", 750ms},
        {{"--interval", "2.125"}, "", 2125ms},
        {{"--interval", "3600"}, "", 3600000ms},
        {{"--interval", "03600.000"}, "", 3600000ms},
        {{"--inter", "10"}, "", 10000ms},
        {{"--watch", "--interval", "30", "--lpt1", "sim:/a"}, "", 30000ms},
        {{"--check", "--interval", "2"}, "", 2000ms},
        {{"--interval", "0.499"}, bad + "0.499'" + bad_time},
        {{"--interval", "0"}, bad + "0'" + bad_time},
        {{"--interval", "3600.001"}, bad + "3600.001'" + bad_time},
        {{"--interval", "86400"}, bad + "86400'" + bad_time},
        {{"--interval", "99999999999999999999"}, bad + "99999999999999999999'" + bad_time},
        {{"--interval", "-1"}, bad + "-1'" + bad_time},
        {{"--interval", "1e3"}, bad + "1e3'" + bad_time},
        {{"--interval", "1,5"}, bad + "1,5'" + bad_time},
        {{"--interval", "fast"}, bad + "fast'" + bad_time},
        {{"--interval", "1.0001"}, bad + "1.0001'" + bad_time},
        {{"--interval", "5s"}, bad + "5s'" + bad_time},
        {{"--interval", "5\x1b[2J"}, bad + "5\\x1B[2J'" + bad_time},
        {{"--interval="}, "option '--interval' needs SECONDS, for example --interval 5"},
        {{"--interval"}, "option '--interval' needs SECONDS, for example --interval 5"},
        {{"--interval", "5", "--interval", "5"}, "option '--interval' may be given only once"},
        {{"--discover", "--interval", "5"}, "--discover cannot be combined with --interval"},
    };
    for (const Case& c : cases) {
        const host::cli::ParseResult r = parse(c.args);
        EXPECT_EQ(r.error, c.error) << joined(c.args);
        EXPECT_TRUE(printable(r.error)) << joined(c.args);
        if (!r.error.empty()) continue;
        EXPECT_EQ(r.options.interval, c.interval) << joined(c.args);
    }
}

TEST(Options, UsageListsEveryOptionSpecFormAndExitCode) {
    const std::string usage = host::cli::usage_text();
    for (const char* part : {"--lpt1 SPEC",
                             "--lpt1=SPEC",
                             "--lpt2",
                             "--lpt3",
                             "--demo",
                             "--adapter",
                             "vga",
                             "mcga",
                             "ega-mono",
                             "cga",
                             "mda",
                             "--sound",
                             "bell",
                             "off",
                             "--status",
                             "--json",
                             "--check",
                             "--supply-warning PCT",
                             "--supply-critical PCT",
                             "--ignore WHAT[,WHAT]...",
                             "offline, paper, supplies, unreachable",
                             "--discover[=SECONDS]",
                             "Example: --discover=5",
                             "--interval SECONDS",
                             "-h, --help",
                             "-V, --version",
                             "Example: --lpt1 sim:/tmp/printer",
                             "Example: --lpt1 file:/tmp/printed.txt",
                             "Example: --lpt1 /dev/lp0",
                             "Example: --lpt1 /dev/usb/lp0",
                             "Example: --lpt1 ipp://printer.local/ipp/print",
                             "ipps://",
                             "Example: --lpt1 cups:Office",
                             "Example: --lpt1 snmp://printer.local",
                             "vardelux-demo/lptN.txt",
                             "at least 80x24",
                             "\n  0    success",
                             "\n  1    a failure while running",
                             "\n  2    a bad command line",
                             "\n  3    after ESC, a test line",
                             "\n  130  Ctrl-C",
                             "dies of the same signal"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(std::string(host::cli::version_text()),
                                 std::regex("vardelux \\d+\\.\\d+\\.\\d+\n"
                                            "Copyright \\(C\\) 2026 The Vardelux developers\n"
                                            "License MIT: <https://opensource.org/license/mit>\n"
                                            "(.+\n)*")))
        << host::cli::version_text();
}

}  // namespace
