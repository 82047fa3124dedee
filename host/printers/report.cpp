// SPDX-License-Identifier: MIT
#include "host/printers/report.h"

namespace host::printers {

bool Report::same_as(const Report& o) const {
    return status == o.status && fault == o.fault && answered == o.answered && states == o.states &&
           supplies == o.supplies;
}

ReportSlot::ReportSlot() : latest_(std::make_shared<const Report>()) {}

void ReportSlot::publish(Report report) {
    std::unique_lock lock(publishing_);
    store(std::move(report), lock);
}

void ReportSlot::update(const std::function<void(Report&)>& make) {
    std::unique_lock lock(publishing_);
    Report next = *latest_.load();
    make(next);
    store(std::move(next), lock);
}

void ReportSlot::store(Report report, std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<const Report> before = latest_.load();
    const bool changed = !report.same_as(*before);
    const bool first_answer = report.answered && !before->answered;
    latest_.store(std::make_shared<const Report>(std::move(report)));
    lock.unlock();
    if (first_answer) answered_.notify_all();
    if (changed) notifier_.fire();
}

bool ReportSlot::wait_answered(std::int64_t timeout_ms) const {
    std::unique_lock lock(publishing_);
    return answered_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return latest_.load()->answered; });
}

}  // namespace host::printers
