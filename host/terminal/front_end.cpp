// SPDX-License-Identifier: MIT
// The terminal front end: the emulated display shown in the terminal, keys
// read from it into the DOS keyboard buffer, the speaker as the bell, and the
// terminal given back as it was on every way out.
//
// Only the terminal description comes from the terminfo library; the bytes
// out (renderer.cpp) and in (decoder.cpp) are ours, written into a buffer
// that one write sends, so that both can be tested in-process.
//
// The emulated screen stands in the middle of the terminal, with a black
// border around it; a terminal one row short shows it without its top row,
// and a smaller one a notice, behind which only ESC and Ctrl-C act. The
// CGA's black-and-white modes 0 and 2 show in colour, as on its RGBI
// monitor: the missing colour burst only greys a composite monitor's
// picture. Ctrl-C is pushed into the keyboard buffer as 03h, where DOS
// console input turns it into the end of the program (exit code 130), as on
// DOS. Ctrl-Z suspends. Input that ends (EOF, or the terminal hangs up) ends
// the program with exit code 1.
#include "host/terminal/front_end.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/caps.h"
#include "host/terminal/decoder.h"
#include "host/terminal/frame.h"
#include "host/terminal/renderer.h"
#include "host/terminal/restore.h"
#include "host/terminal/terminal.h"
#include "host/terminal/wait_plan.h"
#include "host/terminal/wake.h"
#include "platform/machine.h"

namespace host::term {

namespace {

constexpr int in_fd = STDIN_FILENO;
constexpr int out_fd = STDOUT_FILENO;
constexpr std::int64_t escape_time_us = 25'000;  // a lone ESC told from a sequence
constexpr int input_end_exit_code = 1;

std::int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The terminal's size: the tty's, else the description's, else 80x24.
std::pair<int, int> terminal_size(const TermCaps& caps) {
    winsize ws{};
    if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return {ws.ws_col, ws.ws_row};
    if (caps.cols > 0 && caps.rows > 0) return {caps.cols, caps.rows};
    return {80, 24};
}

bool usable(std::pair<int, int> size) { return usable_window(size.first, size.second); }

class TerminalFrontEnd final : public pc::Host {
public:
    explicit TerminalFrontEnd(const TerminalSettings& settings) : sound_(settings.sound) {}
    ~TerminalFrontEnd() override { close(); }
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Takes the terminal. False with a message when it cannot be used.
    [[nodiscard]] bool open(std::string& error);
    // Gives the terminal back.
    void close();

    std::int64_t local_us() override;
    void wait(Machine& machine, const pc::WaitRequest& request) override;
    // One bell when a tone starts; a new frequency in the middle of a tone
    // is the same tone.
    void speaker_changed(double hz) override {
        if (hz > 0 && !sounding_ && sound_ && active_) {
            out_ += caps_.bel.empty() ? std::string("\a") : caps_.bel;
            send();
        }
        sounding_ = hz > 0;
    }

    // The program has ended: a terminal without an alternate screen keeps
    // what it shows, so it gets the display as the program left it.
    void show_last_frame(Machine& machine) {
        if (!active_ || !caps_.smcup.empty()) return;
        force_ = true;
        flush(machine);
    }
    int signal_to_reraise() const { return reraise_signal_; }
    bool input_ended() const { return input_ended_; }

private:
    void enter();
    void leave();
    void suspend();
    void handle_events();
    void resized();
    // Waits up to timeout_ms (-1: no limit) for the terminal's input, a
    // signal, the armed second or a printer's change, and reads what came.
    // The one place the descriptors waited on are listed. False when it
    // timed out.
    bool poll_once(Machine& machine, int timeout_ms);
    void read_input(Machine& machine);
    void deliver(Machine& machine);
    void flush(Machine& machine);
    // A key, a signal, a resize or input is waiting: a long border waits
    // for it.
    bool news_waiting() const;
    // Sends out_ with one write where the terminal takes it; a signal that
    // ends the program drops the rest.
    void send();

    bool sound_;
    bool sounding_ = false;
    bool active_ = false;
    TermCaps caps_;
    std::optional<Renderer> renderer_;
    std::optional<InputDecoder> decoder_;
    std::pair<int, int> size_{80, 24};
    std::string out_;

    std::vector<KeyEvent> events_;
    std::int64_t escape_deadline_us_ = 0;  // monotonic: when held bytes are given up
    bool suspend_requested_ = false;
    bool input_ended_ = false;
    int reraise_signal_ = 0;

    FramePacer pacer_;
    std::uint64_t shown_generation_ = ~std::uint64_t{0};
    bool force_ = true;     // the next frame goes out whole and at once
    bool drawing_ = false;  // a repaint stopped half-way: the frame not shown yet
    const Machine::Keyboard* keyboard_ = nullptr;  // while a frame is drawn
    bool deferred_ = false;
    Frame frame_, shown_;
    bool notice_shown_ = false;

