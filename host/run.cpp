// SPDX-License-Identifier: MIT
#include "host/run.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/cli/check.h"
#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/status.h"
#include "host/cli/watch.h"
#include "host/discover/discover.h"
#include "host/printers/printers.h"
#include "host/terminal/front_end.h"

namespace host {

namespace {

// glibc gives each thread that allocates an arena of its own, and the
// printers' pool threads come and go: each new one may take a fresh arena,
// whose free space stays with it (26 arenas, 2.2 of 5.7 MiB in use, in a
// watch over 200 SNMP printers). One arena holds what the threads free for
// all of them. Fixed thresholds stop glibc from raising them after a large
// block (the metrics text) is freed, which would keep that much free heap
// mapped for good.
void tune_malloc() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_lost_lines = 3;  // a test line did not reach its printer

// Output to a file is written at the flush: a full disk or a closed pipe
// shows only here. As coreutils' close_stdout: an error seen earlier or at
// the close is a failure, with the reason when the close has one, or else
// the one the writer kept (written_errno: output longer than the buffer
// fails while it is written, and the stream forgets why).
int close_stdout(int code, int written_errno = 0) {
    const bool earlier = std::ferror(stdout) != 0;
    errno = 0;
    const bool at_close = std::fclose(stdout) != 0;
    if (!earlier && !at_close) return code;
    const int why = at_close && errno != 0 ? errno : written_errno;
    if (why != 0)
        std::fprintf(stderr, "vardelux: write error: %s\n", std::strerror(why));
    else
        std::fputs("vardelux: write error\n", stderr);
    return exit_failure;
}

// Writes text to standard output: 0, or the errno of a write that failed.
int write_stdout(std::string_view text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : errno;
}

// A closed standard output or error would be taken by the next descriptor
// opened (a printer, an eventfd), and a line meant for it would go there.
// Held by /dev/null opened for reading, a write to it still fails as one to
// a closed descriptor does (EBADF).
void hold_closed_output() {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        // Standard input closed too took it: moved, and left closed.
        if (held >= 0 && held != fd) {
            (void)::dup2(held, fd);
            ::close(held);
        }
    }
}

// A question to CUPS or the Avahi daemon left at its deadline may still be
// inside libcups or libdbus: the exit handlers (static destructors, theirs
// among them) must not run under it. The streams still open are flushed
// (a closed standard output is no longer among them).
[[noreturn]] void end_under_questions(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

int end(int code) {
    if (discover::questions_running() > 0) end_under_questions(code);
    return code;
}

// --status and --check have said all they say by their deadline, and have
// nothing left to print or save; the ports' workers may still be inside
// polls of servers that never answer. Waiting for each to be cut, one after
// another, can take a loaded machine past the 5 s these forms promise.
[[noreturn]] void end_reported(int code) { end_under_questions(code); }

// --discover: the printers file (or JSON) on stdout, what could not be asked
// on stderr after it, so that a terminal shows the warnings last.
[[noreturn]] void print_discovered(const cli::Options& options) {
    const discover::Result result =
        discover::discover(options.discover_time, discover::system_sources());
    const std::string_view version = cli::version_text();
    const std::string written_by =
        std::string(version.substr(0, version.find('\n'))) + " --discover";
    const auto now = std::chrono::system_clock::now();
    const std::string text = options.json ? discover::json_document(result, written_by, now)
                                          : discover::printers_file_text(result, written_by, now);
    const int code = close_stdout(0, write_stdout(text));
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "vardelux: %s\n", warning.c_str());
    // Always: a question may end just now, past the count.
    end_under_questions(code);
}

}  // namespace

int run(int argc, char** argv, void (*program)()) {
    tune_malloc();
    hold_closed_output();
    // --status and --check keep their deadline from here: setting up the
    // printers (a CUPS queue is looked up) counts.
    const auto answers_by = std::chrono::steady_clock::now() + cli::status_answer_wait;
    // A reader that leaves a FIFO printer fails the line (EPIPE), not the program.
    std::signal(SIGPIPE, SIG_IGN);
    cli::ParseResult parsed = cli::parse_options(argc, argv);
    if (!parsed.error.empty()) {
        // A monitoring host reads stdout and the exit status only.
        if (cli::check_requested(argc, argv))
            return cli::print_check(cli::check_unknown(parsed.error));
        std::fprintf(stderr, "vardelux: %s\nTry 'vardelux --help' for more information.\n",
                     parsed.error.c_str());
        return exit_usage;
    }
    const cli::Options& options = parsed.options;
    if (options.help) return close_stdout(0, write_stdout(cli::usage_text()));
    if (options.version) return close_stdout(0, write_stdout(cli::version_text()));
    if (options.discover) print_discovered(options);
    pc::MachineConfig config;
    std::string error, notice;
    cli::Configured configured;
    if (!cli::configure(options, config, error, &notice, &configured)) {
        if (options.check) return cli::print_check(cli::check_unknown(error));
        std::fprintf(stderr, "vardelux: %s\n", error.c_str());
        return exit_usage;
    }
    if (!configured.warning.empty())
        std::fprintf(stderr, "vardelux: %s\n", configured.warning.c_str());
    // The default printers may have left a CUPS question behind.
    if (options.status)
        end_reported(close_stdout(cli::print_status(options, configured.site, answers_by)));
    if (options.check) end_reported(cli::run_check(options, configured.site, answers_by));
    if (options.watch) return end(cli::run_watch(options, configured));
    term::TerminalSettings settings;
    settings.sound = options.sound == cli::Options::Sound::bell;
    // Kept past the machine, so that the lines its ports accepted can still
    // be waited for once the terminal is given back.
    const auto printers = config.printers;
    const int code = term::run_in_terminal(settings, std::move(config), program);
    const bool all_printed = printers::finish_printing(printers, stderr);
    // After the terminal is given back, where it stays readable. Not when the
    // terminal could not be taken: that message is the one that matters.
    if (!notice.empty() && code != exit_usage)
        std::fprintf(stderr, "vardelux: %s\n", notice.c_str());
    return end(code == 0 && !all_printed ? exit_lost_lines : code);
}

}  // namespace host
