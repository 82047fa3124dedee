// SPDX-License-Identifier: MIT
// The --status report over ports with any names, faults and status bytes,
// gaps between ports included, in its three forms. The JSON document must
// pass a strict parser (nlohmann::json: valid UTF-8, no trailing commas)
// with one entry a port up to the first gap, and give back each name and
// fault: bytes as they were where they are UTF-8, the code point of the same
// number where not. The text form must keep one line a port that splits at
// its spaces into the same fields, the name coming back from its \xHH
// escapes. The Prometheus form must be valid UTF-8 in the text exposition
// format (HELP and TYPE once a metric, before its samples; names and labels
// as the format has them), with one sample a port and metric, the printer
// label coming back from its escapes as the name without credentials, each
// byte that is not UTF-8 a U+FFFD.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/monitor.h"
#include "host/cli/prometheus.h"
#include "host/cli/reading.h"
#include "host/cli/status.h"
#include "host/printers/credentials.h"
#include "host/printers/printers.h"

namespace {

namespace pr = host::printers;

// A port whose every answer comes from the input.
class FakePort final : public pc::PrinterPort {
public:
    FakePort(std::string name, std::string fault, std::uint8_t status, bool answered)
        : name_(std::move(name)), fault_(std::move(fault)), status_(status), answered_(answered) {}
    std::uint8_t status() override { return status_; }
    [[nodiscard]] bool print(std::span<const std::uint8_t>) override { return true; }
    std::string describe() const override { return name_; }
    std::string fault() const override { return fault_; }
    bool wait_for_first_answer(std::int64_t) override { return answered_; }

private:
    std::string name_, fault_;
    std::uint8_t status_;
    bool answered_;
};

struct Port {
    std::string name, fault;
    std::uint8_t status;
    bool answered;
};

[[noreturn]] void fail(const std::string& what, const std::string& report) {
    std::fprintf(stderr, "status report: %s\n--- report ---\n%s--- end ---\n", what.c_str(),
                 report.c_str());
    std::abort();
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Well-formed UTF-8 in s (shortest form, no surrogates, at most U+10FFFF)
// as it is, every other byte through stray(out, byte). Decoded by code
// point rather than by lead-byte ranges, so that it does not share its
// reasoning with the writers.
template <typename Stray>
std::string keep_utf8(std::string_view s, Stray stray) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c >> 6) == 2;
            cp = cp << 6 | (c & 0x3Fu);
        }
        const std::uint32_t shortest = n == 2 ? 0x80 : n == 3 ? 0x800 : n == 4 ? 0x10000 : 0;
        ok = ok && cp >= shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            stray(out, b);
            ++i;
        }
    }
    return out;
}

// What a JSON reader gets back: a stray byte as the code point of its value.
std::string as_read_back(std::string_view s) {
    return keep_utf8(s, [](std::string& out, unsigned char b) { append_utf8(out, b); });
}

// What a Prometheus label holds: a stray byte as U+FFFD.
std::string with_replacements(std::string_view s) {
    return keep_utf8(s, [](std::string& out, unsigned char) { out += "\xEF\xBF\xBD"; });
}

std::string hex2(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// The text field back from its \xHH escapes.
std::string unescaped(const std::string& field, const std::string& report) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (field.size() < i + 4 || field[i + 1] != 'x') fail("a cut escape in " + field, report);
        unsigned value = 0;
        const char* digits = field.data() + i + 2;
        if (std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2)
            fail("a bad escape in " + field, report);
        out += static_cast<char>(value);
        i += 3;
    }
    return out;
}

struct Bit {
    std::uint8_t mask;
    const char* text_key;
    const char* json_key;
};
constexpr Bit bits[] = {
    {pr::st_timeout, "timed-out", "timed_out"}, {pr::st_io_error, "io-error", "io_error"},
    {pr::st_selected, "selected", "selected"},  {pr::st_paper_out, "out-of-paper", "out_of_paper"},
    {pr::st_ack, "acknowledge", "acknowledge"}, {pr::st_not_busy, "not-busy", "not_busy"},
};

