// SPDX-License-Identifier: MIT
// background.cpp - the per-port job log, and the worker that polls a slow
// printer and sends its jobs off the monitor's thread, on the worker pool.
#include <cstring>
#include <optional>

#include "host/printers/backend.h"
#include "host/printers/printers.h"
#include "host/printers/worker.h"
#include "host/printers/worker_pool.h"

namespace host::printers {

std::string errno_text(int error) { return std::strerror(error); }

std::shared_ptr<const Report> report_of(pc::PrinterPort& port) {
    if (const auto* backend = dynamic_cast<const Backend*>(&port)) return backend->report();
    auto report = std::make_shared<Report>();
    report->answered = port.wait_for_first_answer(0);
    report->status = port.status();
    report->fault = port.fault();
    return report;
}

PrintLog JobLog::get() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void JobLog::sent() {
    std::lock_guard lock(mutex_);
    ++log_.sent;
}

void JobLog::failed(std::string why) {
    std::lock_guard lock(mutex_);
    ++log_.failed;
    log_.lost.push_back({why, false});
    log_.last_error = std::move(why);
}

void JobLog::unknown(std::string why) {
    std::lock_guard lock(mutex_);
    ++log_.unknown;
    log_.lost.push_back({why, true});
    log_.last_error = std::move(why);
}

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

class PortWorker::DriverLink final : public PrinterDriver::Link {
public:
    explicit DriverLink(PortWorker& worker) : worker_(worker) {}
    bool stopping() const override { return worker_.stopping(); }
    void refresh() override { worker_.poll_once(); }

private:
    PortWorker& worker_;
};

PortWorker::PortWorker(std::unique_ptr<PrinterDriver> driver,
                       std::chrono::milliseconds poll_interval, JobLog& log, ReportSlot& reports,
                       std::chrono::milliseconds fault_hold)
    : driver_(std::move(driver)),
      poll_interval_(poll_interval),
      fault_hold_(fault_hold),
      log_(log),
      reports_(reports),
      phase_(next_poll_phase(poll_interval)) {}

PortWorker::~PortWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    driver_->interrupt();
    // Waits for a step in flight; none begins after it.
    if (started_.load()) WorkerPool::shared().remove(pool_id_);
    // Whatever was still queued never reached the printer.
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        log_.failed("the port closed before the job was sent");
}

void PortWorker::start() {
    std::unique_lock lock(mutex_);
    if (started_.load() || stopping()) return;
    WorkerPool& pool = WorkerPool::shared();
    pool_id_ = pool.add([this] { return step(); }, [this] { return driver_->yield_step(); });
    started_.store(true);
    const bool due = poll_interval_.count() > 0 || !jobs_.empty();
    lock.unlock();
    wake_.notify_all();  // finish() waits for a worker that runs
    if (due) pool.due(pool_id_, Clock::now());
}

std::uint8_t PortWorker::shown(std::uint8_t polled) const {
    std::uint8_t s =
        sending_.load() || pending_.load() > 0 ? driver_->while_sending(polled) : polled;
    if (steady_ns() < fault_until_ns_.load()) s |= st_io_error;
    return s;
}

bool PortWorker::queue(std::span<const std::uint8_t> bytes) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopping() && jobs_.size() < max_queued_jobs) {
            jobs_.emplace_back(bytes.begin(), bytes.end());
            ++pending_;
            wake_.notify_all();
            queued = true;
        }
    }
    if (queued) {
        publish();  // it shows as busy now
        if (started_.load()) WorkerPool::shared().due(pool_id_, Clock::now());
        return true;
    }
    log_.failed(stopping() ? "the port is shutting down" : "too many jobs waiting for the printer");
    return false;
}

void PortWorker::finish() {
    std::unique_lock lock(mutex_);
    // Not started, nothing would ever empty the queue.
    wake_.wait(lock, [this] { return pending_.load() == 0 || stopping() || !started_.load(); });
}

