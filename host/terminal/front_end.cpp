// SPDX-License-Identifier: MIT
// The terminal front end: the emulated display shown in the terminal, keys
// read from it into the DOS keyboard buffer, the speaker as the bell, and the
// terminal given back as it was on every way out.
//
// ncurses does the terminal set-up, the key decoding and the screen diffing.
// Written here by hand, because ncurses does not do them: 24-bit colour
// (ncurses ignores COLORTERM and would need a different terminal description,
// whose colon form of the colour sequence some emulators misread), the
// cursor shape (no ncurses call; terminfo's user capability Ss), the keys
// that ncurses leaves as a bare ESC (KeyDecoder), and the restore from a
// signal handler, where no ncurses call is safe.
//
// The emulated screen stands at the terminal's top left, so that a cell's
// column and row are the same in both. The CGA's black-and-white modes 0
// and 2 show in colour, as on its RGBI monitor: the missing colour burst
// only greys a composite monitor's picture. Ctrl-C is pushed into the keyboard
// buffer as 03h, where DOS console input turns it into the end of the program
// (exit code 130), as on DOS. Ctrl-Z suspends. Input that ends (EOF, or the
// terminal hangs up) ends the program with exit code 1.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include "host/terminal/front_end.h"

#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"
#include "host/terminal/wake.h"
#include "platform/pc.h"

