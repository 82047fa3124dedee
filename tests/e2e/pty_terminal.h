// SPDX-License-Identifier: MIT
// pty_terminal.h - runs a program on a pseudo-terminal and reads its screen
// back through libvterm, as a user's terminal emulator would show it.
// Shared by the end-to-end tests and the benchmarks.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Launch {
    std::vector<std::string> args;  // after the program's name
    // Environment changes on top of ours: TERM is xterm-256color, COLORTERM
    // unset and the locale C.UTF-8 unless set here; an empty value unsets.
    std::vector<std::pair<std::string, std::string>> env;
    int cols = 80, rows = 25;
    bool null_stdin = false;  // standard input from /dev/null instead of the terminal
    // Run the program as a shell runs a job: in its own foreground process
    // group under a session leader that waits for it. Without that its
    // group is orphaned, and the kernel discards the stop signals.
    bool job_control = false;
    // Standard input from a terminal of its own (send_input, input_modes).
    bool separate_input_terminal = false;
    // The size the terminal reports, when it is not the emulator's.
    std::optional<std::pair<int, int>> reported_size;
    // Ignored when the program starts, as a shell or a profiler may leave them.
    std::vector<int> ignored_signals;
};

class PtyTerminal {
public:
    PtyTerminal(const std::string& program, const Launch& launch);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Feeds what the program writes within timeout_ms into the emulator;
    // returns after the first read or the timeout.
    void pump(int timeout_ms);
    // Pumps until cond holds, then until the update in progress is complete
    // (settle); false at the timeout. Without settle it returns the moment
    // cond holds, for timing.
    bool wait_until(const std::function<bool()>& cond, int timeout_ms, bool then_settle = true);
    // Pumps until the text stands at col, row.
    bool wait_text(int col, int row, std::string_view utf8, int timeout_ms);
    // Pumps until the program has written nothing for quiet_ms: an update
    // that arrives in several reads is then complete.
    void settle(int quiet_ms = 60, int max_ms = 1000);
    // Fills what the terminal holds unread to the brim (with blanks), as
    // the program's own output would if the terminal had stopped reading.
    void fill_unread();
    void send(std::string_view bytes);
    // To the input terminal (the same as send unless it is separate).
    void send_input(std::string_view bytes);
    void resize(int cols, int rows);
    // The size the terminal reports changed, the emulator's left as it is
    // (a size too large for it to hold).
    void report_size(int cols, int rows);
    void signal(int sig);
    // Pumps until the program ends; its wait status, or nullopt at the
    // timeout.
    std::optional<int> wait_exit(int timeout_ms);
    // The same, without reading what the program writes: a terminal that
    // has stopped reading.
    std::optional<int> wait_exit_unread(int timeout_ms);
    bool running();
    // Pumps until the program is stopped (Ctrl-Z); false at the timeout.
    bool wait_stopped(int timeout_ms);
    pid_t pid() const { return program_pid_; }

    // The screen as the emulator shows it.
    std::string text(int col, int row, int length) const;
    std::string row_text(int row) const { return text(0, row, cols_); }
    std::string dump() const;  // every row, for failure messages
    VTermScreenCell cell(int col, int row) const;
    int fg_index(int col, int row) const;  // -1 unless an indexed colour
    int bg_index(int col, int row) const;
    Rgb fg_rgb(int col, int row) const;
    Rgb bg_rgb(int col, int row) const;
    bool fg_is_rgb(int col, int row) const;
    VTermPos cursor() const;
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
    bool altscreen() const { return altscreen_; }
    // The pen is back to its defaults (colours and attributes reset).
    bool pen_is_default() const;
    int bells() const { return bells_; }
    // The terminal's modes as the program left them.
    termios modes() const;
    termios input_modes() const;
    std::uint64_t bytes_received() const { return bytes_received_; }
    // Called with every chunk the program writes, before the emulator sees it.
    std::function<void(std::string_view)> on_output;
    // A terminal that reads slowly: at most this many bytes every 10 ms
    // (0: as fast as it can).
    std::size_t slow_read_bytes = 0;

private:
    static int settermprop(VTermProp prop, VTermValue* val, void* user);
    static int bell(void* user);
    static void output(const char* s, size_t len, void* user);

    pid_t pid_ = -1;  // the child on the terminal: the program, or its session leader
    pid_t program_pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master reads on after the program ends
    int input_master_ = -1, input_slave_ = -1;  // a separate input terminal
    int cols_, rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool cursor_visible_ = true;
    int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool altscreen_ = false;
    int bells_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::optional<int> status_;
};

}  // namespace e2e
