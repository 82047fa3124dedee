// SPDX-License-Identifier: MIT
// printers_file.cpp - the printers file and --only's list, parsed and checked.
#include "host/cli/printers_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "host/cli/metric_labels.h"
#include "host/common/quote.h"
#include "host/common/utf8.h"
#include "host/printers/credentials.h"

namespace host::cli {

namespace {

constexpr std::size_t max_name = 64;
// Enough of a field to recognise it; a SPEC can run to hundreds.
constexpr std::size_t max_shown = 48;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// A field as a message shows it: user information of a URI dropped first, so
// that no cut can leave part of a password, then at most max_shown code
// points, quoted. Command-line text may be any bytes: a byte that is not
// UTF-8 counts as one.
std::string shown(std::string_view field) {
    const std::string safe = printers::without_credentials(field);
    std::size_t end = 0;
    for (std::size_t points = 0; end < safe.size() && points < max_shown; ++points)
        end += std::max<std::size_t>(1, utf8_sequence_length(safe, end));
    if (end >= safe.size()) return quote(safe);
    return quote(std::string_view(safe).substr(0, end)) + "...";
}

// What is wrong with a printer name, as the end of a sentence about it;
// empty when nothing is.
std::string name_problem(std::string_view name) {
    if (name.empty()) return " is empty";
    if (name.size() > max_name) return " is longer than 64 characters";
    for (const char c : name)
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') &&
            c != '.' && c != '_' && c != '-')
            return " may hold only A-Z a-z 0-9 . _ -";
    return {};
}

bool valid_label_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// Why a line is not text: a control byte or bytes that are not UTF-8, with
// its 1-based byte position; empty when it is text.
std::string text_problem(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto u = static_cast<unsigned char>(line[i]);
        if (u < 0x80) {
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return "control byte at byte " + std::to_string(i + 1) + " of the line";
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence_length(line, i, &cp);
        if (n == 0) return "bytes that are not UTF-8 at byte " + std::to_string(i + 1);
        // C1 controls: a terminal may act on U+009B as on ESC [.
        if (cp <= 0x9F) return "control byte at byte " + std::to_string(i + 1) + " of the line";
        i += n;
    }
    return {};
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line's fields, quotes and escapes resolved, up to a comment; false with
// the reason in error. Positions in messages, not the text: an escape or a
// quote may sit in the middle of a password.
bool split_fields(std::string_view line, std::vector<std::string>& fields, std::string& error) {
    const auto at = [](std::size_t i) { return " at byte " + std::to_string(i + 1); };
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') return true;
        std::string field;
        while (i < line.size() && !blank(line[i])) {
            if (line[i] != '"') {
                field += line[i++];
                continue;
            }
            const std::size_t open = i++;
            for (;;) {
                if (i == line.size()) {
                    error = "the quote" + at(open) + " is not closed";
                    return false;
                }
                if (line[i] == '"') break;
                // A field is shown and written out as it is: no control byte.
                if (line[i] == '\t') {
                    error = "a tab" + at(i) + " within quotes";
                    return false;
                }
                if (line[i] == '\\') {
                    if (i + 1 == line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                        error =
                            "bad escape" + at(i) + ": within quotes only \\\" and \\\\ are escapes";
                        return false;
                    }
                    ++i;
                }
                field += line[i++];
            }
            if (++i < line.size() && !blank(line[i])) {
                error = "stray text" + at(i) + " after a closing quote";
                return false;
            }
        }
        fields.push_back(std::move(field));
    }
}

// Each name taken so far, folded, and where in the file's printers.
using Names = std::unordered_map<std::string, std::size_t>;

// One line's printer into entry; false with the reason in error.
bool parse_entry(const std::vector<std::string>& fields, const std::vector<PrinterEntry>& earlier,
                 const Names& names, PrinterEntry& entry, std::string& error) {
    const std::string& name = fields[0];
    if (const std::string problem = name_problem(name); !problem.empty()) {
        error = "printer name " + shown(name) + problem;
        return false;
    }
    if (port_name(name)) {
        error = "printer name " + shown(name) + " is reserved for the ports LPT1-LPT3";
        return false;
    }
    if (const auto taken = names.find(folded(name)); taken != names.end()) {
        const PrinterEntry& first = earlier[taken->second];
        error = "printer name " + shown(name) + " is already used on line " +
                std::to_string(first.line);
        if (first.name != name) error += " as " + shown(first.name);
        return false;
    }
    if (fields.size() < 2 || fields[1].empty()) {
        error =
            "printer " + shown(name) + (fields.size() < 2 ? " has no SPEC" : " has an empty SPEC");
        return false;
    }
    entry.name = name;
    entry.spec = fields[1];
    for (std::size_t f = 2; f < fields.size(); ++f) {
        const std::string_view field = fields[f];
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            error = "field " + shown(field) + " is not LABEL=VALUE";
            return false;
        }
        const std::string_view label = field.substr(0, eq);
        if (!valid_label_name(label)) {
            error = "label name " + shown(label) +
                    " may hold only a-z 0-9 _ and may not start with a digit";
            return false;
        }
        if (reserved_label_name(label)) {
            error = "label " + shown(label) + " is reserved for the metrics";
            return false;
        }
        for (const PrinterLabel& l : entry.labels)
            if (l.name == label) {
                error = "label " + shown(label) + " is given twice";
                return false;
            }
        if (eq + 1 == field.size()) {
            error = "label " + shown(label) + " has no value";
            return false;
        }
        entry.labels.push_back({std::string(label), std::string(field.substr(eq + 1))});
    }
    return true;
}

}  // namespace

