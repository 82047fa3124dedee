// SPDX-License-Identifier: MIT
// prometheus.cpp - the ports as Prometheus metrics, and the atomic rewrite
// of a metrics file.
#include "host/cli/prometheus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/common/status_byte.h"
#include "host/common/utf8.h"
#include "host/printers/credentials.h"
#include "host/printers/printers.h"
#include "host/printers/supplies.h"

namespace host::cli {

using namespace host::printers;

namespace {

// Turns port readings into Prometheus text and puts text into a file in one step. The report goes
// family by family: a header, then one sample line for each reading that has the value, with label
// sets built by shared helpers so that escaping and the removal of credentials happen in one
// place. The report is built as a string and touches no file. The file half refuses targets that
// are not regular files, writes a temporary file beside the target and renames it over the old
// one, so a reader sees the old text or the new, never a part.
void header(std::string& out, std::string_view name, std::string_view help,
            std::string_view type = "gauge") {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Builds the label set that identifies a reading, closing brace included. User information in the
// printer's URI is dropped before escaping, so a password does not reach the metrics.
std::string labels(const PortReading& r) {
    std::string out = "{port=\"" + prometheus_label_value(r.port) + "\",printer=\"" +
                      prometheus_label_value(printers::without_credentials(r.printer)) + "\"";
    // Label names go out unescaped. This relies on the check made when the printers file is
    // parsed, which admits a-z, 0-9 and _ and refuses reserved names; values may hold anything and
    // are escaped.
    for (const PrinterLabel& l : r.labels)
        out += "," + l.name + "=\"" + prometheus_label_value(l.value) + "\"";
    return out + "}";
}

// The port's labels and more after them: more is name="value" pairs.
std::string labels(const PortReading& r, std::string_view more) {
    std::string out = labels(r);
    // Takes off the closing brace that the other overload has just added, so
    // {port="LPT1",printer="x"} can go on with a comma and the further pairs.
    out.pop_back();
    return out.append(",").append(more).append("}");
}

std::string label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + prometheus_label_value(value) + "\"";
}

// What the printer says beyond the byte: a family for each, a sample only
// where the printer gives the value.
void details(std::string& out, const std::vector<PortReading>& readings) {
    // Calls sample once for each supply of each reading, with the finished label set. The names
    // run parallel to r.supplies and are worked out the same way for each family, so level and low
    // samples of one supply carry equal labels.
    const auto each_supply = [&](const auto& sample) {
        for (const PortReading& r : readings) {
            // Unique names, so that no two samples share a label set.
            const std::vector<std::string> names = unique_supply_names(r.supplies);
            for (std::size_t i = 0; i < r.supplies.size(); ++i) {
                const Supply& supply = r.supplies[i];
                const std::string l =
                    labels(r, label("supply", names[i]) + "," + label("kind", supply.kind) + "," +
                                  label("color", supply.color));
                sample(l, supply);
            }
        }
    };
    header(out, "vardelux_printer_supply_level_percent",
           "A supply's level in percent of its capacity (a receptacle's: how full it is).");
    // A supply without a known level gets no sample; a 0 here would read as an empty cartridge.
    each_supply([&](const std::string& l, const Supply& supply) {
        if (supply.level_percent)
            out += "vardelux_printer_supply_level_percent" + l + " " +
                   std::to_string(*supply.level_percent) + "\n";
    });
    header(out, "vardelux_printer_supply_low",
           "Whether a supply is low or empty, or a receptacle full, by the printer's mark.");
    each_supply([&](const std::string& l, const Supply& supply) {
        // Full counts as low because a receptacle needs attention when it fills up, where a
        // cartridge does when it runs out.
        const bool low = supply.state == SupplyState::low || supply.state == SupplyState::empty ||
                         supply.state == SupplyState::full;
        out += "vardelux_printer_supply_low" + l + (low ? " 1\n" : " 0\n");
    });
    header(out, "vardelux_printer_state_reason",
           "1 for each word the printer gives for its state (printer-state-reasons).");
    // The words are labels and the value is a constant 1, so a reason that no longer holds
    // disappears from the report instead of falling to 0.
    for (const PortReading& r : readings)
        for (const StateWord& word : r.states)
            out += "vardelux_printer_state_reason" +
                   labels(r, label("reason", word.keyword) + "," +
                                 label("severity", severity_name(word.severity))) +
                   " 1\n";
    header(out, "vardelux_printer_queued_jobs", "Jobs waiting at the printer or its queue.");
    for (const PortReading& r : readings)
        if (r.queued_jobs)
            out += "vardelux_printer_queued_jobs" + labels(r) + " " +
                   std::to_string(*r.queued_jobs) + "\n";
    header(out, "vardelux_printer_pages_total", "Pages the printer has printed in its life.",
           "counter");
    // The one family declared a counter: a lifetime total grows, so it suits rate() and
    // increase(), unlike the gauges around it.
    for (const PortReading& r : readings)
        if (r.pages)
            out +=
                "vardelux_printer_pages_total" + labels(r) + " " + std::to_string(*r.pages) + "\n";
}

std::string seconds_text(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    char buffer[32];
    // The fraction is padded to three digits: 1700000000042 ms gives 1700000000.042, where an
    // unpadded remainder would read as .42.
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buffer;
}

}  // namespace

// Escapes backslash, double quote and newline as the text format requires, and copies valid UTF-8
// sequences whole. A byte that starts no valid sequence becomes one U+FFFD and the scan moves on
// by a single byte, so the text after it is kept.
std::string prometheus_label_value(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (const std::size_t n = utf8_sequence_length(s, i); n > 0) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD
        }
        ++i;
    }
    return out;
}