namespace host::term {

namespace {

using term::ColourDepth;
using term::TermStyle;

constexpr std::int64_t frame_interval_us = 16'667;  // at most 60 updates a second
constexpr int escape_time_ms = 25;                  // a lone ESC told from a sequence
constexpr int input_end_exit_code = 1;

std::int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// ---------------------------------------------------------------- signals

// What the handlers leave for the main thread, and what they need to give
// the terminal back themselves when the process dies in a handler.
std::atomic<int> g_terminate_signal{0};
std::atomic<bool> g_resized{false}, g_stop_requested{false}, g_continued{false};
int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_terminal_taken = 0;
termios g_saved_termios{};
bool g_have_saved_termios = false;
char g_restore_bytes[512];
std::size_t g_restore_length = 0;

constexpr int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void wake_main() {
    const char c = 0;
    const ssize_t n = write(g_wake_pipe[1], &c, 1);  // a full pipe is awake enough
    (void)n;
}

// Async-signal-safe: the saved terminal modes and the precomputed reset
// sequences, straight to the terminal.
void restore_from_handler() {
    if (!g_terminal_taken) return;
    g_terminal_taken = 0;
    std::size_t done = 0;
    while (done < g_restore_length) {
        const ssize_t n = write(STDOUT_FILENO, g_restore_bytes + done, g_restore_length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (g_have_saved_termios) tcsetattr(STDOUT_FILENO, TCSANOW, &g_saved_termios);
}

void on_terminating_signal(int sig) {
    // The program ends at its next wait; a second signal means it did not.
    if (g_terminate_signal.exchange(sig) != 0) {
        restore_from_handler();
        signal(sig, SIG_DFL);
        raise(sig);
    }
    wake_main();
}

void on_fatal_signal(int sig) {
    // SA_RESETHAND has put back the default action: die as before.
    restore_from_handler();
    raise(sig);
}

void on_resize_signal(int) {
    g_resized = true;
    wake_main();
}

void on_stop_signal(int) {
    g_stop_requested = true;
    wake_main();
}

void on_continue_signal(int) {
    g_continued = true;
    wake_main();
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// Installed before ncurses starts, so that it installs none of its own.
void install_handlers() {
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    for (int sig : terminating_signals) set_handler(sig, on_terminating_signal, 0);
    for (int sig : fatal_signals) set_handler(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    set_handler(SIGWINCH, on_resize_signal, SA_RESTART);
    set_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    set_handler(SIGCONT, on_continue_signal, SA_RESTART);
}

void remove_handlers() {
    for (int sig : terminating_signals) signal(sig, SIG_DFL);
    for (int sig : fatal_signals) signal(sig, SIG_DFL);
    signal(SIGWINCH, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
}

void drain_wake_pipe() {
    char buf[64];
    while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// ---------------------------------------------------------------- terminfo helpers

const char* capability(const char* name) {
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal has gone; nothing more to do here
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// ---------------------------------------------------------------- frames

// One cell as the terminal shows it. The style follows from the attribute
// through the current style table, so equal cells compare equal cheaply.
struct Cell {
    char32_t glyph = U' ';
    std::uint8_t attr = 0;
    bool acs = false;  // glyph is an acsc letter of the line-drawing set
    bool operator==(const Cell&) const = default;
};

struct Cursor {
    CursorLook form = CursorLook::hidden;
    int col = 0, row = 0;
    bool operator==(const Cursor&) const = default;
};

struct Frame {
    int cols = 0, rows = 0;
    std::vector<Cell> cells;
    Cursor cursor;
};

// What the display shows, as bytes: the page's cells (character, attribute)
// and the state that decides how they look. Comparing two of these is the
// cheap test for "nothing to draw".
struct Snapshot {
    DisplayState display;
    std::vector<std::uint8_t> page;

    bool same_as(const Snapshot& o) const {
        const DisplayState& a = display;
        const DisplayState& b = o.display;
        return a.adapter == b.adapter && a.mode == b.mode && a.cols == b.cols && a.rows == b.rows &&
               a.text_mode == b.text_mode && a.blink_enabled == b.blink_enabled &&
               a.video_enabled == b.video_enabled && a.cursor_col == b.cursor_col &&
               a.cursor_row == b.cursor_row && a.cursor_look == b.cursor_look && page == o.page;
    }
};

// ---------------------------------------------------------------- the front end

class TerminalFrontEnd final : public pc::Host {
public:
    explicit TerminalFrontEnd(const TerminalSettings& settings) : sound_(settings.sound) {}
    ~TerminalFrontEnd() override { close(); }
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Takes the terminal. False with a message when it cannot be used.
    [[nodiscard]] bool open(std::string& error);
    // Gives the terminal back; the screen is left to ncurses' endwin.
    void close();

    std::int64_t local_us() override;
    void wait(Machine& machine, const pc::WaitRequest& request) override;
    // One bell when a tone starts; a new frequency in the middle of a tone
    // is the same tone.
    void speaker_changed(double hz) override {
        if (hz > 0 && !sounding_ && sound_ && active_) beep();
        sounding_ = hz > 0;
    }

    // The program has ended: a terminal without an alternate screen keeps
    // what it shows, so it gets the display as the program left it.
    void show_last_frame(Machine& machine) {
        if (!active_ || capability("smcup")) return;
        force_redraw_ = true;
        flush(machine);
    }
    int signal_to_reraise() const { return reraise_signal_; }
    bool input_ended() const { return input_ended_; }

private:
    void enter();
    void leave();
    void suspend();
    void handle_events();
    void read_keys(Machine& machine);
    void deliver(Machine& machine, const std::vector<term::KeyAction>& actions);
    // Waits up to timeout_ms (-1: no limit) for the terminal, a signal, the
    // armed second or a printer's change. False when the terminal's input
    // has ended; woken tells whether anything but the time-out ended it.
    bool poll_input(int timeout_ms, bool& woken);
    void flush(Machine& machine);
    static void take_snapshot(Machine& machine, Snapshot& snap);
    void build_frame(const Snapshot& snap, Frame& frame);
    void rebuild_styles(bool monochrome, bool blink_enabled);
    void draw_notice(int cols, int rows);
    void draw_curses(const Frame& frame);
    void draw_direct(const Frame& frame);
    void show_cursor(const Cursor& cursor);
    void set_cell_curses(int col, int row, const Cell& cell);
    int colour_pair(const TermStyle& s);

    bool sound_;
    bool sounding_ = false;
    SCREEN* screen_ = nullptr;
    WINDOW* input_ = nullptr;  // a pad: reading keys through it never refreshes anything
    bool active_ = false;
    bool unicode_ = true;
    ColourDepth depth_ = ColourDepth::xterm256;
    const char* shape_cap_ = nullptr;    // Ss
    const char* shape_reset_ = nullptr;  // Se
    bool skip_last_cell_ = false;        // direct drawing: the last cell would scroll

    term::KeyDecoder decoder_;
    bool suspend_requested_ = false;
    int empty_reads_ = 0;
    bool input_ready_ = true;  // the terminal may have input that ncurses has not read
    bool input_ended_ = false;
    int reraise_signal_ = 0;

    // Display state last shown.
    std::uint64_t shown_generation_ = ~std::uint64_t{0};
    bool force_redraw_ = true;
    double frame_credit_ = 2.0;
    std::int64_t credit_time_us_ = 0;  // monotonic
    std::int64_t next_frame_us_ = 0;   // when a deferred frame may go out
    Frame shown_;
    Snapshot snapshot_, shown_snapshot_;
    bool notice_shown_ = false;
    int cursor_visibility_ = -1;
    int cursor_shape_ = -1;
    std::array<TermStyle, 256> styles_{};
    int styles_key_ = -1;
    std::map<std::pair<int, int>, int> pairs_;

    std::int64_t tz_offset_us_ = 0;
    std::int64_t tz_checked_minute_ = -1;

    Waker waker_;
};

bool TerminalFrontEnd::open(std::string& error) {
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (tcgetattr(STDOUT_FILENO, &g_saved_termios) == 0) g_have_saved_termios = true;
    install_handlers();
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        const char* t = std::getenv("TERM");
        error = std::string("cannot use the terminal type '") + (t ? t : "") + "'";
        remove_handlers();
        return false;
    }
    set_term(screen_);
    input_ = newpad(1, 1);
    keypad(input_, TRUE);
    nodelay(input_, TRUE);
    set_escdelay(escape_time_ms);
    if (has_colors()) {
        start_color();
        // Pair 0 is the terminal's own colours: the notice and whatever lies
        // beyond the emulated screen, and the cheapest reset after an update.
        use_default_colors();
    }
    const char* colorterm = std::getenv("COLORTERM");
    depth_ = term::choose_depth(has_colors(), COLORS, colorterm);
    // Our own drawing sends UTF-8 only.
    if (depth_ == ColourDepth::direct && !unicode_)
        depth_ = term::choose_depth(has_colors(), COLORS, nullptr);
    // Writing the last cell of a terminal that wraps at once would scroll.
    skip_last_cell_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    shape_cap_ = capability("Ss");
    shape_reset_ = capability("Se");

    // What a signal handler writes to give the terminal back.
    std::string restore;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"})
        if (const char* s = capability(cap)) restore += s;
    if (shape_cap_) restore.insert(0, shape_reset_ ? shape_reset_ : "");
    g_restore_length = std::min(restore.size(), sizeof g_restore_bytes);
    std::memcpy(g_restore_bytes, restore.data(), g_restore_length);

    // Until its first endwin() ncurses takes the screen for a low-level
    // terminfo user and flushes after every cursor move, so that one
    // changed cell goes out in three writes. Leaving at once and taking the
    // screen again (enter) puts it into its normal running state.
    endwin();
    enter();
    return true;
}

void TerminalFrontEnd::enter() {
    raw();
    noecho();
    nonl();
    typeahead(-1);  // draw even while keys are waiting: output follows the screen
    intrflush(stdscr, FALSE);
    // refresh() after endwin() takes the terminal again.
    clearok(curscr, TRUE);
    werase(stdscr);
    wrefresh(stdscr);
    active_ = true;
    input_ready_ = true;
    g_terminal_taken = 1;
    cursor_visibility_ = -1;
    cursor_shape_ = -1;
    force_redraw_ = true;
}

void TerminalFrontEnd::leave() {
    if (!active_) return;
    // Straight out: ncurses' own output is flushed after every update.
    if (shape_cap_ && shape_reset_ && cursor_shape_ >= 0) write_all(shape_reset_);
    endwin();
    active_ = false;
    g_terminal_taken = 0;
}

void TerminalFrontEnd::close() {
    waker_.unwatch();
    if (!screen_) return;
    leave();
    delscreen(screen_);
    screen_ = nullptr;
    input_ = nullptr;
    remove_handlers();
}

std::int64_t TerminalFrontEnd::local_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t minute = ts.tv_sec / 60;
    if (minute != tz_checked_minute_) {
        // The offset can change (summer time) only at a minute boundary.
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        tz_offset_us_ = static_cast<std::int64_t>(local.tm_gmtoff) * 1'000'000;
        tz_checked_minute_ = minute;
    }
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000 + tz_offset_us_;
}

// ---------------------------------------------------------------- waiting

void TerminalFrontEnd::wait(Machine& machine, const pc::WaitRequest& request) {
    // A span is waited on the monotonic clock: a wall clock that jumps must
    // not stretch a 10 ms key test into an hour. The next second is the wall
    // clock's own, which the timer follows through steps of the clock.
    const std::int64_t start = monotonic_us();
    const std::int64_t local_now = local_us();
    const std::int64_t end = start + std::max<std::int64_t>(0, request.deadline_us - local_now);
    const bool printers_tell = waker_.watch(machine);
    const bool on_wall_clock =
        request.until_next_second && waker_.arm_second(request.deadline_us - tz_offset_us_);
    // Printers that cannot tell of their changes are polled as often as
    // the key test always has.
    constexpr std::int64_t printer_poll_us = 10'000;
    const bool poll_printers = request.wake_on_printer_change && !printers_tell;
    bool polled = false, woken = false;
    for (;;) {
        handle_events();
        read_keys(machine);
        if (suspend_requested_) {
            suspend_requested_ = false;
            suspend();
        }
        if (request.wake_on_key && !machine.keyboard().empty()) {
            flush(machine);
            return;
        }
        flush(machine);
        // The terminal is looked at once in every wait, even one that is
        // already due (the busy loop's): poll(2) cannot see into ncurses,
        // and ncurses is asked only after poll(2) has seen input.
        const std::int64_t now = monotonic_us();
        if (polled) {
            if (request.wake_on_printer_change && waker_.take_printer_change()) return;
            if (on_wall_clock ? !waker_.second_armed() : now >= end) return;
            // A pure sleep ends for a signal, a resize or a continue, too.
            if (request.until_next_second && woken) return;
            if (poll_printers && now >= start + printer_poll_us) return;
        }
        polled = true;
        std::int64_t until = on_wall_clock ? -1 : end;
        if (poll_printers)
            until = until < 0 ? start + printer_poll_us : std::min(until, start + printer_poll_us);
        if (shown_generation_ != machine.display_generation() && next_frame_us_ > now)
            until = until < 0 ? next_frame_us_ : std::min(until, next_frame_us_);
        const int timeout_ms =
            until < 0 ? -1
                      : static_cast<int>(std::max<std::int64_t>(0, (until - now + 999) / 1000));
        if (!poll_input(timeout_ms, woken)) {
            input_ended_ = true;
            throw ProgramExit{input_end_exit_code};
        }
    }
}

bool TerminalFrontEnd::poll_input(int timeout_ms, bool& woken) {
    pollfd fds[2 + Waker::fd_count] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    waker_.poll_fds(fds + 2);
    const int n = poll(fds, 2 + Waker::fd_count, timeout_ms);
    woken = false;
    if (n <= 0) return true;  // a time-out, or EINTR: a signal, which the wake pipe shows too
    woken = true;
    (void)waker_.handle(fds + 2);
    if (fds[1].revents & POLLIN) drain_wake_pipe();
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    if (fds[0].revents & POLLIN) {
        input_ready_ = true;
        // Bytes waiting: whatever ncurses' reads gave (EINTR, EAGAIN), the
        // input has not ended.
        int waiting = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0) empty_reads_ = 0;
    }
    // Readable, but nothing for ncurses again and again: end of file.
    return empty_reads_ < 3;
}

void TerminalFrontEnd::handle_events() {
    if (const int sig = g_terminate_signal.load(); sig != 0) {
        reraise_signal_ = sig;
        throw ProgramExit{128 + sig};
    }
    if (g_stop_requested.exchange(false)) suspend();
    if (g_continued.exchange(false) && active_) {
        // Continued after a stop we did not see coming (SIGSTOP): the shell
        // may have changed the modes meanwhile.
        leave();
        enter();
    }
    if (g_resized.exchange(false) && active_) {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resizeterm(ws.ws_row, ws.ws_col);
        clearok(curscr, TRUE);
        force_redraw_ = true;
    }
}

void TerminalFrontEnd::suspend() {
    if (!active_) return;
    leave();
    // Stop with the default action, then take the terminal again.
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    set_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    g_continued = false;
    g_resized = true;  // the window may have changed while we were away
    enter();
}

// ---------------------------------------------------------------- keys

void TerminalFrontEnd::read_keys(Machine& machine) {
    // ncurses is asked only when the terminal had input for it: every
    // wget_wch polls the terminal itself, and idle passes come a hundred
    // times a second. Once it has said ERR, its own buffer is empty too.
    if (!input_ready_) return;
    input_ready_ = false;
    int waits_for_rest = 0;
    bool got_any = false;
    for (;;) {
        wint_t ch = 0;
        const int r = wget_wch(input_, &ch);
        if (r == ERR) {
            if (!got_any) ++empty_reads_;
            if (!decoder_.in_sequence()) break;
            // ncurses has waited for what follows an ESC; a sequence that
            // stops half-way gets the same time for its rest.
            if (!decoder_.only_escape_pending() && waits_for_rest++ < 2) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                if (poll(&p, 1, escape_time_ms) > 0 && (p.revents & POLLIN)) continue;
            }
            decoder_.on_quiet();
            deliver(machine, decoder_.take());
            break;
        }
        empty_reads_ = 0;
        got_any = true;
        if (r == KEY_CODE_YES) {
            const char* name = keyname(static_cast<int>(ch));
            if (ch != KEY_RESIZE && name) decoder_.on_key(name);
        } else {
            decoder_.on_char(static_cast<char32_t>(ch));
        }
        deliver(machine, decoder_.take());
    }
}

void TerminalFrontEnd::deliver(Machine& machine, const std::vector<term::KeyAction>& actions) {
    Machine::Keyboard& kb = machine.keyboard();
    for (const term::KeyAction& a : actions) {
        if (a.kind == term::KeyAction::Kind::suspend) {
            suspend_requested_ = true;
            continue;
        }
        if (a.bytes.size() == 2 && a.bytes[0] == '\0') {
            kb.push_extended(static_cast<std::uint8_t>(a.bytes[1]));
            continue;
        }
        for (char c : a.bytes) {
            // Ctrl-C must get through even to a full buffer; the PC's
            // Ctrl-Break empties it, too.
            if (c == 0x03 && kb.size() >= Machine::Keyboard::capacity) kb.clear();
            kb.push_byte(static_cast<std::uint8_t>(c));
        }
    }
}

// ---------------------------------------------------------------- drawing

void TerminalFrontEnd::rebuild_styles(bool monochrome, bool blink_enabled) {
    const int key = (monochrome ? 1 : 0) | (blink_enabled ? 2 : 0);
    if (key == styles_key_) return;
    styles_key_ = key;
    for (int a = 0; a < 256; ++a)
        styles_[static_cast<std::size_t>(a)] = term::style_of(
            term::look_of(static_cast<std::uint8_t>(a), monochrome, blink_enabled), depth_);
    force_redraw_ = true;
}

void TerminalFrontEnd::take_snapshot(Machine& machine, Snapshot& snap) {
    snap.display = machine.display();
    const DisplayState& d = snap.display;
    const std::size_t bytes = std::size_t{2} * d.cols * d.rows;
    snap.page.resize(bytes);
    const std::span<const std::uint8_t> mem = machine.memory();
    const std::uint32_t first = d.page_base.linear();
    if (d.page_base.off + bytes <= 0x10000 && first + bytes <= mem.size()) {
        std::memcpy(snap.page.data(), mem.data() + first, bytes);
    } else {
        // The page runs past the end of its segment and wraps, as on the PC.
        for (std::size_t i = 0; i < bytes; ++i)
            snap.page[i] = mem[(d.page_base + static_cast<std::int32_t>(i)).linear()];
    }
}

void TerminalFrontEnd::build_frame(const Snapshot& snap, Frame& frame) {
    const DisplayState& d = snap.display;
    const bool monochrome =
        d.mode == 7 || d.adapter == Adapter::mda || d.adapter == Adapter::ega_mono;
    rebuild_styles(monochrome, d.blink_enabled);
    frame.cols = d.cols;
    frame.rows = d.rows;
    frame.cells.assign(static_cast<std::size_t>(d.cols) * d.rows, Cell{});
    frame.cursor = {d.cursor_look, d.cursor_col, d.cursor_row};
    if (!d.text_mode || !d.video_enabled) {
        frame.cursor.form = CursorLook::hidden;
        return;  // graphics modes and a disabled display show black
    }
    for (std::size_t i = 0; i < frame.cells.size(); ++i) {
        const std::uint8_t ch = snap.page[2 * i];
        const std::uint8_t attr = snap.page[2 * i + 1];
        Cell& cell = frame.cells[i];
        cell.attr = attr;
        const TermStyle& s = styles_[attr];
        if (s.fg == s.bg && s.fg >= 0 && !s.bold && !s.underline)
            continue;  // nothing of the glyph shows
        const char32_t glyph = term::cp437_glyph(ch);
        if (unicode_ || glyph < 0x7F) {
            cell.glyph = glyph;
        } else if (const char acs = term::acs_fallback(ch)) {
            cell.glyph = static_cast<unsigned char>(acs);
            cell.acs = true;
        } else {
            // The locale's own character set may still have it (Latin-1).
            char mb[MB_LEN_MAX];
            std::mbstate_t st{};
            cell.glyph =
                std::wcrtomb(mb, static_cast<wchar_t>(glyph), &st) != static_cast<std::size_t>(-1)
                    ? glyph
                    : U'?';
        }
    }
}

void TerminalFrontEnd::flush(Machine& machine) {
    if (!active_) return;
    const std::uint64_t generation = machine.display_generation();
    if (!force_redraw_ && generation == shown_generation_) return;
    // Frames come from a bucket of two, refilled at 60 a second: a change
    // after a quiet spell goes out at once, a stream of changes at 60 a
    // second.
    const std::int64_t now = monotonic_us();
    frame_credit_ = std::min(
        2.0, frame_credit_ + static_cast<double>(now - credit_time_us_) / frame_interval_us);
    credit_time_us_ = now;
    if (!force_redraw_ && frame_credit_ < 1.0) {
        next_frame_us_ =
            now + static_cast<std::int64_t>((1.0 - frame_credit_) * frame_interval_us) + 1;
        return;
    }
    shown_generation_ = generation;

    take_snapshot(machine, snapshot_);
    const DisplayState& d = snapshot_.display;
    if (COLS < d.cols || LINES < d.rows) {
        if (!notice_shown_ || force_redraw_) draw_notice(d.cols, d.rows);
        notice_shown_ = true;
        force_redraw_ = false;
        return;
    }
    if (notice_shown_) {
        notice_shown_ = false;
        force_redraw_ = true;
    }
    if (!force_redraw_ && snapshot_.same_as(shown_snapshot_)) return;

    Frame frame;
    build_frame(snapshot_, frame);
    if (frame.cols != shown_.cols || frame.rows != shown_.rows) force_redraw_ = true;
    if (force_redraw_) {
        shown_.cells.clear();
        cursor_visibility_ = -1;
        cursor_shape_ = -1;
    }
    if (depth_ == ColourDepth::direct)
        draw_direct(frame);
    else
        draw_curses(frame);
    shown_ = std::move(frame);
    std::swap(shown_snapshot_, snapshot_);
    force_redraw_ = false;
    frame_credit_ -= 1.0;
}

void TerminalFrontEnd::draw_notice(int cols, int rows) {
    // Drawn through ncurses in every colour mode; the next full redraw
    // clears it.
    werase(stdscr);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    char line[160];
    std::snprintf(line, sizeof line,
                  "Please make this window at least %d columns wide and %d rows high "
                  "(it is %d x %d now).",
                  cols, rows, COLS, LINES);
    mvwaddstr(stdscr, 0, 0, "vardelux needs a larger window.");
    mvwaddstr(stdscr, 1, 0, line);
    leaveok(stdscr, TRUE);
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
    curs_set(0);
    cursor_visibility_ = 0;
    shown_.cells.clear();
}

int TerminalFrontEnd::colour_pair(const TermStyle& s) {
    if (s.fg < 0) return 0;
    const auto key = std::make_pair(s.fg, s.bg);
    const auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    const int pair = alloc_pair(s.fg, s.bg);
    return pairs_[key] = pair < 0 ? 0 : pair;
}

void TerminalFrontEnd::set_cell_curses(int col, int row, const Cell& cell) {
    const TermStyle& s = styles_[cell.attr];
    attr_t attrs = A_NORMAL;
    if (s.bold) attrs |= A_BOLD;
    if (s.blink) attrs |= A_BLINK;
    if (s.underline) attrs |= A_UNDERLINE;
    if (s.reverse) attrs |= A_REVERSE;
    if (cell.acs) attrs |= A_ALTCHARSET;
    int pair = colour_pair(s);
    const wchar_t text[2] = {static_cast<wchar_t>(cell.glyph), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, static_cast<short>(std::min(pair, 0x7FFF)), &pair);
    mvwadd_wch(stdscr, row, col, &cc);
}

void TerminalFrontEnd::draw_curses(const Frame& frame) {
    bool changed = false;
    if (shown_.cells.empty()) {
        werase(stdscr);
        changed = true;
    }
    for (int row = 0; row < frame.rows; ++row)
        for (int col = 0; col < frame.cols; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * frame.cols + col;
            if (!shown_.cells.empty() && shown_.cells[i] == frame.cells[i]) continue;
            set_cell_curses(col, row, frame.cells[i]);
            changed = true;
        }
    const bool hidden = frame.cursor.form == CursorLook::hidden;
    if (!hidden && (changed || !(frame.cursor == shown_.cursor))) {
        wmove(stdscr, frame.cursor.row, frame.cursor.col);
        changed = true;
    }
    leaveok(stdscr, hidden ? TRUE : FALSE);
    if (changed) {
        wnoutrefresh(stdscr);
        doupdate();
    }
    show_cursor(frame.cursor);
}

void TerminalFrontEnd::draw_direct(const Frame& frame) {
    // Our own diff, as ncurses cannot send 24-bit colour here: the changed
    // cells, each run with one cursor move and each change of style with
    // one SGR.
    std::string out;
    const char* cup = capability("cup");
    if (!cup) return;
    const bool full = shown_.cells.empty();
    if (full) {
        if (const char* clear = capability("clear")) out += clear;
    }
    int at_row = -1, at_col = -1, pen = -1;
    for (int row = 0; row < frame.rows; ++row)
        for (int col = 0; col < frame.cols; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * frame.cols + col;
            const Cell& cell = frame.cells[i];
            if (!full && shown_.cells[i] == cell) continue;
            if (skip_last_cell_ && row == LINES - 1 && col == COLS - 1) continue;
            if (row != at_row || col != at_col) out += tiparm(cup, row, col);
            const TermStyle& s = styles_[cell.attr];
            if (pen < 0 || !(styles_[static_cast<std::size_t>(pen)] == s)) {
                out += term::direct_sgr(s);
                pen = cell.attr;
            }
            append_utf8(out, cell.glyph);
            at_row = row;
            at_col = col + 1;
            if (at_col >= COLS) at_row = -1;  // the terminal's wrap is its own business
        }
    const bool cursor_moved = !(frame.cursor == shown_.cursor);
    if (!out.empty() || (cursor_moved && frame.cursor.form != CursorLook::hidden)) {
        if (pen >= 0) {
            if (const char* sgr0 = capability("sgr0")) out += sgr0;
        }
        if (frame.cursor.form != CursorLook::hidden)
            out += tiparm(cup, frame.cursor.row, frame.cursor.col);
        write_all(out);
    }
    show_cursor(frame.cursor);
}

void TerminalFrontEnd::show_cursor(const Cursor& cursor) {
    const int visibility = cursor.form == CursorLook::hidden ? 0 : 1;
    if (visibility != cursor_visibility_) {
        curs_set(visibility);
        cursor_visibility_ = visibility;
    }
    if (visibility && shape_cap_) {
        const int shape = term::decscusr_of(cursor.form);
        if (shape != cursor_shape_) {
            write_all(tiparm(shape_cap_, shape));
            cursor_shape_ = shape;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- entry

int run_in_terminal(const TerminalSettings& settings, pc::MachineConfig config, void (*program)()) {
    if (!isatty(STDOUT_FILENO)) {
        std::fputs(
            "vardelux: standard output is not a terminal; run vardelux in a terminal "
            "(--status prints the ports without one)\n",
            stderr);
        return 2;
    }
    // A busy-waiting run, for comparison with the efficient waits.
    if (const char* busy = std::getenv("VARDELUX_BUSY_WAIT"); busy && std::strcmp(busy, "1") == 0)
        config.efficient_waits = false;
    // Only the character type: number formatting stays as the C locale has it.
    std::setlocale(LC_CTYPE, "");

    TerminalFrontEnd front_end(settings);
    std::string error;
    if (!front_end.open(error)) {
        std::fprintf(stderr, "vardelux: %s\n", error.c_str());
        return 2;
    }
    int code = 0;
    {
        Machine machine(front_end, std::move(config));
        machine.make_current();
        try {
            program();
            front_end.show_last_frame(machine);
        } catch (const ProgramExit& e) {
            code = e.code;
            if (front_end.signal_to_reraise() == 0 && !front_end.input_ended())
                front_end.show_last_frame(machine);
        } catch (...) {
            front_end.close();
            throw;
        }
    }
    front_end.close();
    if (const int sig = front_end.signal_to_reraise(); sig != 0) {
        // Die of the signal, as the process would have without us.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    if (front_end.input_ended()) std::fputs("vardelux: the terminal's input has ended\n", stderr);
    return code;
}

}  // namespace host::term
