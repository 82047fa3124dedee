// SPDX-License-Identifier: MIT
// metric_labels.h - the label names the metrics and the scraping server give
// a printer's series. A printers file's own labels join them on every series
// of that printer, so none of them may take one of these names.
#pragma once

#include <array>
#include <string_view>

namespace host::cli {

// port and printer on every series, supply, kind, color, reason and severity
// on the supply and state series; le and quantile are the histogram and
// summary labels, job and instance the ones Prometheus adds when it scrapes.
inline constexpr std::array<std::string_view, 11> metric_label_names{
    "port",     "printer", "supply",   "kind", "color",   "reason",
    "severity", "le",      "quantile", "job",  "instance"};

// One of metric_label_names, or any name Prometheus keeps for itself (those
// that start with two underscores).
constexpr bool reserved_label_name(std::string_view name) {
    if (name.starts_with("__")) return true;
    for (const std::string_view taken : metric_label_names)
        if (name == taken) return true;
    return false;
}

}  // namespace host::cli
