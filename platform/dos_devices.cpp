// SPDX-License-Identifier: MIT
// DOS streams on the printer devices. The run-time's fopen would hand any
// other name to the disk, which this PC does not have; the printer device
// names never reach the host's file system.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace pc {

struct Stream {
    PrinterPort* port = nullptr;
    bool text_mode = true;
    std::vector<std::uint8_t> bytes;
};

namespace {

// "lpt1".."lpt3" and "prn", in any case, with an optional trailing colon:
// the port index 0-2, or -1.
int device_port(std::string_view name) {
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    std::string lower;
    for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "prn") return 0;
    if (lower.size() == 4 && lower.starts_with("lpt") && lower[3] >= '1' && lower[3] <= '3')
        return lower[3] - '1';
    return -1;
}

void put_text(Stream* s, std::string_view text) {
    for (char c : text) {
        if (s->text_mode && c == '\n') s->bytes.push_back('\r');
        s->bytes.push_back(static_cast<std::uint8_t>(c));
    }
}

}  // namespace

// A device whose port has no printer behind it cannot be opened: DOS would
// accept the open and then fail every write with a critical error, which
// this PC answers the simple way.
Stream* fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const std::string_view m(mode);
    if (m.find_first_of("wa") == std::string_view::npos) return nullptr;
    const int index = device_port(name);
    if (index < 0) return nullptr;
    PrinterPort* port = Machine::current().printer(index);
    if (!port) return nullptr;
    auto* s = new Stream;
    s->port = port;
    s->text_mode = m.find('b') == std::string_view::npos;
    return s;
}

int fprintf(Stream* s, const char* format, ...) {
    if (!s || !format) return -1;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return -1;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    put_text(s, text);
    return n;
}

int fputs(const char* text, Stream* s) {
    if (!s || !text) return -1;
    put_text(s, text);
    return 0;
}

int fclose(Stream* s) {
    if (!s) return -1;
    const bool ok = s->bytes.empty() || Machine::current().print_stream(*s->port, s->bytes);
    delete s;
    return ok ? 0 : -1;
}

}  // namespace pc
