// SPDX-License-Identifier: MIT
// What a printer says beyond the status byte: its state words and its
// supplies, as every backend that knows them reports them (IPP and CUPS,
// SNMP, the sim: files). The screen never sees these; the monitoring forms
// do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::printers {

// How bad a state word is, in the order a verdict takes the worst.
enum class Severity { report, warning, error };

constexpr std::string_view severity_name(Severity severity) {
    switch (severity) {
    case Severity::report: return "report";
    case Severity::warning: return "warning";
    case Severity::error: return "error";
    }
    return "error";
}

// One of the printer's words for its state, as IPP's printer-state-reasons
// spell them without the -report/-warning/-error suffix ("media-jam").
struct StateWord {
    std::string keyword;
    Severity severity = Severity::error;
    friend bool operator==(const StateWord&, const StateWord&) = default;
};

// A supply that is used up (toner, ink) or a receptacle that fills (a waste
// box).
enum class SupplyClass { consumed, receptacle };

enum class SupplyState { ok, low, empty, full, unknown };

constexpr std::string_view supply_state_name(SupplyState state) {
    switch (state) {
    case SupplyState::ok: return "ok";
    case SupplyState::low: return "low";
    case SupplyState::empty: return "empty";
    case SupplyState::full: return "full";
    case SupplyState::unknown: return "unknown";
    }
    return "unknown";
}

struct Supply {
    std::string name;  // as the printer gives it: "Black Toner"
    std::string kind;  // a supply keyword: "toner", "ink", "waste-toner", ...
    SupplyClass supply_class = SupplyClass::consumed;
    std::string color;  // a colorant name ("black", "cyan"), "none" for none
    // Percent of the maximum, 0-100; absent when the printer does not know
    // or says only "some remaining".
    std::optional<int> level_percent;
    SupplyState state = SupplyState::unknown;
    // The printer's own marks where it gives them (CUPS's marker-low-levels
    // and marker-high-levels): a consumed supply is low at or below the low
    // mark, a receptacle almost full from the high mark on.
    std::optional<int> low_mark_percent;
    std::optional<int> high_mark_percent;
    friend bool operator==(const Supply&, const Supply&) = default;
};

using StateWords = std::vector<StateWord>;
using Supplies = std::vector<Supply>;

}  // namespace host::printers
