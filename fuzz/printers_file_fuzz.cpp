// SPDX-License-Identifier: MIT
// The printers file parser, and --only's list, on any bytes. Checked:
//   - an error is "printers.conf:LINE: ..." on one line of printable UTF-8,
//     and comes with no printer;
//   - an accepted file's printers follow the rules, checked here
//     independently: names of 1-64 A-Z a-z 0-9 . _ -, not LPT1-LPT3 and
//     unique in any case; a SPEC; labels of [a-z_][a-z0-9_]*, none of the
//     metrics', each once, with a value; no control byte in any field; lines
//     rising;
//   - no message shows a password. The input holds none of its own (every W
//     becomes w, and no escape makes one); a line that starts with %P starts
//     with a URI carrying the password SECRETPW instead, one that starts
//     with %S with a printer whose SPEC is that URI, which file_holds_password
//     must then see;
//   - --only's list on the same bytes (nothing planted): names that follow
//     the rules and come once, or a printable error without the password.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "host/cli/metric_labels.h"
#include "host/cli/printers_file.h"
#include "printable.h"

namespace {

constexpr std::string_view uri = "ipp://user:SECRETPW@printer.example/p";

[[noreturn]] void fail(const std::string& what, std::string_view input) {
    std::fprintf(stderr, "printers file: %s; input:", what.c_str());
    for (const char c : input) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool name_ok(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

bool label_ok(std::string_view label) {
    if (label.empty() || (label[0] >= '0' && label[0] <= '9') || label.starts_with("__"))
        return false;
    for (const char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    for (const std::string_view taken : host::cli::metric_label_names)
        if (label == taken) return false;
    return true;
}

// The input with no W of its own, and with plant the password at %P and %S.
std::string without_w(std::string_view input, bool plant, bool& spec_planted) {
    std::string text;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string line(input.substr(start, end - start));
        for (char& c : line)
            if (c == 'W') c = 'w';
        if (plant && line.starts_with("%P")) {
            line.replace(0, 2, uri);
        } else if (plant && line.starts_with("%S")) {
            line.replace(0, 2, "pr " + std::string(uri));
            spec_planted = true;
        }
        text += line;
        if (end < input.size()) text += '\n';
        start = end + 1;
    }
    return text;
}

void check_message(const std::string& error, std::string_view input) {
    if (!printable_utf8(error)) fail("a message that is not printable: " + error, input);
    if (error.find("SECRETPW") != std::string::npos) fail("a message shows the password", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    bool spec_planted = false;
    const std::string text = without_w(input, true, spec_planted);

    const host::cli::PrintersFile f = host::cli::parse_printers_file(text, "printers.conf");
    if (!f.error.empty()) {
        check_message(f.error, input);
        std::size_t digits = 0;
        constexpr std::string_view file = "printers.conf:";
        while (f.error.size() > file.size() + digits && f.error[file.size() + digits] >= '0' &&
               f.error[file.size() + digits] <= '9')
            ++digits;
        if (!f.error.starts_with(file) || digits == 0 ||
            f.error.compare(file.size() + digits, 2, ": ") != 0)
            fail("a message not in the form FILE:LINE: " + f.error, input);
        if (!f.printers.empty()) fail("printers with an error", input);
    } else {
        std::set<std::string> names;
        std::size_t line = 0;
        for (const host::cli::PrinterEntry& p : f.printers) {
            if (!name_ok(p.name)) fail("a bad name accepted: " + p.name, input);
            const std::string lower = folded(p.name);
            if (lower == "lpt1" || lower == "lpt2" || lower == "lpt3")
                fail("a port's name accepted: " + p.name, input);
            if (!names.insert(lower).second) fail("a name twice: " + p.name, input);
            if (p.spec.empty()) fail("an empty SPEC", input);
            if (!printable_utf8(p.spec)) fail("a SPEC that is not printable", input);
            std::set<std::string> labels;
            for (const host::cli::PrinterLabel& l : p.labels) {
                if (!label_ok(l.name)) fail("a bad label accepted: " + l.name, input);
                if (!labels.insert(l.name).second) fail("a label twice: " + l.name, input);
                if (l.value.empty() || !printable_utf8(l.value))
                    fail("an empty or unprintable label value", input);
            }
            if (p.line <= line) fail("lines that do not rise", input);
            line = p.line;
        }
        if (spec_planted && !host::cli::file_holds_password(f.printers))
            fail("a password in a SPEC not seen", input);
    }

    // Unplanted: a URI after a newline within an item is no URI to strip.
    const host::cli::OnlyList only =
        host::cli::parse_only_list(without_w(input, false, spec_planted));
    if (!only.error.empty()) {
        check_message(only.error, input);
        if (!only.names.empty()) fail("--only names with an error", input);
    } else {
        std::set<std::string> names;
        for (const std::string& name : only.names) {
            if (!name_ok(name)) fail("a bad --only name accepted: " + name, input);
            if (!names.insert(folded(name)).second) fail("an --only name twice: " + name, input);
        }
        if (only.names.empty()) fail("an empty --only list accepted", input);
    }
    return 0;
}
