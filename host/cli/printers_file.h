// SPDX-License-Identifier: MIT
// printers_file.h - the printers file of --printers FILE, and --only's list
// of printer names: parsed and checked here, before any printer is made.
//
// The file holds one printer a line, fields separated by blanks (spaces and
// tabs):
//
//     NAME SPEC [LABEL=VALUE]...
//
//   - NAME: 1-64 of A-Z a-z 0-9 . _ -, not LPT1-LPT3 in any case. Names are
//     matched as written, but two that differ only in case are refused, so
//     that a name never means two printers to a reader or a tool that folds
//     case.
//   - SPEC: any non-empty field; make_printer judges it later (file_line
//     gives its error the line it came from).
//   - LABEL=VALUE: a label name of [a-z_][a-z0-9_]*, not one of the metrics'
//     own (metric_labels.h), at most once a line; a non-empty value, split
//     off at the first '='.
//   - A double-quoted part of a field holds spaces (no tab: no field holds a
//     control byte); within it \" is a quote and \\ a backslash, and no
//     other backslash may appear. It may stand anywhere in a field
//     (room="main hall") but must end it. Outside quotes a backslash is an
//     ordinary character.
//   - A field that starts with an unquoted # starts a comment running to the
//     end of the line; a # within a field is text (URI fragments). Blank
//     lines and comment lines are allowed, a file without any printer too.
//   - The file is UTF-8 text: a line holding a control byte other than tab,
//     or bytes that are not UTF-8, is refused (its bytes are never shown).
//     Lines end in LF or CR LF; a UTF-8 byte order mark at the start is
//     skipped.
//
// Messages quote user-given text (host/common/quote.h), cut when long, and
// show a field with user information in a URI without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::cli {

struct PrinterLabel {
    std::string name;
    std::string value;
    friend bool operator==(const PrinterLabel&, const PrinterLabel&) = default;
};

struct PrinterEntry {
    std::string name;
    std::string spec;
    std::vector<PrinterLabel> labels;  // in the order of the line
    std::size_t line = 0;              // 1-based, for file_line
    friend bool operator==(const PrinterEntry&, const PrinterEntry&) = default;
};

struct PrintersFile {
    std::vector<PrinterEntry> printers;  // in file order
    std::string error;                   // "FILE:LINE: what is wrong"; empty when good
};

// The file's printers, or the first bad line. file_name is only used in the
// message.
PrintersFile parse_printers_file(std::string_view text, std::string_view file_name);

// "FILE:LINE: what" for a message about a line of the file, such as
// make_printer's error for the SPEC of an entry; what is made fit to print
// (host::message_text), the file name's control bytes escaped.
std::string file_line(std::string_view file_name, std::size_t line, std::string_view what);

// 1-64 of A-Z a-z 0-9 . _ - (LPT1-LPT3 included).
bool valid_printer_name(std::string_view name);
// LPT1, LPT2 or LPT3 in any case: the ports' own names.
bool port_name(std::string_view name);

// Whether a SPEC of the file carries user information (ipp://user:pw@host/),
// a password or a token alone.
bool file_holds_password(const std::vector<PrinterEntry>& printers);

// The warning for a file holding a password whose mode (st_mode) lets its
// group or others read it: "'FILE' holds a password but its mode 0644 lets
// others read it"; empty when only its owner may.
std::string password_mode_warning(std::string_view file_name, unsigned mode);

// password_mode_warning for the open file fd when printers hold a password;
// empty when they do not, when the mode is safe, or when fstat fails.
std::string password_file_warning(int fd, std::string_view file_name,
                                  const std::vector<PrinterEntry>& printers);

struct OnlyList {
    std::vector<std::string> names;  // in the order given
    std::string error;               // empty when good
};

// --only NAME[,NAME...]: every item a valid printer name, none empty, none
// twice (in any case). Whether each names a printer is the caller's to say.
OnlyList parse_only_list(std::string_view list);

}  // namespace host::cli
