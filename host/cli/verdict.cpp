// SPDX-License-Identifier: MIT
// verdict.cpp - --check's judgement of each printer and of them all.
#include "host/cli/verdict.h"

#include <algorithm>
#include <initializer_list>

#include "host/common/quote.h"
#include "host/common/status_byte.h"
#include "host/printers/supplies.h"

namespace host::cli {

using namespace host::printers;

namespace {

// A supply's label, quoted for the blanks of its name. A quote would end
// the label early and an '=' would end it for some parsers, so neither is
// kept.
std::string perf_label(std::string_view port, std::string_view name) {
    std::string label = "'" + std::string(port) + " ";
    for (const char c : plugin_text(name)) label += c == '\'' || c == '=' ? '_' : c;
    return label + "'";
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool offline_word(std::string_view w) {
    return one_of(w, {"paused", "moving-to-paused", "offline", "shutdown", "stopping"});
}
bool paper_word(std::string_view w) {
    return one_of(w, {"media-empty", "media-needed", "media-low"});
}
bool unreachable_word(std::string_view w) {
    return one_of(w, {"timed-out", "connecting-to-device"});
}
// A level past its mark, in the printer's words: toner-low, opc-near-eol,
// marker-supply-empty, marker-waste-toner-receptacle-almost-full. A missing
// cartridge is not a level and stays a fault.
bool supply_word(std::string_view w) {
    const bool part = w.starts_with("toner-") || w.starts_with("developer-") ||
                      w.starts_with("opc-") || w.starts_with("marker-");
    const bool level = w.ends_with("-low") || w.ends_with("-empty") || w.ends_with("-full") ||
                       w.ends_with("-near-eol") || w.ends_with("-life-over");
    return part && level;
}

bool ignored_word(std::string_view w, const IgnoreSet& ignore) {
    return (ignore.offline && offline_word(w)) || (ignore.paper && paper_word(w)) ||
           (ignore.unreachable && unreachable_word(w)) || (ignore.supplies && supply_word(w));
}

std::string_view idle_or_busy(std::uint8_t status) {
    return (status & st_not_busy) ? ready_words : busy_words;
}

// What one printer was found to be, in the order found, and the worst of it.
struct Findings {
    CheckState state = CheckState::ok;
    std::vector<std::string> found;

    void add(CheckState s, std::string what, bool ignored = false) {
        if (ignored) {
            found.push_back(std::move(what) + " (ignored)");
            return;
        }
        state = std::max(state, s);
        found.push_back(std::move(what));
    }
};

// The worst bit names the state, so that one condition is named and one
// --ignore item covers it: a printer out of paper also goes off line, a
// device gone also reports an error.
void judge_byte(std::uint8_t status, const IgnoreSet& ignore, Findings& f) {
    if (status & st_timeout)
        return f.add(CheckState::critical, std::string(timed_out_words), ignore.unreachable);
    if (status & st_paper_out)
        return f.add(CheckState::critical, std::string(paper_out_words), ignore.paper);
    // Before the error bit: an off-line parallel printer raises ERROR too.
    if (!(status & st_selected))
        return f.add(CheckState::warning, std::string(off_line_words), ignore.offline);
    if (status & st_io_error) return f.add(CheckState::critical, std::string(io_error_words));
    // Selected, without fault: the monitor's own rule for a test line
    // (port_ready_for_test) holds exactly when it is also not busy.
    f.add(CheckState::ok, std::string(idle_or_busy(status)));
}

void judge_words(const PrinterState& p, const IgnoreSet& ignore, Findings& f) {
    for (const StateWord& w : p.words) {
        if (w.severity == Severity::report) continue;
        f.add(w.severity == Severity::error ? CheckState::critical : CheckState::warning, w.keyword,
              ignored_word(w.keyword, ignore));
    }
    // Nothing to complain of: the byte still tells idle from busy.
    if (f.found.empty()) f.add(CheckState::ok, std::string(idle_or_busy(p.status)));
}

// In the plugin convention a range "[@]START:END" alerts when the value lies
// outside START..END, ends included, and "@" turns that round: an alert
// inside START..END, ends included; "N" alone is "0:N". So "@10" alerts for
// 0 <= level <= 10, at or below 10 (a level is never negative), and "@0"
// only at 0; a bare "10" would alert above 10, the wrong way round. A
// receptacle needs the upper end spelt out: "@90:100" alerts from 90 up,
// where "@100" would be 0..100 and always alert.
std::string at_or_below(int mark) { return "@" + std::to_string(mark); }
std::string at_or_above(int mark) { return "@" + std::to_string(mark) + ":100"; }

void judge_supply(const std::string& port, const Supply& s, const VerdictOptions& options,
                  Findings& f, std::vector<std::string>& perfdata) {
    // An unknown level is judged by nothing and has no number to graph.
    if (!s.level_percent) return;
    const int level = std::clamp(*s.level_percent, 0, 100);
    CheckState state = CheckState::ok;
    std::string warn, crit, what = plugin_text(s.name) + " " + std::to_string(level) + " %";
    if (s.supply_class == SupplyClass::receptacle) {
        const int warning = s.high_mark_percent.value_or(options.receptacle_warning_percent);
        const int critical = options.receptacle_critical_percent;
        if (level >= critical)
            state = CheckState::critical;
        else if (level >= warning)
            state = CheckState::warning;
        warn = at_or_above(warning);
        crit = at_or_above(critical);
        what += " full";
    } else {
        const int warning = options.supply_warning_percent.value_or(
            s.low_mark_percent.value_or(default_low_percent));
        const int critical = options.supply_critical_percent;
        if (level <= critical || s.state == SupplyState::empty)
            state = CheckState::critical;
        else if (level <= warning)
            state = CheckState::warning;
        warn = at_or_below(warning);
        crit = at_or_below(critical);
    }
    if (state != CheckState::ok) f.add(state, std::move(what), options.ignore.supplies);
    perfdata.push_back(perf_label(port, s.name) + "=" + std::to_string(level) + "%;" + warn + ";" +
                       crit + ";0;100");
}

}  // namespace

IgnoreList parse_ignore_list(std::string_view list) {
    IgnoreList result;
    const auto fail = [&](std::string why) {
        result.ignore = {};
        result.error = std::move(why);
        return result;
    };
    constexpr std::string_view choices = ": use offline, paper, supplies or unreachable";
    if (list.empty()) return fail("--ignore names nothing" + std::string(choices));
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma - start);
        if (item.empty()) return fail("an empty item in --ignore " + quote(list));
        bool* flag = item == "offline"       ? &result.ignore.offline
                     : item == "paper"       ? &result.ignore.paper
                     : item == "supplies"    ? &result.ignore.supplies
                     : item == "unreachable" ? &result.ignore.unreachable
                                             : nullptr;
        if (!flag)
            return fail("unknown item " + quote(item) + " in --ignore" + std::string(choices));
        if (*flag) return fail(quote(item) + " is named twice in --ignore");
        *flag = true;
        if (comma == std::string_view::npos) return result;
        start = comma + 1;
    }
}

