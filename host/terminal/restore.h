// SPDX-License-Identifier: MIT
// restore.h - the terminal given back on every way out. The modes of the
// terminal(s) and the bytes that undo ours are kept where a signal handler
// can reach them; every signal whose default action ends the process gives
// the terminal back first (SIGTRAP, SIGPROF and the real-time signals only
// where no one else has a handler for them).
#pragma once

#include <string_view>

namespace host::term {

class TerminalRestore {
public:
    // Saves the modes of the terminals on in_fd and out_fd (two when they
    // are different terminals). False when out_fd is no terminal.
    static bool save(int in_fd, int out_fd);
    // Raw mode on the saved terminals: keys one by one, no echo, no
    // signal keys, no output processing.
    static void raw();
    // The bytes that undo what the program sends (copied whole). Before
    // taken() only.
    static void set_bytes(std::string_view bytes);
    // From now on, and until give_back(), an end gives the terminal back.
    static void taken();
    // Async-signal-safe: the bytes without blocking (a terminal that reads
    // nothing has its unread output dropped for them, and they get a second
    // at most), then the saved modes.
    static void give_back();

    // Handlers for the terminating signals, SIGWINCH, SIGTSTP and SIGCONT;
    // SIGPIPE ignored. Again after a stop: what was ours stays ours.
    static void install();
    static void remove();

    // What the handlers left for the main thread.
    static int terminate_signal();  // SIGINT, SIGTERM, SIGHUP, SIGQUIT seen, or 0
    static bool take_resized();
    static bool take_stop();
    static bool take_continued();
    // Readable when a handler has left something; drain() empties it.
    static int wake_fd();
    static void drain();
};

}  // namespace host::term