    std::int64_t tz_offset_us_ = 0;
    std::int64_t tz_checked_minute_ = -1;

    Waker waker_;
};

bool TerminalFrontEnd::open(std::string& error) {
    const bool unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!load_caps(nullptr, caps_, error)) return false;
    size_ = terminal_size(caps_);
    if (!usable(size_)) {
        error = "cannot use a window of " + window_size_text(size_.first, size_.second) +
                " (at most " + std::to_string(max_window_size) + " columns and rows)";
        return false;
    }
    if (!TerminalRestore::save(in_fd, out_fd)) {
        error = "cannot read the terminal's modes";
        return false;
    }
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");  // no-color.org: set and not empty
    const ColourDepth depth =
        choose_depth(caps_.colours >= 8, caps_.colours, std::getenv("COLORTERM"), term ? term : "",
                     no_color != nullptr && *no_color != '\0');
    renderer_.emplace(caps_, depth, unicode);
    renderer_->set_size(size_.first, size_.second);
    renderer_->set_spill([this](std::string&) {
        send();
        return !news_waiting();
    });
    decoder_.emplace(caps_.keys, unicode);

    // What gives the terminal back, on every way out: attributes, the
    // cursor (the terminal's own default shape where we changed it), the
    // cursor keys' mode, the primary screen.
    std::string restore = caps_.sgr0 + caps_.cnorm;
    if (!caps_.ss.empty()) restore += "\x1b[0 q";
    restore += caps_.rmkx + caps_.rmcup;
    TerminalRestore::set_bytes(restore);
    TerminalRestore::install();
    out_ += caps_.smcup;
    enter();
    return true;
}

void TerminalFrontEnd::enter() {
    // The alternate screen is entered by open() and after a suspend only.
    TerminalRestore::raw();
    out_ += caps_.enacs + caps_.smkx;
    TerminalRestore::taken();
    renderer_->invalidate();
    active_ = true;
    force_ = true;
}

void TerminalFrontEnd::leave() {
    if (!active_) return;
    send();
    TerminalRestore::give_back();
    active_ = false;
}

void TerminalFrontEnd::close() {
    if (renderer_) {
        leave();
        TerminalRestore::remove();
        renderer_.reset();
    }
    // Only after the terminal is given back: ending a printer's reports may
    // wait for its watch's thread to end.
    waker_.unwatch();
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
    // The next second is the wall clock's own, which the timer follows
    // through steps of the clock.
    const std::int64_t start = monotonic_us();
    const std::int64_t local = local_us();  // brings tz_offset_us_ up to date
    const bool armed =
        request.until_next_second && waker_.arm_second(request.deadline_us - tz_offset_us_);
    WaitSpan span = begin_wait(request, start, local, armed);
    WaitPass pass;
    for (;;) {
        handle_events();
        if (suspend_requested_) {
            suspend_requested_ = false;
            suspend();
        }
        if (key_cuts_repaint(span, drawing_, !machine.keyboard().empty())) return;
        flush(machine);
        pass.now_us = monotonic_us();
        pass.key_waiting = !machine.keyboard().empty();
        pass.printer_changed = waker_.printer_change_pending();
        pass.second_armed = waker_.second_armed();
        pass.drawing = drawing_;
        pass.frame_due_us = deferred_ ? std::optional(pacer_.next_us()) : std::nullopt;
        pass.escape_due_us =
            decoder_->waiting() ? std::optional(escape_deadline_us_) : std::nullopt;
        WaitStep step = plan_wait(span, pass);
        // Asked once the frame is out and the wait goes on: the first time,
        // the printers start a watch (a thread) each. Printers that cannot
        // tell are polled, which the time-out then allows for.
        if (step.end == WaitEnd::none && pass.first && request.wake_on_printer_change) {
            span.poll_printers = !waker_.watch(machine);
            pass.now_us = monotonic_us();
            step = plan_wait(span, pass);
        }
        if (step.end == WaitEnd::printer_change) (void)waker_.take_printer_change();
        if (step.end != WaitEnd::none) return;
        pass.first = false;
        pass.woken = poll_once(machine, step.timeout_ms);
    }
}

bool TerminalFrontEnd::poll_once(Machine& machine, int timeout_ms) {
    pollfd fds[2 + Waker::fd_count] = {{in_fd, POLLIN, 0}, {TerminalRestore::wake_fd(), POLLIN, 0}};
    waker_.poll_fds(fds + 2);
    // An entry with fd -1 (no wake pipe, no timer armed) is skipped by poll.
    const int n = poll(fds, std::size(fds), timeout_ms);
    if (n > 0) {
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) TerminalRestore::drain();
        (void)waker_.handle(fds + 2);
        // A hang-up is read too: read() tells the end (0 or EIO).
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_input(machine);
        if (fds[0].revents & POLLNVAL) {
            input_ended_ = true;
            throw ProgramExit{input_end_exit_code};
        }
    }
    if (decoder_->waiting() && monotonic_us() >= escape_deadline_us_) {
        decoder_->expire(events_);
        deliver(machine);
    }
    // EINTR counts as woken: a handler ran, and the wake pipe may not show
    // it yet.
    return n != 0;
}

