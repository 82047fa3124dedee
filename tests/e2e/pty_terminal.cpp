// SPDX-License-Identifier: MIT
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

PtyTerminal::PtyTerminal(const std::string& program, const Launch& launch)
    : cols_(launch.cols), rows_(launch.rows) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &PtyTerminal::output, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &PtyTerminal::settermprop;
    callbacks_.bell = &PtyTerminal::bell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["TERM"] = "xterm-256color";
    env.erase("COLORTERM");
    env.erase("LC_ALL");
    env.erase("TMUX");
    env["LANG"] = "C.UTF-8";
    for (const auto& [k, v] : launch.env) {
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    winsize ws{};
    ws.ws_row =
        static_cast<unsigned short>(launch.reported_size ? launch.reported_size->second : rows_);
    ws.ws_col =
        static_cast<unsigned short>(launch.reported_size ? launch.reported_size->first : cols_);
    if (launch.separate_input_terminal &&
        openpty(&input_master_, &input_slave_, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error("openpty failed");
    int pid_pipe[2] = {-1, -1};
    if (launch.job_control && pipe(pid_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0 && launch.job_control) {
        // The session leader, as a shell: the program in a foreground
        // group of its own.
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDOUT_FILENO, getpid());
            ::signal(SIGTTOU, SIG_DFL);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        setpgid(job, job);
        if (write(pid_pipe[1], &job, sizeof job) != sizeof job) _exit(127);
        int st = 0;
        while (waitpid(job, &st, 0) == job) {
            if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
            if (WIFSIGNALED(st)) _exit(128 + WTERMSIG(st));
        }
        _exit(127);
    }
    if (pid_ == 0) {
        if (input_slave_ >= 0) {
            dup2(input_slave_, STDIN_FILENO);
            close(input_master_);
        }
        if (launch.null_stdin) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // the fatal-signal tests need no core files
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::signal(sig, SIG_DFL);
        for (int sig : launch.ignored_signals) ::signal(sig, SIG_IGN);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    program_pid_ = pid_;
    if (launch.job_control) {
        close(pid_pipe[1]);
        if (read(pid_pipe[0], &program_pid_, sizeof program_pid_) != sizeof program_pid_)
            program_pid_ = -1;
        close(pid_pipe[0]);
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyTerminal::~PtyTerminal() {
    if (pid_ > 0 && !status_) {
        if (program_pid_ > 0) kill(program_pid_, SIGKILL);
        kill(pid_, SIGKILL);
        kill(pid_, SIGCONT);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (input_master_ >= 0) close(input_master_);
    if (input_slave_ >= 0) close(input_slave_);
    vterm_free(vt_);
}

int PtyTerminal::settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: self->cursor_visible_ = val->boolean; break;
    case VTERM_PROP_CURSORSHAPE: self->cursor_shape_ = val->number; break;
    case VTERM_PROP_ALTSCREEN: self->altscreen_ = val->boolean; break;
    default: break;
    }
    return 1;
}

int PtyTerminal::bell(void* user) {
    ++static_cast<PtyTerminal*>(user)->bells_;
    return 1;
}

void PtyTerminal::output(const char* s, size_t len, void* user) {
    // Answers of the emulator (to queries) go back to the program.
    auto* self = static_cast<PtyTerminal*>(user);
    if (write(self->master_, s, len) < 0) {
    }
}

void PtyTerminal::pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[65536];
    std::size_t budget = slow_read_bytes;
    for (;;) {
        const std::size_t want = slow_read_bytes == 0 ? sizeof buf : std::min(sizeof buf, budget);
        const ssize_t n = want == 0 ? 0 : read(master_, buf, want);
        if (n <= 0) break;
        bytes_received_ += static_cast<std::uint64_t>(n);
        if (on_output) on_output(std::string_view(buf, static_cast<std::size_t>(n)));
        vterm_input_write(vt_, buf, static_cast<size_t>(n));
        if (slow_read_bytes != 0) budget -= static_cast<std::size_t>(n);
    }
    if (slow_read_bytes != 0) usleep(10'000);
}

bool PtyTerminal::wait_until(const std::function<bool()>& cond, int timeout_ms, bool then_settle) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cond()) {
            if (then_settle) settle();
            return true;
        }
        const int left = ms_left(end);
        if (left == 0) return false;
        pump(left < 20 ? left : 20);
    }
}

bool PtyTerminal::wait_text(int col, int row, std::string_view utf8, int timeout_ms) {
    int cells = 0;
    for (char c : utf8) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return wait_until([&] { return text(col, row, cells) == utf8; }, timeout_ms);
}

void PtyTerminal::settle(int quiet_ms, int max_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    while (ms_left(end) > 0) {
        const std::uint64_t before = bytes_received_;
        pump(quiet_ms);
        if (bytes_received_ == before) return;
    }
}

void PtyTerminal::fill_unread() {
    const int fd = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    // The kernel moves what it holds on between its buffers a moment later,
    // which makes room again: filled until it stays full.
    const std::string blanks(256, ' ');
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 100'000 && write(fd, blanks.data(), blanks.size()) > 0; ++i) {
        }
        const char one = ' ';
        for (int i = 0; i < 256 && write(fd, &one, 1) == 1; ++i) {
        }
        usleep(20'000);
    }
    close(fd);
}

