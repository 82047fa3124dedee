// SPDX-License-Identifier: MIT
// report.h - what a printer reports, as its backend last published it. Each
// backend publishes a new Report from its own thread (the folder watch of a
// sim: printer, the worker of a device or network printer, the caller at
// once for file: and the demo); the emulated PC's status() and the
// monitoring forms only load the latest, and never touch a file, a device or
// a socket to do so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/common/status_byte.h"
#include "host/printers/printer_words.h"

namespace host::printers {

struct Report {
    // The BIOS status byte; the time-out bit until the backend has answered.
    std::uint8_t status = st_timeout;
    // Why the status shows a fault that is the backend's rather than the
    // printer's ("connection refused"); "" when there is none.
    std::string fault;
    // The printer has answered at least once, last at answered_at.
    bool answered = false;
    std::chrono::system_clock::time_point answered_at{};
    // What the backends that know more than the byte add; empty otherwise.
    StateWords states;
    Supplies supplies;
    // When the printer last measured the supplies, where it says (a CUPS
    // queue learns its levels only from the jobs it runs, so they may be
    // old).
    std::optional<std::chrono::system_clock::time_point> supplies_changed_at;
    std::optional<std::string> message;  // its state message, as it gives it
    std::optional<std::string> model;    // its make and model
    std::optional<std::uint64_t> queued_jobs;
    std::optional<std::uint64_t> pages;  // printed in its life
    // Set by a backend that fills states (IPP, CUPS, SNMP, sim: with a
    // reasons file): --check then judges the printer by its words, and an
    // empty list means it has nothing to complain of. Without it the status
    // byte is all there is to judge by.
    bool gives_words = false;

    // Whether the backend speaks to its printer: it has answered and
    // reports no fault of its own.
    bool up() const { return answered && fault.empty(); }
    // The same to a reader: all but when it was last answered, which moves
    // with every poll.
    bool same_as(const Report& other) const;
};

// The callback of PrinterPort::notify_changes: set from one thread, called
// from any. Once set() has returned, the callback it replaced is never
// called again.
class ChangeNotifier {
public:
    void set(std::function<void()> on_change) {
        std::lock_guard lock(mutex_);
        on_change_ = std::move(on_change);
    }
    void fire() const {
        std::lock_guard lock(mutex_);
        if (on_change_) on_change_();
    }

private:
    mutable std::mutex mutex_;
    std::function<void()> on_change_;
};

// One printer's latest Report. Readers load it from any thread without
// waiting for a publisher at work: a new Report is made aside, and the lock
// a load takes guards only the swap of a pointer. Publishers take turns.
// (libstdc++'s std::atomic<std::shared_ptr> would do the same with a lock
// bit that ThreadSanitizer cannot see.)
class ReportSlot {
public:
    ReportSlot();
    std::shared_ptr<const Report> load() const {
        std::lock_guard lock(latest_mutex_);
        return latest_;
    }
    // Makes report the latest, and tells whoever notify() named when it
    // reads differently from the one before.
    void publish(Report report);
    // Publishes what make() gives from the latest, in turn with every other
    // publisher, so that two threads that each change a part lose neither.
    void update(const std::function<void(Report&)>& make);
    // Waits up to timeout_ms for the first answer; true once there is one.
    bool wait_answered(std::int64_t timeout_ms) const;
    void notify(std::function<void()> on_change) { notifier_.set(std::move(on_change)); }

private:
    void store(Report report, std::unique_lock<std::mutex>& lock);

    mutable std::mutex latest_mutex_;  // held for a pointer's copy or swap only
    std::shared_ptr<const Report> latest_;
    mutable std::mutex publishing_;
    mutable std::condition_variable answered_;
    ChangeNotifier notifier_;
};

}  // namespace host::printers