void TerminalFrontEnd::read_input(Machine& machine) {
    char buf[4096];
    const ssize_t n = read(in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // End of file, or the terminal has gone (EIO after a hang-up).
        input_ended_ = true;
        throw ProgramExit{input_end_exit_code};
    }
    const bool was_waiting = decoder_->waiting();
    decoder_->feed(std::string_view(buf, static_cast<std::size_t>(n)), events_);
    if (decoder_->waiting() && !was_waiting) escape_deadline_us_ = monotonic_us() + escape_time_us;
    deliver(machine);
}

void TerminalFrontEnd::deliver(Machine& machine) {
    Machine::Keyboard& kb = machine.keyboard();
    // A key typed while the screen cannot show acts on what nobody sees:
    // only those that end the program get through. A resize that came with
    // the keys counts already: the screen is drawn before a key is read.
    if (TerminalRestore::take_resized() && active_) resized();
    const bool hidden = !usable(size_) || !renderer_->fits(notice_shown_ ? frame_ : shown_);
    for (const KeyEvent& e : events_) {
        if (e.kind == KeyEvent::Kind::suspend) {
            suspend_requested_ = true;
            continue;
        }
        if (hidden && e.key.ascii != 0x1B && e.key.ascii != 0x03) continue;  // ESC, Ctrl-C
        // Ctrl-C must get through even to a full buffer; the PC's
        // Ctrl-Break empties it, too.
        if (e.key.ascii == 0x03 && kb.size() >= Machine::Keyboard::capacity) kb.clear();
        kb.push(e.key.ascii, e.key.scan);
    }
    events_.clear();
}

void TerminalFrontEnd::handle_events() {
    if (const int sig = TerminalRestore::terminate_signal(); sig != 0) {
        reraise_signal_ = sig;
        throw ProgramExit{128 + sig};
    }
    if (TerminalRestore::take_stop()) suspend();
    if (TerminalRestore::take_continued() && active_) {
        // Continued after a stop we did not see coming (SIGSTOP): the shell
        // may have changed the modes meanwhile. The alternate screen was
        // never left.
        enter();
        resized();
    }
    if (TerminalRestore::take_resized() && active_) resized();
}

void TerminalFrontEnd::resized() {
    size_ = terminal_size(caps_);
    renderer_->set_size(size_.first, size_.second);
    force_ = true;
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
    TerminalRestore::install();
    TerminalRestore::take_continued();
    out_ += caps_.smcup;
    enter();
    resized();  // the window may have changed while we were away
}

// ---------------------------------------------------------------- drawing

void TerminalFrontEnd::flush(Machine& machine) {
    if (!active_) return;
    const std::uint64_t generation = machine.display_generation();
    if (!force_ && generation == shown_generation_) return;
    const std::int64_t now = monotonic_us();
    deferred_ = !pacer_.ready(now) && !force_;
    if (deferred_) return;
    shown_generation_ = generation;

    capture(machine, frame_);
    if (!renderer_->fits(frame_) || !usable(size_)) {
        if (!notice_shown_ || force_) {
            renderer_->draw_size_notice(frame_, out_);
            send();
            pacer_.sent();
        }
        drawing_ = false;
        notice_shown_ = true;
        force_ = false;
        return;
    }
    if (notice_shown_) {
        notice_shown_ = false;
        force_ = true;
    }
    if (!force_ && frame_ == shown_) return;
    keyboard_ = &machine.keyboard();
    const bool drawn = renderer_->draw(frame_, out_);
    keyboard_ = nullptr;
    send();
    pacer_.sent();
    // Stopped: the rest at the next flush, whatever the pacer says.
    drawing_ = !drawn;
    force_ = drawing_;
    if (drawn) std::swap(shown_, frame_);
}

bool TerminalFrontEnd::news_waiting() const {
    if (TerminalRestore::terminate_signal() != 0) return true;
    // A lone ESC is told from a sequence only once its wait is over.
    if ((keyboard_ != nullptr && !keyboard_->empty()) || decoder_->waiting()) return true;
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {TerminalRestore::wake_fd(), POLLIN, 0}};
    return poll(fds, std::size(fds), 0) > 0;
}

void TerminalFrontEnd::send() {
    std::string_view rest = out_;
    while (!rest.empty() && TerminalRestore::terminate_signal() == 0) {
        const ssize_t n = write(out_fd, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{out_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;  // the terminal has gone; nothing more to do here
        }
    }
    out_.clear();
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
