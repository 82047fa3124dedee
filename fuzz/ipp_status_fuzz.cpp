// SPDX-License-Identifier: MIT
// The IPP printer state to status byte mapping on any printer-state, any
// printer-state-reasons (known keywords with and without their -report,
// -warning and -error suffixes, and arbitrary strings) and either
// printer-is-accepting-jobs. Checked: only the bits a printer can report are
// ever set (never the reserved bits 1-2 or acknowledge), the same state gives
// the same byte, the reasons act each on its own (so their order and
// repetition do not matter), a reason can only take the printer further from
// ready, and printer-state and accepting-jobs rule the busy and selected bits
// as documented.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/printers/ipp.h"
#include "host/printers/printers.h"

namespace {

namespace pr = host::printers;

// Keywords a printer sends, those the mapping knows and some it does not.
const char* const keywords[] = {
    "none",
    "other",
    "media-empty",
    "media-needed",
    "media-low",
    "paused",
    "moving-to-paused",
    "offline",
    "shutdown",
    "stopping",
    "timed-out",
    "media-jam",
    "door-open",
    "cover-open",
    "interlock-open",
    "input-tray-missing",
    "output-tray-missing",
    "output-area-full",
    "marker-supply-empty",
    "marker-supply-missing",
    "marker-supply-low",
    "toner-empty",
    "toner-low",
    "spool-area-full",
    "connecting-to-device",
    "cups-waiting-for-job-completed",
};
const char* const suffixes[] = {"", "-report", "-warning", "-error"};

constexpr std::uint8_t fault_bits = pr::st_timeout | pr::st_io_error | pr::st_paper_out;
constexpr std::uint8_t ready_bits = pr::st_selected | pr::st_not_busy;

[[noreturn]] void fail(const char* what, const pr::IppPrinterState& s) {
    std::fprintf(stderr, "ipp status: %s; printer-state %d, accepting %d, reasons:", what,
                 s.printer_state, s.accepting_jobs ? 1 : 0);
    for (const std::string& r : s.reasons) std::fprintf(stderr, " [%s]", r.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

std::uint8_t status_with(const pr::IppPrinterState& base, std::vector<std::string> reasons) {
    pr::IppPrinterState s = base;
    s.reasons = std::move(reasons);
    return pr::ipp_bios_status(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    pr::IppPrinterState state;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: state.printer_state = 3; break;
    case 1: state.printer_state = 4; break;
    case 2: state.printer_state = 5; break;
    default: state.printer_state = in.ConsumeIntegral<int>(); break;
    }
    state.accepting_jobs = in.ConsumeBool();
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        if (in.ConsumeBool())
            state.reasons.push_back(std::string(in.PickValueInArray(keywords)) +
                                    in.PickValueInArray(suffixes));
        else
            state.reasons.push_back(in.ConsumeRandomLengthString(40));
    }

    const std::uint8_t s = pr::ipp_bios_status(state);
    if ((s & ~(fault_bits | ready_bits)) != 0) fail("a bit no printer reports is set", state);
    if (pr::ipp_bios_status(state) != s) fail("two answers for one state", state);

    // Each reason alone, joined: fault bits add up, ready bits are lost.
    const std::uint8_t plain = status_with(state, {});
    std::uint8_t joined = plain;
    for (const std::string& r : state.reasons) {
        const std::uint8_t one = status_with(state, {r});
        if ((one & fault_bits & plain) != (plain & fault_bits) || (one & ready_bits & ~plain) != 0)
            fail("a reason brought the printer closer to ready", state);
        joined = static_cast<std::uint8_t>((joined | (one & fault_bits)) & (one | fault_bits));
    }
    if (s != joined) fail("the reasons do not act each on its own", state);
    std::vector<std::string> reordered(state.reasons.rbegin(), state.reasons.rend());
    if (!reordered.empty()) reordered.push_back(reordered.front());
    if (status_with(state, reordered) != s) fail("the order or a repeat of reasons matters", state);

    // printer-state: only processing is busy, stopped is not selected;
    // values outside 3-5 read as idle. Accepting no jobs is not selected.
    const bool busy = state.printer_state == 4;
    if (((s & pr::st_not_busy) != 0) == busy) fail("busy does not follow printer-state", state);
    if ((state.printer_state == 5 || !state.accepting_jobs) && (s & pr::st_selected) != 0)
        fail("a stopped or refusing printer is selected", state);
    if (plain != ((state.printer_state == 5 || !state.accepting_jobs)
                      ? (busy ? 0 : pr::st_not_busy)
                      : (busy ? pr::st_selected : pr::st_ready)))
        fail("printer-state and accepting-jobs alone give another byte", state);
    return 0;
}
