// SPDX-License-Identifier: MIT
// The command line: what each form sets, one clear error for every bad one,
// and a usage text that lists every option and SPEC form.
#include "host/cli/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

host::cli::ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vardelux");
    return host::cli::parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, NoArgumentsGiveTheDefaults) {
    const host::cli::ParseResult r = parse({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.lpt, (std::array<std::string, 3>{}));
    EXPECT_EQ(r.options.adapter, pc::Adapter::vga);
    EXPECT_EQ(r.options.sound, host::cli::Options::Sound::bell);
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
    EXPECT_EQ(r.options.sound, host::cli::Options::Sound::off);
    EXPECT_TRUE(r.options.status);
    EXPECT_TRUE(r.options.json);

    struct Flag {
        const char* arg;
        bool host::cli::Options::*field;
    };
    for (const Flag f :
         {Flag{"--demo", &host::cli::Options::demo}, Flag{"--help", &host::cli::Options::help},
          Flag{"--version", &host::cli::Options::version}}) {
        const host::cli::ParseResult one = parse({f.arg});
        EXPECT_EQ(one.error, "") << f.arg;
        EXPECT_TRUE(one.options.*(f.field)) << f.arg;
    }
    const std::pair<const char*, pc::Adapter> adapters[] = {
        {"vga", pc::Adapter::vga}, {"mcga", pc::Adapter::mcga}, {"ega", pc::Adapter::ega},
        {"cga", pc::Adapter::cga}, {"mda", pc::Adapter::mda},
    };
    for (const auto& [name, adapter] : adapters)
        EXPECT_EQ(parse({"--adapter", name}).options.adapter, adapter) << name;
    // A SPEC may itself hold '='.
    EXPECT_EQ(parse({"--lpt1=file:/tmp/a=b"}).options.lpt[0], "file:/tmp/a=b");
}

TEST(Options, EveryBadInputGetsOneClearSentence) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--lpt2", "sim:/tmp/a"},
         "--lpt2 needs --lpt1: the ports are given from LPT1 up, without gaps."},
        {{"--lpt1", "sim:/a", "--lpt3", "sim:/c"},
         "--lpt3 needs --lpt2: the ports are given from LPT1 up, without gaps."},
        {{"--lpt1"}, "option --lpt1 needs a SPEC, for example --lpt1 sim:/tmp/printer."},
        {{"--lpt1="}, "option --lpt1 needs a SPEC, for example --lpt1 sim:/tmp/printer."},
        {{"--lpt1", "--demo"}, "option --lpt1 needs a SPEC, for example --lpt1 sim:/tmp/printer."},
        {{"--lpt1", "sim:/a", "--lpt1", "sim:/b"}, "option --lpt1 given twice."},
        {{"--lpt4", "sim:/a"}, "unknown option '--lpt4'."},
        {{"--adapter", "hercules"},
         "unknown adapter 'hercules' for --adapter: use vga, mcga, ega, ega-mono, cga or mda."},
        {{"--adapter"}, "option --adapter needs an adapter, for example --adapter vga."},
        {{"--sound", "beep"}, "unknown sound 'beep' for --sound: use bell or off."},
        {{"--demo", "--lpt1", "sim:/a"},
         "--demo brings its own printers and cannot be combined with --lpt1."},
        {{"--json"}, "--json works only together with --status or --watch."},
        {{"--demo=yes"}, "option --demo takes no value."},
        {{"--colour"}, "unknown option '--colour'."},
        {{"-h"}, "unknown option '-h'."},
        {{"sim:/tmp/a"}, "unexpected argument 'sim:/tmp/a'."},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(parse(c.args).error, c.message) << line;
    }
}

TEST(Options, UsageListsEveryOptionAndSpecFormWithAnExample) {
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
                             "--help",
                             "--version",
                             "Example: --lpt1 sim:/tmp/printer",
                             "Example: --lpt1 file:/tmp/printed.txt",
                             "Example: --lpt1 /dev/lp0",
                             "Example: --lpt1 /dev/usb/lp0",
                             "Example: --lpt1 ipp://printer.local/ipp/print",
                             "ipps://",
                             "Example: --lpt1 cups:Office",
                             "vardelux-demo/lptN.txt"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    EXPECT_TRUE(
        std::regex_match(std::string(host::cli::version_text()), std::regex(R"(\d+\.\d+\.\d+)")))
        << host::cli::version_text();
}

}  // namespace