void PtyTerminal::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyTerminal::send_input(std::string_view bytes) {
    if (input_master_ < 0) {
        send(bytes);
        return;
    }
    while (!bytes.empty()) {
        const ssize_t n = write(input_master_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyTerminal::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
}

void PtyTerminal::report_size(int cols, int rows) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyTerminal::signal(int sig) { kill(program_pid_, sig); }

bool PtyTerminal::wait_stopped(int timeout_ms) {
    const std::string stat_path = "/proc/" + std::to_string(program_pid_) + "/stat";
    return wait_until(
        [&] {
            std::ifstream in(stat_path);
            std::string line;
            std::getline(in, line);
            const auto close_paren = line.rfind(')');
            return close_paren != std::string::npos && close_paren + 2 < line.size() &&
                   line[close_paren + 2] == 'T';
        },
        timeout_ms);
}

std::optional<int> PtyTerminal::wait_exit(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (status_) return status_;
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // What it wrote last is still in the terminal.
            for (int i = 0; i < 5; ++i) pump(10);
            status_ = st;
            return status_;
        }
        const int left = ms_left(end);
        if (left == 0) return std::nullopt;
        pump(left < 10 ? left : 10);
    }
}

std::optional<int> PtyTerminal::wait_exit_unread(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (status_) return status_;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            return status_;
        }
        if (ms_left(end) == 0) return std::nullopt;
        usleep(5000);
    }
}

bool PtyTerminal::running() {
    if (status_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        return false;
    }
    return true;
}

std::string PtyTerminal::text(int col, int row, int length) const {
    std::string s;
    for (int c = col; c < col + length && c < cols_; ++c) {
        const VTermScreenCell cell_ = cell(c, row);
        if (cell_.chars[0] == 0)
            s.push_back(' ');
        else
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell_.chars[i]; ++i)
                append_utf8(s, cell_.chars[i]);
    }
    return s;
}

std::string PtyTerminal::dump() const {
    std::string s;
    for (int r = 0; r < rows_; ++r) s += row_text(r) + "\n";
    return s;
}

VTermScreenCell PtyTerminal::cell(int col, int row) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
}

int PtyTerminal::fg_index(int col, int row) const {
    const VTermScreenCell c = cell(col, row);
    return VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? c.fg.indexed.idx
                                                                              : -1;
}

int PtyTerminal::bg_index(int col, int row) const {
    const VTermScreenCell c = cell(col, row);
    return VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? c.bg.indexed.idx
                                                                              : -1;
}

bool PtyTerminal::fg_is_rgb(int col, int row) const {
    const VTermScreenCell c = cell(col, row);
    return VTERM_COLOR_IS_RGB(&c.fg);
}

Rgb PtyTerminal::fg_rgb(int col, int row) const {
    VTermScreenCell c = cell(col, row);
    vterm_screen_convert_color_to_rgb(screen_, &c.fg);
    return {c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue};
}

Rgb PtyTerminal::bg_rgb(int col, int row) const {
    VTermScreenCell c = cell(col, row);
    vterm_screen_convert_color_to_rgb(screen_, &c.bg);
    return {c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue};
}

VTermPos PtyTerminal::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
}

bool PtyTerminal::pen_is_default() const {
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue v{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
    if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
    if (!VTERM_COLOR_IS_DEFAULT_BG(&v.color)) return false;
    for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
        vterm_state_get_penattr(state, a, &v);
        if (v.boolean) return false;
    }
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
    return v.number == 0;
}

termios PtyTerminal::modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

termios PtyTerminal::input_modes() const {
    termios t{};
    tcgetattr(input_slave_ >= 0 ? input_slave_ : slave_, &t);
    return t;
}

}  // namespace e2e
