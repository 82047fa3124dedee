// SPDX-License-Identifier: MIT
// worker.h - ports whose printer is slow to answer (a device, a network
// printer): a driver that talks to it, and the worker that runs the driver
// on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/printers/backend.h"

namespace host::printers {

// The slow side of a printer (a USB control request can take 5 s, a network
// request can hang): what a PortWorker runs on its own thread.
class PrinterDriver {
public:
    // What the worker offers a driver during a job.
    class Link {
    public:
        // The port is closing: give the job up.
        virtual bool stopping() const = 0;
        // Polls the printer now and shows the answer, so that the status
        // stays fresh during a long job.
        virtual void refresh() = 0;

    protected:
        ~Link() = default;
    };

    // What became of a job: it reached the printer; it did not (refused, or
    // it never left); or it went out and no answer came back, so it may
    // have printed.
    enum class Delivery { sent, failed, unknown };
    // How long a failed job shows as an I/O error, so that it can be seen
    // even when the printer's own status looks fine.
    static constexpr auto fault_hold = std::chrono::seconds(2);

    virtual ~PrinterDriver() = default;
    // What stands behind the port, for messages.
    virtual std::string describe() const = 0;
    // Asks the printer; may block for a bounded time. Sets fault when the
    // answer is ours rather than the printer's.
    virtual std::uint8_t poll_status(std::string& fault) = 0;
    // Puts what the last poll_status heard beyond the byte (state words,
    // supplies, counts) in the Report it is published with; called on the
    // worker's thread right after it. Drivers that hear nothing more leave
    // the Report as it is.
    virtual void add_details(Report&) const {}
    // Sends one job; may block for a bounded time. Unless sent, error says
    // why.
    virtual Delivery send(std::span<const std::uint8_t> bytes, Link& link, std::string& error) = 0;
    // True when poll_status shows the driver's own failures; otherwise the
    // worker shows an I/O error for fault_hold after a failed job.
    virtual bool shows_own_faults() const { return false; }
    // The status shown while a job is queued or being sent, from the latest
    // poll.
    virtual std::uint8_t while_sending(std::uint8_t polled) const { return polled; }
    // Called from another thread when the port closes, to cut a wait short.
    virtual void interrupt() {}
    // Called from a pool thread while a poll has run long and other printers
    // wait for a thread: give it up at once, and the next poll starts
    // afresh. False when no poll is in progress or it cannot be cut short.
    // Quick, and never into the pool (whose lock is held).
    virtual bool yield_step() { return false; }
    // Whether the last poll_status gave up at yield_step(): what it returned
    // is no answer of the printer's, and is shown nowhere.
    virtual bool gave_up() const { return false; }
};

}  // namespace host::printers

namespace testing_pc {
struct WorkerSteps;
}

namespace host::printers {

// Runs a driver off the monitor's thread, on the process's worker pool
// (worker_pool.h): polls it at an interval and sends the jobs queued for
// it, a waiting job before the next poll, and publishes the status each time
// it may read differently (a poll's answer, a job queued, begun or ended, a
// failed job's I/O error gone). The first poll goes out at once, the later
// ones at the worker's own phase of the interval, so that many printers'
// polls spread over it. queue() never waits. The worker owns its driver; its
// destructor waits for a step in flight, before the driver goes.
//
// Before the first answer the status is 01h (time-out): nobody has answered.
// A poll the pool cuts short (PrinterDriver::yield_step) publishes nothing.
class PortWorker {
public:
    static constexpr std::size_t max_queued_jobs = 8;

    // Jobs are logged in log and the status published in reports; both must
    // outlive the worker. A zero poll_interval polls never: the port has a
    // status of its own, which it hands to answer(), and the worker only
    // sends. fault_hold: how long a failed job shows as an I/O error (tests
    // shorten it).
    PortWorker(std::unique_ptr<PrinterDriver> driver, std::chrono::milliseconds poll_interval,
               JobLog& log, ReportSlot& reports,
               std::chrono::milliseconds fault_hold = PrinterDriver::fault_hold);
    ~PortWorker();
    PortWorker(const PortWorker&) = delete;
    PortWorker& operator=(const PortWorker&) = delete;