void PortWorker::answer(std::uint8_t status, std::string fault,
                        const std::function<void(Report&)>& details) {
    latest_.store(status);
    reports_.update([&](Report& r) {
        r.status = shown(status);
        r.fault = std::move(fault);
        r.answered = true;
        r.answered_at = std::chrono::system_clock::now();
        if (details) details(r);
    });
}

void PortWorker::publish() {
    // Composed inside the slot's turn, so that the last publisher shows the
    // latest of every part.
    reports_.update([this](Report& r) { r.status = shown(latest_.load()); });
}

void PortWorker::poll_once() {
    std::string fault;
    const std::uint8_t s = driver_->poll_status(fault);
    // Cut short so that another printer's poll could have the thread: the
    // printer has not answered, nor failed to.
    if (driver_->gave_up()) return;
    answer(s, std::move(fault), [this](Report& r) { driver_->add_details(r); });
}

void PortWorker::record_job(PrinterDriver::Delivery delivery, std::string error) {
    using Delivery = PrinterDriver::Delivery;
    switch (delivery) {
    case Delivery::sent: log_.sent(); break;
    case Delivery::failed:
        if (!driver_->shows_own_faults())
            fault_until_ns_.store(
                steady_ns() +
                std::chrono::duration_cast<std::chrono::nanoseconds>(fault_hold_).count());
        log_.failed(error.empty() ? "the printer did not take the data" : std::move(error));
        break;
    case Delivery::unknown:
        log_.unknown(error.empty() ? "no answer came after the line went out" : std::move(error));
        break;
    }
}

bool PortWorker::send_one(std::span<const std::uint8_t> bytes) {
    sending_.store(true);
    publish();
    std::string error;
    DriverLink link(*this);
    const PrinterDriver::Delivery delivery = driver_->send(bytes, link, error);
    record_job(delivery, std::move(error));
    sending_.store(false);
    publish();
    return delivery == PrinterDriver::Delivery::sent;
}

std::optional<PortWorker::Clock::time_point> PortWorker::step() {
    if (stopping()) return std::nullopt;
    const bool polls = poll_interval_.count() > 0;
    std::optional<std::vector<std::uint8_t>> job;
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }
    const std::int64_t fault_end_ns = fault_until_ns_.load();
    if (fault_end_ns > fault_end_told_ns_ && steady_ns() >= fault_end_ns) {
        fault_end_told_ns_ = fault_end_ns;
        publish();
    }
    const Clock::time_point now = Clock::now();
    if (job) {
        (void)send_one(*job);
        {
            std::lock_guard lock(mutex_);
            --pending_;
        }
        wake_.notify_all();
        publish();  // no longer busy, unless another job waits
    } else if (polls && (!next_poll_ || now >= *next_poll_)) {
        // From the start of one poll to the next, so that a slow printer is
        // not asked more often than the interval. The first one's successor
        // falls at the worker's phase (half an interval to one and a half
        // after it), the later ones keep that phase; a poll begun so late
        // that its successor would come within half an interval starts the
        // count again from itself.
        if (!next_poll_) {
            next_poll_ = now + poll_interval_ / 2 + phase_;
        } else {
            *next_poll_ += poll_interval_;
            if (*next_poll_ < now + poll_interval_ / 2) next_poll_ = now + poll_interval_;
        }
        poll_once();
    }
    std::lock_guard lock(mutex_);
    if (stopping()) return std::nullopt;
    // A waiting job goes before the next poll, however long polls take: a
    // poll slower than the interval must not starve it.
    if (!jobs_.empty()) return Clock::now();
    std::optional<Clock::time_point> next;
    if (polls) next = next_poll_.value_or(Clock::now());
    if (const std::int64_t end = fault_until_ns_.load(); end > fault_end_told_ns_) {
        const Clock::time_point at(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(end)));
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

}  // namespace host::printers