std::string file_line(std::string_view file_name, std::size_t line, std::string_view what) {
    return escape_bytes(file_name) + ":" + std::to_string(line) + ": " + message_text(what);
}

bool valid_printer_name(std::string_view name) { return name_problem(name).empty(); }

bool port_name(std::string_view name) {
    return name.size() == 4 && folded(name.substr(0, 3)) == "lpt" && name[3] >= '1' &&
           name[3] <= '3';
}

PrintersFile parse_printers_file(std::string_view text, std::string_view file_name) {
    PrintersFile file;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Names names;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        std::string error = text_problem(line);
        std::vector<std::string> fields;
        PrinterEntry entry;
        entry.line = number;
        if (error.empty() && split_fields(line, fields, error)) {
            if (fields.empty()) continue;
            if (parse_entry(fields, file.printers, names, entry, error)) {
                names.emplace(folded(entry.name), file.printers.size());
                file.printers.push_back(std::move(entry));
                continue;
            }
        }
        file.printers.clear();
        file.error = file_line(file_name, number, error);
        return file;
    }
    return file;
}

bool file_holds_password(const std::vector<PrinterEntry>& printers) {
    for (const PrinterEntry& p : printers)
        if (printers::without_credentials(p.spec) != p.spec) return true;
    return false;
}

std::string password_mode_warning(std::string_view file_name, unsigned mode) {
    if ((mode & (S_IRGRP | S_IROTH)) == 0) return {};
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
    return quote(file_name) + " holds a password but its mode " + octal + " lets others read it";
}

std::string password_file_warning(int fd, std::string_view file_name,
                                  const std::vector<PrinterEntry>& printers) {
    struct stat st {};
    if (!file_holds_password(printers) || fstat(fd, &st) != 0) return {};
    return password_mode_warning(file_name, st.st_mode);
}

OnlyList parse_only_list(std::string_view list) {
    OnlyList only;
    const auto fail = [&](std::string why) {
        only.names.clear();
        only.error = std::move(why);
        return only;
    };
    if (list.empty()) return fail("--only names no printer");
    std::unordered_set<std::string> seen;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view name = list.substr(start, comma - start);
        if (name.empty()) return fail("an empty printer name in --only " + shown(list));
        if (const std::string problem = name_problem(name); !problem.empty())
            return fail("printer name " + shown(name) + " in --only" + problem);
        if (!seen.insert(folded(name)).second)
            return fail("printer " + shown(name) + " is named twice in --only");
        only.names.emplace_back(name);
        if (comma == std::string_view::npos) return only;
        start = comma + 1;
    }
}

}  // namespace host::cli