    // Hands the worker to the pool. Until then it does nothing by itself.
    void start();
    // A status with the worker's part added: busy while a job is on its
    // way (as the driver shows it), an I/O error just after a failed one.
    std::uint8_t shown(std::uint8_t polled) const;
    // Publishes an answer of the printer (the driver's poll, or the port's
    // own status), with the worker's part added and what details puts in
    // the Report besides.
    void answer(std::uint8_t status, std::string fault = {},
                const std::function<void(Report&)>& details = {});
    // Queues a copy of the bytes. False (and logged as failed) when the
    // queue is full or the port is closing.
    bool queue(std::span<const std::uint8_t> bytes);
    // Jobs queued or being sent.
    std::size_t waiting() const { return static_cast<std::size_t>(pending_.load()); }
    // Waits until no job is queued or being sent.
    void finish();
    const PrinterDriver& driver() const { return *driver_; }

private:
    class DriverLink;
    friend struct testing_pc::WorkerSteps;

    using Clock = std::chrono::steady_clock;
    // What the pool runs: a job, else a poll when one is due, else the end
    // of a failed job's I/O error told; says when the next is due.
    std::optional<Clock::time_point> step();
    // One status poll, and one job sent and logged: the steps' two kinds.
    void poll_once();
    bool send_one(std::span<const std::uint8_t> bytes);
    // The one place a finished job is recorded.
    void record_job(PrinterDriver::Delivery delivery, std::string error);
    // Publishes the latest answer with the worker's part as it is now.
    void publish();
    bool stopping() const { return stopping_.load(); }

    const std::unique_ptr<PrinterDriver> driver_;
    const std::chrono::milliseconds poll_interval_;
    const std::chrono::milliseconds fault_hold_;
    JobLog& log_;
    ReportSlot& reports_;
    std::atomic<std::uint8_t> latest_{st_timeout};  // the latest answer, without our part
    std::atomic<bool> sending_{false};              // a job is being sent
    std::atomic<int> pending_{0};                   // jobs queued or being sent
    std::atomic<bool> stopping_{false};
    // An I/O error shows until then (steady clock, ns) after a failed job.
    std::atomic<std::int64_t> fault_until_ns_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // A list, not a deque: a deque allocates half a KiB even when empty,
    // and most printers never queue a job (the SNMP ones never do).
    std::list<std::vector<std::uint8_t>> jobs_;
    std::atomic<bool> started_{false};
    std::uint64_t pool_id_ = 0;  // set by start()
    // The steps' own, one step at a time: when the next poll is due (none
    // before the first), the phase of the later ones in the interval, and
    // the end of a failed job's I/O error once told (nothing polls then that
    // would notice it).
    std::optional<Clock::time_point> next_poll_;
    std::chrono::nanoseconds phase_{0};
    std::int64_t fault_end_told_ns_ = 0;
};

// A port whose printer is reached through a worker.
class WorkerPort : public Backend {
public:
    WorkerPort(std::unique_ptr<PrinterDriver> driver, std::chrono::milliseconds poll_interval,
               std::chrono::milliseconds fault_hold = PrinterDriver::fault_hold)
        : worker_(std::move(driver), poll_interval, log_, reports_, fault_hold) {}
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override {
        return worker_.queue(bytes);
    }
    std::string describe() const override { return worker_.driver().describe(); }
    std::size_t lines_waiting() const override { return worker_.waiting(); }
    void finish() override { worker_.finish(); }
    void start() { worker_.start(); }

private:
    friend struct testing_pc::WorkerSteps;
    PortWorker worker_;
};

}  // namespace host::printers