PrinterVerdict printer_verdict(const PrinterState& p, const VerdictOptions& options) {
    Findings f;
    std::vector<std::string> perfdata{p.port + "=" + std::to_string(p.status) + ";;;0;255"};
    if (!p.answered || !p.fault.empty()) {
        // Words and supplies from before it stopped answering, or none, say
        // nothing of now. One that answers with a fault of its own (a folder
        // gone, a connection refused) is named apart from one never heard.
        std::string what = p.answered ? "fault" : "no answer";
        if (!p.fault.empty()) what += " (" + plugin_text(p.fault) + ")";
        f.add(CheckState::critical, std::move(what), options.ignore.unreachable);
    } else {
        if (p.gives_words)
            judge_words(p, options.ignore, f);
        else
            judge_byte(p.status, options.ignore, f);
        for (const Supply& s : p.supplies) judge_supply(p.port, s, options, f, perfdata);
    }
    std::string text = p.port;
    for (std::size_t i = 0; i < f.found.size(); ++i) text += (i ? ", " : " ") + f.found[i];
    return {f.state, std::move(text), std::move(perfdata)};
}

CheckResult combine_verdicts(const std::vector<PrinterVerdict>& verdicts) {
    if (verdicts.empty())
        return check_unknown("no printer ports are configured, and no printer devices were found");
    CheckState worst = CheckState::ok;
    std::string text, perf;
    for (const PrinterVerdict& v : verdicts) {
        worst = std::max(worst, v.state);
        if (!text.empty()) text += ", ";
        text += v.text;
        for (const std::string& item : v.perfdata) perf += " " + item;
    }
    return {worst, "VARDELUX " + std::string(state_name(worst)) + " - " + text + " |" + perf};
}

}  // namespace host::cli
