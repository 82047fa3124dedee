// SPDX-License-Identifier: MIT
// The sim: printer's status file reader against a reference of its rule,
// written here independently: after trailing blanks (space, tab, LF, CR) are
// cut, nothing left keeps the previous status; exactly two hex digits, with
// or without 0x or 0X in front, are the status; anything else is 08h.
// Input: the previous status byte, then the file's text.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/printers/printers.h"
#include "host/printers/sim.h"

namespace {

std::uint8_t reference(std::string_view text, std::uint8_t previous) {
    const std::size_t end = text.find_last_not_of(" \t\n\r");
    if (end == std::string_view::npos) return previous;
    std::string_view body = text.substr(0, end + 1);
    if (body.size() == 4 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
        body.remove_prefix(2);
    // from_chars takes no sign, prefix or blank for an unsigned number.
    unsigned value = 0;
    const auto [last, error] = std::from_chars(body.data(), body.data() + body.size(), value, 16);
    if (body.size() != 2 || error != std::errc{} || last != body.data() + body.size())
        return host::printers::st_io_error;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t previous = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint8_t got = host::printers::sim_status_from_text(text, previous);
    const std::uint8_t want = reference(text, previous);
    if (got != want) {
        std::fprintf(stderr,
                     "sim status: %02X for a text of %zu bytes (previous %02X), want %02X\n", got,
                     text.size(), previous, want);
        std::abort();
    }
    return 0;
}