void check_json(const std::vector<Port>& ports, const std::string& report) {
    const nlohmann::json doc = nlohmann::json::parse(report, nullptr, false);
    if (doc.is_discarded()) fail("not JSON", report);
    if (!doc.is_object() || doc.size() != 1 || !doc.contains("ports") || !doc["ports"].is_array())
        fail("not one object with a ports array", report);
    const nlohmann::json& list = doc["ports"];
    if (list.size() != ports.size()) fail("wrong number of ports", report);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const nlohmann::json& e = list[i];
        const Port& p = ports[i];
        const std::string where = "port " + std::to_string(i + 1) + ": ";
        if (!e.is_object()) fail(where + "not an object", report);
        if (e.value("port", "") != "LPT" + std::to_string(i + 1)) fail(where + "port", report);
        if (!e.contains("printer") || e["printer"] != as_read_back(p.name))
            fail(where + "the name does not come back", report);
        if (!e.contains("status") || e["status"] != p.status) fail(where + "status", report);
        if (e.value("status_hex", "") != hex2(p.status)) fail(where + "status_hex", report);
        for (const Bit& b : bits)
            if (!e.contains(b.json_key) || e[b.json_key] != ((p.status & b.mask) != 0))
                fail(where + b.json_key, report);
        if (!e.contains("ready") || e["ready"] != app::port_ready_for_test(p.status))
            fail(where + "ready", report);
        if (!e.contains("up") || e["up"] != (p.answered && p.fault.empty()))
            fail(where + "up", report);
        if (p.fault.empty() ? e.contains("fault")
                            : (!e.contains("fault") || e["fault"] != as_read_back(p.fault)))
            fail(where + "the fault does not come back", report);
        // A port that tells nothing beyond its byte: empty lists and nulls.
        for (const char* key : {"supplies", "reasons"})
            if (!e.contains(key) || e[key] != nlohmann::json::array())
                fail(where + key + " not an empty list", report);
        for (const char* unknown :
             {"supplies_changed_at", "message", "model", "queued_jobs", "pages"})
            if (!e.contains(unknown) || !e[unknown].is_null())
                fail(where + unknown + " not null", report);
        if (e.size() != 19 + (p.fault.empty() ? 0u : 1u)) fail(where + "unexpected keys", report);
    }
}

void check_text(const std::vector<Port>& ports, const std::string& report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = report.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(report.substr(start, nl - start));
    if (start != report.size() || lines.size() != ports.size()) fail("not one line a port", report);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::vector<std::string> fields(1);
        for (const char c : lines[i]) {
            if (c == ' ')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        const Port& p = ports[i];
        std::vector<std::string> want{"LPT" + std::to_string(i + 1),
                                      fields.size() > 1 ? fields[1] : "",
                                      "status=" + hex2(p.status)};
        for (const Bit& b : bits)
            want.push_back(std::string(b.text_key) + ((p.status & b.mask) ? "=1" : "=0"));
        want.push_back(app::port_ready_for_test(p.status) ? "ready=1" : "ready=0");
        want.push_back("reasons=none");  // a port with no words and no supplies
        if (fields != want) fail("line " + std::to_string(i + 1) + " has other fields", report);
        if (unescaped(fields[1], report) != p.name)
            fail("line " + std::to_string(i + 1) + ": the name does not come back", report);
    }
}

// One sample line: name{port="...",printer="..."} value, the label values
// back from their escapes (\\, \" and \n, nothing else).
struct Sample {
    std::string name, port, printer, value;
};

bool parse_sample(const std::string& line, Sample& s) {
    std::size_t i = 0;
    const auto name_char = [](char c, bool first) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               (!first && c >= '0' && c <= '9');
    };
    while (i < line.size() && name_char(line[i], i == 0)) s.name += line[i++];
    if (s.name.empty()) return false;
    if (i < line.size() && line[i] == '{') {
        ++i;
        for (const char* label : {"port", "printer"}) {
            std::string& value = std::string_view(label) == "port" ? s.port : s.printer;
            const std::string opening = std::string(label) + "=\"";
            if (line.compare(i, opening.size(), opening) != 0) return false;
            i += opening.size();
            for (;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '"') break;
                if (line[i] != '\\') {
                    value += line[i];
                    continue;
                }
                if (++i >= line.size()) return false;
                if (line[i] == 'n')
                    value += '\n';
                else if (line[i] == '\\' || line[i] == '"')
                    value += line[i];
                else
                    return false;
            }
            ++i;
            if (i < line.size() && line[i] == ',') ++i;
        }
        if (i >= line.size() || line[i] != '}') return false;
        ++i;
    }
    if (i >= line.size() || line[i] != ' ') return false;
    s.value = line.substr(i + 1);
    return !s.value.empty() && s.value.find(' ') == std::string::npos;
}

