// SPDX-License-Identifier: MIT
// printer_background.cpp - the per-port job log, and the worker that polls a
// slow printer and sends its jobs off the monitor's thread.
#include "host/printers/printers.h"

namespace host::printers {

PrintLog Backend::log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

void Backend::record_sent() {
    std::lock_guard lock(log_mutex_);
    ++log_.sent;
}

void Backend::record_failed(std::string why) {
    std::lock_guard lock(log_mutex_);
    ++log_.failed;
    log_.last_error = std::move(why);
}

BackgroundPort::BackgroundPort(std::chrono::milliseconds poll_interval)
    : poll_interval_(poll_interval) {}

// Only a safety net: the final classes stop the worker before their own
// members go.
BackgroundPort::~BackgroundPort() { stop(); }

std::uint8_t BackgroundPort::status() {
    const std::uint8_t polled = latest_.load();
    return sending_.load() || pending_.load() > 0 ? while_sending(polled) : polled;
}

bool BackgroundPort::print(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_.load() && jobs_.size() < max_queued_jobs) {
            jobs_.emplace_back(bytes.begin(), bytes.end());
            ++pending_;
            wake_.notify_all();
            return true;
        }
    }
    record_failed(stopping() ? "the port is shutting down"
                             : "too many jobs waiting for the printer");
    return false;
}

std::string BackgroundPort::fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

bool BackgroundPort::wait_for_first_answer(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, [this] { return answered_; });
}

void BackgroundPort::start() {
    if (!worker_.joinable() && !stopping()) worker_ = std::thread(&BackgroundPort::run, this);
}

void BackgroundPort::refresh() {
    std::string fault;
    const std::uint8_t s = poll_status(fault);
    if (latest_.exchange(s) != s) notifier_.fire();
    {
        std::lock_guard lock(mutex_);
        answered_ = true;
        fault_ = std::move(fault);
    }
    wake_.notify_all();
}

bool BackgroundPort::transmit(std::span<const std::uint8_t> bytes) {
    sending_.store(true);
    notifier_.fire();
    std::string error;
    const bool ok = send(bytes, error);
    sending_.store(false);
    if (ok)
        record_sent();
    else
        record_failed(error.empty() ? "the printer did not take the data" : std::move(error));
    return ok;
}

void BackgroundPort::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    interrupt();
    if (worker_.joinable()) worker_.join();
    // Whatever was still queued never reached the printer.
    std::deque<std::vector<std::uint8_t>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        --pending_;
        record_failed("the port closed before the job was sent");
    }
}

void BackgroundPort::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_poll = Clock::now();
    while (!stopping()) {
        if (Clock::now() >= next_poll) {
            // Interval from the start of one poll to the next, so that a slow
            // printer is not asked more often than that.
            next_poll = Clock::now() + poll_interval_;
            refresh();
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
        (void)transmit(job);
        --pending_;
        notifier_.fire();
    }
}

}  // namespace host::printers
