// SPDX-License-Identifier: MIT
// Start-up, the monitor loop with its key commands and the test print, and
// shut-down.
#include <cstring>

#include "app/monitor.h"

namespace app {

namespace {

constexpr int key_esc = 27;
constexpr const char* message_blank = "                  ";  // 18 cells, columns 31-48 of row 20

struct PortChoice {
    char key;
    const char* device;
    const char* framed_label;
    const char* label;
};
// clang-format off
constexpr PortChoice port_choices[] = {
    {'1', "lpt1", "\xB4 LPT1: \xC3", " LPT1: "},
    {'2', "lpt2", "\xB4 LPT2: \xC3", " LPT2: "},
    {'3', "lpt3", "\xB4 LPT3: \xC3", " LPT3: "},
};
// clang-format on

// Sends the test line. A device that cannot be opened gets nothing: there is
// no message for it, and nothing is written anywhere else in its place.
void send_test_line(const char* device) {
    pc::Stream* printer = pc::fopen(device, "w");
    if (!printer) return;
    pc::fprintf(printer, "%s\n\r", TEST_LINE);
    (void)pc::fclose(printer);
}

void show_test_refused() {
    scr_print_at(31, 20, RED, WHITE, "-");
    scr_print_at(48, 20, RED, WHITE, "-");
    scr_print_at(-1, 20, RED, WHITE, " Printer failed ");
    snd_tone(400, 0.1);
}

}  // namespace

std::int16_t read_key() {
    const int key = pc::getch();
    if (key != 0) return static_cast<std::int16_t>(key);
    (void)pc::getch();  // the scan code
    return 0;
}

void reset_state() {
    title_win = nullptr;
    title_frame = {};
    title_colours = {};
    screen_win = nullptr;
}

void main() {
    std::int16_t key = 0;  // anything but 't'
    std::int16_t port_index = 0;
    std::int16_t status = 0;
    char device[6];
    std::strcpy(device, "lpt1");
    std::int16_t quit = 0;

    delay_hook = delay_seconds;  // first: the title and the window effects pause through it
    scr_init();
    scr_set_blink(0);
    scr_clear(BLACK, BLACK);
    scr_show_cursor(0);
    show_title_screen();
    draw_monitor_screen();
    scr_show_cursor(1);
    scr_goto(0, 24);
    scr_clear_eol(BLUE, BLUE);
    const std::int16_t port_count = show_port_count();

    while (quit != 1) {
        show_clock();
        scr_goto(39, 16);
        if (pc::kbhit()) {
            scr_set_blink(0);
            key = read_key();
            if (key >= 'A' && key <= 'Z') key = static_cast<std::int16_t>(key + 32);
            for (std::int16_t i = 0; i < 3; ++i) {
                const PortChoice& choice = port_choices[i];
                if (key == choice.key && port_count >= i + 1) {
                    pc::putch(key);
                    scr_print_at(-1, 20, WHITE, WHITE, message_blank);
                    std::strcpy(device, choice.device);
                    scr_print_at(-1, 11, BLUE, WHITE, choice.framed_label);
                    scr_print_at(-1, 11, WHITE, BLUE, choice.label);
                    port_index = i;
                }
            }
            if (key == key_esc) quit = 1;
        }
        status = show_port_status(port_index);
        if (key == 't') {
            if (PORT_OK_FOR_TEST(status)) {
                scr_print_at(-1, 20, WHITE, WHITE, message_blank);
                send_test_line(device);
            } else {
                show_test_refused();
            }
            key = 'u';  // each press of T acts once
        }
    }

    scr_clear(WHITE, BLACK);
    scr_goto(0, 0);
    scr_restore();
    pc::exit(0);
}

}  // namespace app
