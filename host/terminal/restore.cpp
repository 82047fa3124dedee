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
#include <string>

namespace host::term {

namespace {

// Asked to end: the program ends at its next wait, and a second signal
// means it did not.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every other standard signal whose default action ends the process: the
// terminal given back in the handler, then the default action. SIGPIPE is
// ignored (a printer's EPIPE fails the line).
constexpr int fatal_signals[] = {SIGILL,  SIGABRT,   SIGBUS,  SIGFPE,    SIGSEGV,
                                 SIGUSR1, SIGUSR2,   SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGIO,   SIGPWR,    SIGSYS};
// Also fatal by default, but others' to take: a profiler sets its SIGPROF
// handler before main, and so may whatever uses a real-time signal. These
// get ours only while nobody else's (and no SIG_IGN) is there. A debugger
// sees its SIGTRAP through ptrace before any handler of ours runs.
constexpr int shared_signals[] = {SIGTRAP, SIGPROF};

constexpr long give_back_budget_ns = 1'000'000'000;
// A terminal that reads has taken what is queued well before this: the last
// frame of one without an alternate screen is what it keeps showing.
constexpr long flush_after_ns = 100'000'000;

struct Saved {
    int fd = -1;
    termios modes{};
};
Saved g_out, g_in;  // g_in only when input is a different terminal
// Sized by set_bytes() from the description, before the terminal is taken;
// the handlers only read it.
char* g_bytes = nullptr;
std::size_t g_length = 0;
volatile sig_atomic_t g_taken = 0;
bool g_ours[NSIG] = {};  // the shared and real-time signals whose handler is ours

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

// A terminal that reads takes the bytes at once or nearly. One that does not
// has the screen output it has not read dropped for them: it would never
// see them behind it. Waited for no longer than the budget either way.
void write_restore_bytes(int fd, const char* bytes, std::size_t length) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool flushed = false;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const long elapsed = elapsed_ns(start);
            if (!flushed && elapsed >= flush_after_ns) {
                // Ours go with the rest, and out again whole: each restore
                // string may come twice.
                tcflush(fd, TCOFLUSH);
                flushed = true;
                done = 0;
                continue;
            }
            const long left = (flushed ? give_back_budget_ns : flush_after_ns) - elapsed;
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0 && flushed) break;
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
    // Called before taken(): no handler reads the bytes while they change.
    static std::string storage;
    storage.assign(bytes);
    g_bytes = storage.data();
    g_length = storage.size();
}

void TerminalRestore::taken() { g_taken = 1; }

void TerminalRestore::give_back() {
    if (!g_taken) return;
    g_taken = 0;
    const int saved_errno = errno;
    if (g_out.fd >= 0) {
        write_restore_bytes(g_out.fd, g_bytes, g_length);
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
    const auto take_if_free = [](int sig) {
        struct sigaction now {};
        if (sig >= NSIG || sigaction(sig, nullptr, &now) != 0) return;
        if (!g_ours[sig] && now.sa_handler != SIG_DFL) return;  // someone else's, or ignored
        set_handler(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
        g_ours[sig] = true;
    };
    for (int sig : shared_signals) take_if_free(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_if_free(sig);
    set_handler(SIGWINCH, on_resize, SA_RESTART);
    set_handler(SIGTSTP, on_stop, SA_RESTART);
    set_handler(SIGCONT, on_continue, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
}

void TerminalRestore::remove() {
    for (int sig : ending_signals) signal(sig, SIG_DFL);
    for (int sig : fatal_signals) signal(sig, SIG_DFL);
    for (int sig = 1; sig < NSIG; ++sig)
        if (g_ours[sig]) {
            signal(sig, SIG_DFL);
            g_ours[sig] = false;
        }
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
