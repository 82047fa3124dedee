// SPDX-License-Identifier: MIT
#include "host/terminal/restore.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace host::term {

namespace {

// Asked to end: the program ends at its next wait, and a second signal
// means it did not.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every other standard signal whose default action ends the process: the
// terminal given back in the handler, then the default action. SIGPIPE is
// ignored (a printer's EPIPE fails the line); SIGTRAP and SIGPROF belong to
// debuggers and profilers.
constexpr int fatal_signals[] = {SIGILL,  SIGABRT,   SIGBUS,  SIGFPE,    SIGSEGV,
                                 SIGUSR1, SIGUSR2,   SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGIO,   SIGPWR,    SIGSYS};

constexpr long give_back_budget_ns = 250'000'000;

struct Saved {
    int fd = -1;
    termios modes{};
};
Saved g_out, g_in;  // g_in only when input is a different terminal
char g_bytes[512];
std::size_t g_length = 0;
volatile sig_atomic_t g_taken = 0;

std::atomic<int> g_terminate{0};
std::atomic<bool> g_resized{false}, g_stop{false}, g_continued{false};
int g_wake[2] = {-1, -1};

void wake() {
    const char c = 0;
    const ssize_t n = write(g_wake[1], &c, 1);  // a full pipe is awake enough
    (void)n;
}

long elapsed_ns(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1'000'000'000L + (now.tv_nsec - since.tv_nsec);
}

void write_without_blocking(int fd, const char* bytes, std::size_t length) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const long left = give_back_budget_ns - elapsed_ns(start);
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) break;
            continue;
        }
        break;  // the terminal has gone
    }
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
}

void on_ending_signal(int sig) {
    const int saved_errno = errno;
    if (g_terminate.exchange(sig) != 0) {
        TerminalRestore::give_back();
        signal(sig, SIG_DFL);
        raise(sig);
    }
    wake();
    errno = saved_errno;
}

void on_fatal_signal(int sig) {
    // SA_RESETHAND has put back the default action: die of it.
    TerminalRestore::give_back();
    raise(sig);
}

void on_resize(int) {
    const int saved_errno = errno;
    g_resized = true;
    wake();
    errno = saved_errno;
}

void on_stop(int) {
    const int saved_errno = errno;
    g_stop = true;
    wake();
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    g_continued = true;
    wake();
    errno = saved_errno;
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void make_raw(const Saved& s) {
    if (s.fd < 0) return;
    termios t = s.modes;
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(s.fd, TCSANOW, &t);
}

}  // namespace

bool TerminalRestore::save(int in_fd, int out_fd) {
    g_out = {};
    g_in = {};
    if (tcgetattr(out_fd, &g_out.modes) != 0) return false;
    g_out.fd = out_fd;
    struct stat in_st {
    }, out_st{};
    termios in_modes{};
    if (isatty(in_fd) && tcgetattr(in_fd, &in_modes) == 0 && fstat(in_fd, &in_st) == 0 &&
        fstat(out_fd, &out_st) == 0 && in_st.st_rdev != out_st.st_rdev)
        g_in = {in_fd, in_modes};
    return true;
}

void TerminalRestore::raw() {
    make_raw(g_out);
    make_raw(g_in);
}

void TerminalRestore::set_bytes(std::string_view bytes) {
    g_length = bytes.size() < sizeof g_bytes ? bytes.size() : sizeof g_bytes;
    std::memcpy(g_bytes, bytes.data(), g_length);
}

void TerminalRestore::taken() { g_taken = 1; }

void TerminalRestore::give_back() {
    if (!g_taken) return;
    g_taken = 0;
    const int saved_errno = errno;
    if (g_out.fd >= 0) {
        write_without_blocking(g_out.fd, g_bytes, g_length);
        tcsetattr(g_out.fd, TCSANOW, &g_out.modes);
    }
    if (g_in.fd >= 0) tcsetattr(g_in.fd, TCSANOW, &g_in.modes);
    errno = saved_errno;
}

void TerminalRestore::install() {
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    // Without SA_RESTART: a write to a terminal that reads nothing returns.
    for (int sig : ending_signals) set_handler(sig, on_ending_signal, 0);
    for (int sig : fatal_signals) set_handler(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    set_handler(SIGWINCH, on_resize, SA_RESTART);
    set_handler(SIGTSTP, on_stop, SA_RESTART);
    set_handler(SIGCONT, on_continue, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
}

void TerminalRestore::remove() {
    for (int sig : ending_signals) signal(sig, SIG_DFL);
    for (int sig : fatal_signals) signal(sig, SIG_DFL);
    signal(SIGWINCH, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
}

int TerminalRestore::terminate_signal() { return g_terminate.load(); }
bool TerminalRestore::take_resized() { return g_resized.exchange(false); }
bool TerminalRestore::take_stop() { return g_stop.exchange(false); }
bool TerminalRestore::take_continued() { return g_continued.exchange(false); }
int TerminalRestore::wake_fd() { return g_wake[0]; }

void TerminalRestore::drain() {
    char buf[64];
    while (g_wake[0] >= 0 && read(g_wake[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace host::term