void check_prometheus(const std::vector<Port>& ports, const std::string& report) {
    if (as_read_back(report) != report) fail("metrics not in UTF-8", report);
    if (report.empty() || report.back() != '\n') fail("metrics without their last newline", report);
    std::vector<std::string> order;  // metric names as their HELP lines come
    std::map<std::string, std::vector<Sample>> samples;
    std::string described;  // the metric whose HELP and TYPE came last
    std::size_t start = 0;
    for (std::size_t nl; (nl = report.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = report.substr(start, nl - start);
        if (line.starts_with("# HELP ")) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (samples.count(name) != 0) fail("a second HELP for " + name, report);
            order.push_back(name);
            samples[name];
            described.clear();
        } else if (line.starts_with("# TYPE ")) {
            const std::string type =
                order.empty() || !order.back().ends_with("_total") ? " gauge" : " counter";
            if (order.empty() || line != "# TYPE " + order.back() + type)
                fail("a TYPE line that does not follow its HELP: " + line, report);
            described = order.back();
        } else {
            Sample s;
            if (!parse_sample(line, s)) fail("not a sample line: " + line, report);
            if (s.name != described) fail("a sample away from its HELP and TYPE: " + line, report);
            samples[s.name].push_back(s);
        }
    }
    const std::vector<std::string> per_port = {
        "vardelux_printer_status",       "vardelux_printer_timed_out",
        "vardelux_printer_io_error",     "vardelux_printer_selected",
        "vardelux_printer_out_of_paper", "vardelux_printer_acknowledge",
        "vardelux_printer_not_busy",     "vardelux_printer_ready",
        "vardelux_printer_up",           "vardelux_printer_last_read_timestamp_seconds"};
    // What a printer says beyond its byte: described, and without samples
    // for ports that tell nothing more.
    const std::vector<std::string> beyond_the_byte = {
        "vardelux_printer_supply_level_percent", "vardelux_printer_supply_low",
        "vardelux_printer_state_reason", "vardelux_printer_queued_jobs",
        "vardelux_printer_pages_total"};
    std::vector<std::string> want{"vardelux_ports"};
    if (!ports.empty()) {
        want.insert(want.end(), per_port.begin(), per_port.end());
        want.insert(want.end(), beyond_the_byte.begin(), beyond_the_byte.end());
    }
    if (order != want) fail("other metrics than expected", report);
    for (const std::string& name : beyond_the_byte)
        if (!samples[name].empty()) fail(name + ": a sample for a port that has none", report);
    const std::vector<Sample>& count = samples["vardelux_ports"];
    if (count.size() != 1 || !count[0].port.empty() ||
        count[0].value != std::to_string(ports.size()))
        fail("vardelux_ports", report);
    for (std::size_t m = 0; m < (ports.empty() ? 0 : per_port.size()); ++m) {
        const std::vector<Sample>& got = samples[per_port[m]];
        if (got.size() != ports.size()) fail(per_port[m] + ": not one sample a port", report);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const Port& p = ports[i];
            const Sample& s = got[i];
            const std::string where = per_port[m] + " of port " + std::to_string(i + 1) + ": ";
            if (s.port != "LPT" + std::to_string(i + 1)) fail(where + "port label", report);
            if (s.printer != with_replacements(pr::without_credentials(p.name)))
                fail(where + "the printer label does not come back", report);
            std::string value;
            if (m == 0)
                value = std::to_string(p.status);
            else if (m <= std::size(bits))
                value = (p.status & bits[m - 1].mask) ? "1" : "0";
            else if (per_port[m] == "vardelux_printer_ready")
                value = app::port_ready_for_test(p.status) ? "1" : "0";
            else if (per_port[m] == "vardelux_printer_up")
                value = p.answered && p.fault.empty() ? "1" : "0";
            if (value.empty()) {
                const std::size_t dot = s.value.find('.');
                if (dot == std::string::npos || dot == 0 || s.value.size() != dot + 4 ||
                    s.value.find_first_not_of("0123456789.") != std::string::npos)
                    fail(where + "not seconds with milliseconds", report);
            } else if (s.value != value) {
                fail(where + "value " + s.value + ", want " + value, report);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    pc::MachineConfig config;
    std::vector<Port> ports;  // up to the first gap, as the BIOS counts
    bool gap = false;
    for (auto& slot : config.printers) {
        if (!in.ConsumeBool()) {
            gap = true;
            continue;
        }
        Port p{in.ConsumeRandomLengthString(64),
               in.ConsumeBool() ? in.ConsumeRandomLengthString(64) : "",
               in.ConsumeIntegral<std::uint8_t>(), in.ConsumeBool()};
        slot = std::make_shared<FakePort>(p.name, p.fault, p.status, p.answered);
        if (!gap) ports.push_back(std::move(p));
    }
    const auto now = std::chrono::steady_clock::now();
    check_json(ports, host::cli::status_report(config, true, now));
    check_text(ports, host::cli::status_report(config, false, now));
    check_prometheus(ports, host::cli::prometheus_report(host::cli::read_ports(config, now)));
    return 0;
}
