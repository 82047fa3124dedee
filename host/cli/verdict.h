// SPDX-License-Identifier: MIT
// verdict.h - what --check makes of one printer, and of all of them: a
// state, the words that say why, and the performance data. Pure: no printer
// is asked anything here.
//
// A printer that gives state words (IPP, CUPS, SNMP, sim: with a reasons
// file) is judged by them, its supplies and whether it answers; its status
// byte then says nothing the words do not say better. A printer without
// words (parallel, USB, sim: without reasons) is judged by the byte, the way
// a parallel printer drives its lines: one that is not selected is off line,
// whatever its ERROR line says, since it raises ERROR whenever it goes off
// line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/check.h"
#include "host/printers/printer_words.h"

namespace host::cli {

// The conditions --ignore may count as OK.
struct IgnoreSet {
    bool offline = false;      // not selected; paused, offline, shutdown, ... words
    bool paper = false;        // out of paper; media-empty, -needed, -low words
    bool supplies = false;     // levels past their marks; toner-low, marker-waste-full, ... words
    bool unreachable = false;  // no answer, time-out; timed-out, connecting-to-device words
    friend bool operator==(const IgnoreSet&, const IgnoreSet&) = default;
};

struct IgnoreList {
    IgnoreSet ignore;
    std::string error;  // empty when good
};

// --ignore WHAT[,WHAT...] of offline, paper, supplies and unreachable: none
// empty, none unknown, none twice.
IgnoreList parse_ignore_list(std::string_view list);

struct VerdictOptions {
    // A consumed supply at or below this is WARNING; nullopt takes the
    // printer's own low mark where it gives one, else 10.
    std::optional<int> supply_warning_percent;
    // At or below this (or empty) it is CRITICAL.
    int supply_critical_percent = 0;
    // A receptacle at or above these is WARNING, CRITICAL; the printer's own
    // high mark, where it gives one, takes the warning one's place.
    int receptacle_warning_percent = 90;
    int receptacle_critical_percent = 100;
    IgnoreSet ignore;
};

// One printer as the check sees it.
struct PrinterState {
    std::string port;  // "LPT1"
    std::uint8_t status = 0;
    bool answered = true;  // it has answered at least once
    std::string fault;     // why the backend, not the printer, reads so; "" none
    // Whether the backend gives state words at all: an empty list from one
    // that does means the printer has nothing to say.
    bool gives_words = false;
    printers::StateWords words;
    printers::Supplies supplies;
};

struct PrinterVerdict {
    CheckState state = CheckState::ok;
    // "LPT1 ready, black toner 8 %": the port, then what it found.
    std::string text;
    // The status byte ("LPT1=144;;;0;255"), then one item for each supply of
    // known level ("'LPT1 black toner'=8%;@10;@0;0;100").
    std::vector<std::string> perfdata;
};

PrinterVerdict printer_verdict(const PrinterState& printer, const VerdictOptions& options);

// The worst printer's state, and the line: "VARDELUX WARNING - LPT1 ready,
// black toner 8 %, LPT2 ready | LPT1=144;;;0;255 ...". No printer is
// UNKNOWN.
CheckResult combine_verdicts(const std::vector<PrinterVerdict>& verdicts);

}  // namespace host::cli
