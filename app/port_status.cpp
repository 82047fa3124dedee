// SPDX-License-Identifier: MIT
// The status table: six bits of the printer status byte, one row each.
#include "app/monitor.h"

namespace app {

namespace {

constexpr std::int16_t value_column = 43;
constexpr std::int16_t first_row = 4;

// The bits shown, top row first; bits 1 and 2 carry nothing.
constexpr std::uint8_t shown_bits[] = {0, 3, 4, 5, 6, 7};

// Each row has its own pair of texts, as the table was laid out row by row;
// all six pairs read the same.
struct ValueTexts {
    const char* set;
    const char* clear;
};
// clang-format off
constexpr ValueTexts value_texts[] = {
    {"    1     TRUE ", "    0     FALSE"}, {"    1     TRUE ", "    0     FALSE"},
    {"    1     TRUE ", "    0     FALSE"}, {"    1     TRUE ", "    0     FALSE"},
    {"    1     TRUE ", "    0     FALSE"}, {"    1     TRUE ", "    0     FALSE"},
};
// clang-format on

}  // namespace

bool port_ready_for_test(std::uint8_t status) { return PORT_OK_FOR_TEST(status); }

std::int16_t show_port_status(std::int16_t port) {
    // Service 1 is what each poll issues; its data byte 24h is not used.
    const auto status = static_cast<std::int16_t>(
        pc::_bios_printer(1, static_cast<std::uint16_t>(port), 0x24) & 0xFF);
    for (int i = 0; i < 6; ++i) {
        const bool set = (status >> shown_bits[i]) & 1;
        scr_print_at(value_column, static_cast<std::int16_t>(first_row + i), BLACK, WHITE,
                     set ? value_texts[i].set : value_texts[i].clear);
    }
    return status;
}

}  // namespace app
