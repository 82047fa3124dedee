// SPDX-License-Identifier: MIT
// --check's judgement of a printer: its words, its supplies, the status
// byte's rules for a printer without words, the thresholds and --ignore;
// and the line over several printers.
#include "host/cli/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/printers/printers.h"
#include "host/printers/supplies.h"

namespace {

using host::cli::CheckState;
using host::cli::IgnoreSet;
using host::cli::PrinterState;
using host::cli::VerdictOptions;
using namespace host::printers;

Supply supply(std::string name, SupplyClass cls, std::optional<int> level,
              std::optional<int> low_mark = {}, std::optional<int> high_mark = {}) {
    Supply s;
    s.name = std::move(name);
    s.kind = cls == SupplyClass::receptacle ? "waste-toner" : "toner";
    s.supply_class = cls;
    s.color = cls == SupplyClass::receptacle ? "none" : "black";
    s.level_percent = level;
    s.state = supply_state_at(cls, level, low_mark.value_or(default_low_percent),
                              high_mark.value_or(default_high_percent));
    s.low_mark_percent = low_mark;
    s.high_mark_percent = high_mark;
    return s;
}
Supply toner(std::optional<int> level, std::optional<int> low_mark = {}) {
    return supply("black toner", SupplyClass::consumed, level, low_mark);
}
Supply waste(int level, std::optional<int> high_mark = {}) {
    return supply("waste tank", SupplyClass::receptacle, level, {}, high_mark);
}

// A parallel or USB printer, or sim: without a reasons file.
PrinterState byte_printer(std::uint8_t status, Supplies supplies = {}) {
    PrinterState p;
    p.port = "LPT1";
    p.status = status;
    p.supplies = std::move(supplies);
    return p;
}
// An IPP printer, idle unless its byte says otherwise.
PrinterState word_printer(std::vector<std::string_view> reasons, Supplies supplies = {},
                          std::uint8_t status = st_ready) {
    PrinterState p = byte_printer(status, std::move(supplies));
    p.gives_words = true;
    p.words = state_words_from_reasons(reasons);
    return p;
}
PrinterState no_answer(std::string fault, Supplies supplies = {}) {
    PrinterState p = byte_printer(0x90, std::move(supplies));
    p.answered = !fault.empty();  // a fault comes from an answer gone bad
    p.fault = std::move(fault);
    return p;
}

VerdictOptions ignoring(IgnoreSet ignore) {
    VerdictOptions o;
    o.ignore = ignore;
    return o;
}

const std::string toner_perf = ";@10;@0;0;100";
const std::string waste_perf = ";@90:100;@100:100;0;100";

struct Case {
    const char* what;
    PrinterState printer;
    VerdictOptions options;
    CheckState state;
    std::string text;
    std::vector<std::string> perfdata;
};

void check(const Case& c) {
    const host::cli::PrinterVerdict v = host::cli::printer_verdict(c.printer, c.options);
    EXPECT_EQ(v.state, c.state) << c.what;
    EXPECT_EQ(v.text, c.text) << c.what;
    EXPECT_EQ(v.perfdata, c.perfdata) << c.what;
}

TEST(Verdict, APrinterWithoutWordsIsJudgedByItsStatusByte) {
    const Case cases[] = {
        {"ready", byte_printer(0x90), {}, CheckState::ok, "LPT1 ready", {"LPT1=144;;;0;255"}},
        {"busy", byte_printer(0x10), {}, CheckState::ok, "LPT1 busy printing", {"LPT1=16;;;0;255"}},
        // The demo's LPT2: an off-line parallel printer raises ERROR too.
        {"not selected, error up",
         byte_printer(0x08),
         {},
         CheckState::warning,
         "LPT1 off line",
         {"LPT1=8;;;0;255"}},
        {"not selected, not busy",
         byte_printer(0x80),
         {},
         CheckState::warning,
         "LPT1 off line",
         {"LPT1=128;;;0;255"}},
        {"selected with error",
         byte_printer(0x98),
         {},
         CheckState::critical,
         "LPT1 I/O error",
         {"LPT1=152;;;0;255"}},
        // The demo's LPT3: out of paper, which also takes it off line.
        {"out of paper",
         byte_printer(0x28),
         {},
         CheckState::critical,
         "LPT1 out of paper",
         {"LPT1=40;;;0;255"}},
        {"out of paper, selected",
         byte_printer(0xB0),
         {},
         CheckState::critical,
         "LPT1 out of paper",
         {"LPT1=176;;;0;255"}},
        {"device gone",
         byte_printer(0x09),
         {},
         CheckState::critical,
         "LPT1 timed out",
         {"LPT1=9;;;0;255"}},
        {"no first answer",
         no_answer(""),
         {},
         CheckState::critical,
         "LPT1 no answer",
         {"LPT1=144;;;0;255"}},
        // Supplies read before the fault say nothing of now.
        {"a fault of the backend",
         no_answer("connection refused", {toner(3)}),
         {},
         CheckState::critical,
         "LPT1 fault (connection refused)",
         {"LPT1=144;;;0;255"}},
        // sim: with a supplies file but no reasons.
        {"supplies beside the byte",
         byte_printer(0x08, {toner(8)}),
         {},
         CheckState::warning,
         "LPT1 off line, black toner 8 %",
         {"LPT1=8;;;0;255", "'LPT1 black toner'=8%" + toner_perf}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Verdict, APrinterWithWordsIsJudgedByThemAndItsSupplies) {
    const Case cases[] = {
        // ippeveprinter: waste tank 25 %, black toner 3 % and 0 %.
        {"toner low, in a report",
         word_printer({"toner-low-report"}, {waste(25), toner(3)}),
         {},
         CheckState::warning,
         "LPT1 ready, black toner 3 %",
         {"LPT1=144;;;0;255", "'LPT1 waste tank'=25%" + waste_perf,
          "'LPT1 black toner'=3%" + toner_perf}},
        {"toner empty",
         word_printer({"toner-empty-report"}, {waste(25), toner(0)}),
         {},
         CheckState::critical,
         "LPT1 ready, black toner 0 %",
         {"LPT1=144;;;0;255", "'LPT1 waste tank'=25%" + waste_perf,
          "'LPT1 black toner'=0%" + toner_perf}},
        // The byte IPP folds the words into says out of paper; the words
        // say only a report.
        {"the byte does not count",
         word_printer({"media-empty-report"}, {}, 0xA8),
         {},
         CheckState::ok,
         "LPT1 ready",
         {"LPT1=168;;;0;255"}},
        {"busy",
         word_printer({}, {}, 0x10),
         {},
         CheckState::ok,
         "LPT1 busy printing",
         {"LPT1=16;;;0;255"}},
        {"an error and a warning, in the printer's order",
         word_printer({"door-open-warning", "media-jam-error", "cover-open-report"}),
         {},
         CheckState::critical,
         "LPT1 door-open, media-jam",
         {"LPT1=144;;;0;255"}},
        {"a bare word that is a warning",
         word_printer({"paused"}, {}, 0x80),
         {},
         CheckState::warning,
         "LPT1 paused",
         {"LPT1=128;;;0;255"}},
        {"a bare word is an error",
         word_printer({"other"}),
         {},
         CheckState::critical,
         "LPT1 other",
         {"LPT1=144;;;0;255"}},
        {"the word and the level both named",
         word_printer({"toner-low-warning"}, {toner(3)}),
         {},
         CheckState::warning,
         "LPT1 toner-low, black toner 3 %",
         {"LPT1=144;;;0;255", "'LPT1 black toner'=3%" + toner_perf}},
        {"an unknown level is neither judged nor graphed",
         word_printer({}, {toner(std::nullopt)}),
         {},
         CheckState::ok,
         "LPT1 ready",
         {"LPT1=144;;;0;255"}},
        {"a fault outweighs the words",
         [] {
             PrinterState p = word_printer({"media-jam-error"}, {toner(50)});
             p.fault = "timed out after 4 seconds";
             return p;
         }(),
         {},
         CheckState::critical,
         "LPT1 fault (timed out after 4 seconds)",
         {"LPT1=144;;;0;255"}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Verdict, SuppliesAreJudgedAgainstTheMarks) {
    VerdictOptions warning_5;
    warning_5.supply_warning_percent = 5;
    VerdictOptions critical_5;
    critical_5.supply_critical_percent = 5;
    const std::string ready = "LPT1=144;;;0;255";
    const Case cases[] = {
        {"above the default mark",
         byte_printer(0x90, {toner(11)}),
         {},
         CheckState::ok,
         "LPT1 ready",
         {ready, "'LPT1 black toner'=11%" + toner_perf}},
        {"at the default mark",
         byte_printer(0x90, {toner(10)}),
         {},
         CheckState::warning,
         "LPT1 ready, black toner 10 %",
         {ready, "'LPT1 black toner'=10%" + toner_perf}},
        {"the printer's own low mark",
         byte_printer(0x90, {toner(15, 20)}),
         {},
         CheckState::warning,
         "LPT1 ready, black toner 15 %",
         {ready, "'LPT1 black toner'=15%;@20;@0;0;100"}},
        {"--supply-warning over the printer's mark",
         byte_printer(0x90, {toner(15, 20)}),
         warning_5,
         CheckState::ok,
         "LPT1 ready",
         {ready, "'LPT1 black toner'=15%;@5;@0;0;100"}},
        {"--supply-warning reached",
         byte_printer(0x90, {toner(5, 20)}),
         warning_5,
         CheckState::warning,
         "LPT1 ready, black toner 5 %",
         {ready, "'LPT1 black toner'=5%;@5;@0;0;100"}},
        {"at --supply-critical",
         byte_printer(0x90, {toner(5)}),
         critical_5,
         CheckState::critical,
         "LPT1 ready, black toner 5 %",
         {ready, "'LPT1 black toner'=5%;@10;@5;0;100"}},
        {"above --supply-critical",
         byte_printer(0x90, {toner(6)}),
         critical_5,
         CheckState::warning,
         "LPT1 ready, black toner 6 %",
         {ready, "'LPT1 black toner'=6%;@10;@5;0;100"}},
        {"a receptacle below its mark",
         byte_printer(0x90, {waste(89)}),
         {},
         CheckState::ok,
         "LPT1 ready",
         {ready, "'LPT1 waste tank'=89%" + waste_perf}},
        {"a receptacle at its mark",
         byte_printer(0x90, {waste(90)}),
         {},
         CheckState::warning,
         "LPT1 ready, waste tank 90 % full",
         {ready, "'LPT1 waste tank'=90%" + waste_perf}},
        {"a receptacle full",
         byte_printer(0x90, {waste(100)}),
         {},
         CheckState::critical,
         "LPT1 ready, waste tank 100 % full",
         {ready, "'LPT1 waste tank'=100%" + waste_perf}},
        {"the printer's own high mark",
         byte_printer(0x90, {waste(85, 80)}),
         {},
         CheckState::warning,
         "LPT1 ready, waste tank 85 % full",
         {ready, "'LPT1 waste tank'=85%;@80:100;@100:100;0;100"}},
        {"the worst supply decides",
         byte_printer(0x90, {waste(95), toner(0)}),
         {},
         CheckState::critical,
         "LPT1 ready, waste tank 95 % full, black toner 0 %",
         {ready, "'LPT1 waste tank'=95%" + waste_perf, "'LPT1 black toner'=0%" + toner_perf}},
        // A quote would end the label; '|' would end the data; '=' the label
        // for some parsers; a newline the whole output.
        {"a name that needs care",
         byte_printer(0x90, {supply("it's=|odd\n", SupplyClass::consumed, 5)}),
         {},
         CheckState::warning,
         "LPT1 ready, it's=/odd  5 %",
         {ready, "'LPT1 it_s_/odd '=5%" + toner_perf}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Verdict, IgnoreCountsItsConditionAsOkAndSaysSo) {
    const IgnoreSet all{true, true, true, true};
    const Case cases[] = {
        {"off line",
         byte_printer(0x08),
         ignoring({.offline = true}),
         CheckState::ok,
         "LPT1 off line (ignored)",
         {"LPT1=8;;;0;255"}},
        // The paper takes the printer off line: one condition, one item.
        {"out of paper",
         byte_printer(0x28),
         ignoring({.paper = true}),
         CheckState::ok,
         "LPT1 out of paper (ignored)",
         {"LPT1=40;;;0;255"}},
        {"only what it names",
         byte_printer(0x28),
         ignoring({.offline = true}),
         CheckState::critical,
         "LPT1 out of paper",
         {"LPT1=40;;;0;255"}},
        {"an I/O error is never ignored",
         byte_printer(0x98),
         ignoring(all),
         CheckState::critical,
         "LPT1 I/O error",
         {"LPT1=152;;;0;255"}},
        {"no answer",
         no_answer("connection refused"),
         ignoring({.unreachable = true}),
         CheckState::ok,
         "LPT1 fault (connection refused) (ignored)",
         {"LPT1=144;;;0;255"}},
        {"a device gone",
         byte_printer(0x09),
         ignoring({.unreachable = true}),
         CheckState::ok,
         "LPT1 timed out (ignored)",
         {"LPT1=9;;;0;255"}},
        {"supplies, levels and words",
         word_printer({"toner-empty-error", "marker-waste-almost-full-warning"},
                      {toner(0), waste(95)}),
         ignoring({.supplies = true}),
         CheckState::ok,
         "LPT1 toner-empty (ignored), marker-waste-almost-full (ignored), black toner 0 % "
         "(ignored), waste tank 95 % full (ignored)",
         {"LPT1=144;;;0;255", "'LPT1 black toner'=0%" + toner_perf,
          "'LPT1 waste tank'=95%" + waste_perf}},
        {"a missing cartridge is no level",
         word_printer({"marker-toner-missing-error"}),
         ignoring({.supplies = true}),
         CheckState::critical,
         "LPT1 marker-toner-missing",
         {"LPT1=144;;;0;255"}},
        {"the printer's words for each",
         word_printer(
             {"offline-warning", "media-needed-error", "timed-out-error", "media-jam-error"}, {},
             0xB8),
         ignoring(all),
         CheckState::critical,
         "LPT1 offline (ignored), media-needed (ignored), timed-out (ignored), media-jam",
         {"LPT1=184;;;0;255"}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Verdict, TheLineHasEveryPrinterAndTheWorstState) {
    VerdictOptions options;
    const auto line = [&](const std::vector<PrinterState>& printers) {
        std::vector<host::cli::PrinterVerdict> verdicts;
        for (const PrinterState& p : printers) verdicts.push_back(printer_verdict(p, options));
        return host::cli::combine_verdicts(verdicts);
    };
    PrinterState lpt2 = byte_printer(0x08), lpt3 = byte_printer(0x28);
    lpt2.port = "LPT2";
    lpt3.port = "LPT3";
    host::cli::CheckResult r = line({byte_printer(0x90, {toner(8)}), lpt2});
    EXPECT_EQ(r.state, CheckState::warning);
    EXPECT_EQ(r.line,
              "VARDELUX WARNING - LPT1 ready, black toner 8 %, LPT2 off line | LPT1=144;;;0;255 "
              "'LPT1 black toner'=8%;@10;@0;0;100 LPT2=8;;;0;255");
    r = line({byte_printer(0x90), lpt2, lpt3});
    EXPECT_EQ(r.state, CheckState::critical);
    EXPECT_EQ(r.line,
              "VARDELUX CRITICAL - LPT1 ready, LPT2 off line, LPT3 out of paper | "
              "LPT1=144;;;0;255 LPT2=8;;;0;255 LPT3=40;;;0;255");
    options.ignore = {.offline = true, .paper = true};
    r = line({byte_printer(0x90), lpt2, lpt3});
    EXPECT_EQ(r.state, CheckState::ok);
    EXPECT_EQ(r.line,
              "VARDELUX OK - LPT1 ready, LPT2 off line (ignored), LPT3 out of paper (ignored) | "
              "LPT1=144;;;0;255 LPT2=8;;;0;255 LPT3=40;;;0;255");
    r = line({});
    EXPECT_EQ(r.state, CheckState::unknown);
    EXPECT_EQ(
        r.line,
        "VARDELUX UNKNOWN - no printer ports are configured, and no printer devices were found");
}

TEST(Verdict, TheIgnoreListIsCheckedItemByItem) {
    struct ListCase {
        std::string list;
        IgnoreSet ignore;
        std::string error;
    };
    const std::string choices = ": use offline, paper, supplies or unreachable";
    const ListCase cases[] = {
        {"offline", {.offline = true}, ""},
        {"supplies,paper", {.paper = true, .supplies = true}, ""},
        {"unreachable,supplies,paper,offline", {true, true, true, true}, ""},
        {"", {}, "--ignore names nothing" + choices},
        {"offline,,paper", {}, "an empty item in --ignore 'offline,,paper'"},
        {"offline,", {}, "an empty item in --ignore 'offline,'"},
        {",offline", {}, "an empty item in --ignore ',offline'"},
        {"toner", {}, "unknown item 'toner' in --ignore" + choices},
        {"paper,Offline", {}, "unknown item 'Offline' in --ignore" + choices},
        {"paper ", {}, "unknown item 'paper ' in --ignore" + choices},
        {"off\x1b[2J", {}, "unknown item 'off\\x1B[2J' in --ignore" + choices},
        {"paper,offline,paper", {}, "'paper' is named twice in --ignore"},
    };
    for (const ListCase& c : cases) {
        const host::cli::IgnoreList r = host::cli::parse_ignore_list(c.list);
        EXPECT_EQ(r.ignore, c.ignore) << c.list;
        EXPECT_EQ(r.error, c.error) << c.list;
    }
}

}  // namespace
