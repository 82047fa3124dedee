// SPDX-License-Identifier: MIT
// change_signal.h - the one signal that wakes whoever waits on the printers:
// the terminal front end and --watch alike. Any printer's publisher (from
// its own thread) raises it; the waiter polls its descriptor beside whatever
// else it waits on, and takes it.
#pragma once

namespace host {

class ChangeSignal {
public:
    ChangeSignal();
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // False when no descriptor could be had: nothing can wake a waiter then.
    bool ok() const { return fd_ >= 0; }
    // Readable while raised.
    int fd() const { return fd_; }
    // From any thread; async-signal-safe.
    void raise() const noexcept;
    // Lowers the signal; true when it had been raised since the last take.
    bool take() const noexcept;
    // Waits until raised, until also_fd (when not -1) is readable or until
    // timeout_ms (-1: no limit) has passed; takes the signal when raised.
    bool wait(int timeout_ms, int also_fd = -1) const;

private:
    int fd_;
};

}  // namespace host