std::string prometheus_report(const std::vector<PortReading>& readings) {
    std::string out;
    header(out, "vardelux_ports",
           "Printers reported: the ports configured, then those of the printers file.");
    out += "vardelux_ports " + std::to_string(readings.size()) + "\n";
    // With no readings the report is just this family with the value 0, so a scrape can still tell
    // an empty setup from a failed one.
    if (readings.empty()) return out;

    // One header followed by the samples of every reading: the format wants a family's lines
    // together, so the loop over readings sits inside the one over metrics.
    const auto per_port = [&](std::string_view name, std::string_view help, auto value) {
        header(out, name, help);
        for (const PortReading& r : readings)
            out.append(name).append(labels(r)).append(" ").append(value(r)).append("\n");
    };
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    per_port(status_metric, status_help,
             [](const PortReading& r) { return std::to_string(r.status); });
    // The masked byte converts to bool, so any set bit gives 1: status 0x30 with mask 0x20 leaves
    // 0x20, written as 1.
    for (const StatusBit& b : status_bits)
        per_port(b.metric, b.help, [&](const PortReading& r) { return flag(r.status & b.mask); });
    per_port(ready_metric, ready_help, [&](const PortReading& r) { return flag(r.ready); });
    per_port("vardelux_printer_up",
             "Whether the backend has had an answer from the printer and reports no fault.",
             [&](const PortReading& r) { return flag(r.up()); });
    per_port("vardelux_printer_last_read_timestamp_seconds",
             "When the status was read, in seconds since 1970-01-01 UTC.",
             [](const PortReading& r) { return seconds_text(r.read_at); });
    details(out, readings);
    return out;
}

std::string metrics_file_refusal(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, not at its target. When it fails, as for a name not yet taken,
    // nothing is refused here; a real problem with the path shows up when the file is created or
    // renamed.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    // The rename would put a file in its place: /dev/null made a plain file,
    // a link's target left stale while the link goes.
    const char* what = S_ISLNK(st.st_mode)                          ? "a symbolic link"
                       : S_ISDIR(st.st_mode)                        ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "not a regular file";
    return "refusing " + path + ": it is " + what +
           ", which the metrics file would replace (give a regular file or a name not taken)";
}

// Returns true once the new text is in place and leaves error alone then. On failure error says
// why, and the old file, if there was one, stays as it was.
bool replace_file(const std::string& path, std::string_view text, std::string& error) {
    if (const std::string refusal = metrics_file_refusal(path); !refusal.empty()) {
        error = refusal;
        return false;
    }
    // The temporary name keeps the target's folder, since rename cannot cross file systems:
    // /srv/m/a.prom becomes /srv/m/.a.prom.XXXXXX, and a bare a.prom becomes .a.prom.XXXXXX in the
    // current folder.
    const auto slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Hidden, and ending in random letters, so never *.prom: the collector
    // passes it over even when one is left behind by a crash. Made new
    // (mkostemp adds O_CREAT | O_EXCL), never through a link.
    std::string temp = path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
    // Replaces the X's within temp itself, so from here on temp holds the real name that the
    // rename and the unlink need.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "cannot write " + path +
                ": cannot create a file beside it: " + printers::errno_text(errno);
        return false;
    }
    // mkostemp creates the file with mode 0600, which a collector running as another user could
    // not read. fchmod is not subject to the umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    int e = ok ? 0 : errno;
    // write may take less than it was given, so done moves on by what was accepted; a call
    // interrupted by a signal is repeated.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;
            // A write of 0 bytes sets no errno, so it is reported as a full disk rather than with
            // a stale code.
            e = n == 0 ? ENOSPC : errno;
        }
    }
    // A delayed write error (a full disk) shows only here.
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // Comes after the close, so that an error reported there still keeps the incomplete file from
    // replacing the good one.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // Uses the code saved at the first failure, because close and unlink may have changed
        // errno since.
        error = "cannot write " + path + ": " + printers::errno_text(e);
    }
    return ok;
}

}  // namespace host::cli
