// SPDX-License-Identifier: MIT
// background.cpp - the per-port job log, and the worker that polls a slow
// printer and sends its jobs off the monitor's thread.
#include <cstring>

#include "host/printers/printers.h"

namespace host::printers {

std::string errno_text(int error) { return std::strerror(error); }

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
    log_.last_error = std::move(why);
}

class PortWorker::DriverLink final : public PrinterDriver::Link {
public:
    explicit DriverLink(PortWorker& worker) : worker_(worker) {}
    bool stopping() const override { return worker_.stopping(); }
    void refresh() override { worker_.poll_once(); }

private:
    PortWorker& worker_;
};

PortWorker::PortWorker(std::unique_ptr<PrinterDriver> driver,
                       std::chrono::milliseconds poll_interval, JobLog& log)
    : driver_(std::move(driver)), poll_interval_(poll_interval), log_(log) {}

PortWorker::~PortWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    driver_->interrupt();
    if (thread_.joinable()) thread_.join();
    // Whatever was still queued never reached the printer.
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        log_.failed("the port closed before the job was sent");
}

void PortWorker::start() {
    if (!thread_.joinable() && !stopping()) thread_ = std::thread(&PortWorker::run, this);
}

std::uint8_t PortWorker::status() const {
    const std::uint8_t polled = latest_.load();
    return sending_.load() || pending_.load() > 0 ? driver_->while_sending(polled) : polled;
}

bool PortWorker::queue(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping() && jobs_.size() < max_queued_jobs) {
            jobs_.emplace_back(bytes.begin(), bytes.end());
            ++pending_;
            wake_.notify_all();
            return true;
        }
    }
    log_.failed(stopping() ? "the port is shutting down" : "too many jobs waiting for the printer");
    return false;
}

std::string PortWorker::fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

bool PortWorker::wait_for_first_answer(std::int64_t timeout_ms) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return answered_; });
}

void PortWorker::record_answer(std::uint8_t status, std::string fault) {
    latest_.store(status);
    {
        std::lock_guard lock(mutex_);
        answered_ = true;
        fault_ = std::move(fault);
    }
    wake_.notify_all();
}

void PortWorker::poll_once() {
    std::string fault;
    const std::uint8_t s = driver_->poll_status(fault);
    record_answer(s, std::move(fault));
}

bool PortWorker::send_one(std::span<const std::uint8_t> bytes) {
    sending_.store(true);
    std::string error;
    DriverLink link(*this);
    const bool ok = driver_->send(bytes, link, error);
    sending_.store(false);
    if (ok)
        log_.sent();
    else
        log_.failed(error.empty() ? "the printer did not take the data" : std::move(error));
    return ok;
}

void PortWorker::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_poll = Clock::now();
    while (!stopping()) {
        if (Clock::now() >= next_poll) {
            // Interval from the start of one poll to the next, so that a slow
            // printer is not asked more often than that.
            next_poll = Clock::now() + poll_interval_;
            poll_once();
            continue;
        }
        std::vector<std::uint8_t> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next_poll, [this] { return stopping() || !jobs_.empty(); });
            if (stopping() || jobs_.empty()) continue;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        (void)send_one(job);
        --pending_;
    }
}

}  // namespace host::printers
