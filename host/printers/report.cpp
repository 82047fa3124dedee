// SPDX-License-Identifier: MIT
#include "host/printers/report.h"

namespace host::printers {

// Each publisher builds its report aside under publishing_, swaps it in as the latest, then
// releases that lock before waking waiters and, if the report reads differently, firing the
// notifier.
bool Report::same_as(const Report& o) const {
    return status == o.status && fault == o.fault && answered == o.answered && states == o.states &&
           supplies == o.supplies && supplies_changed_at == o.supplies_changed_at &&
           message == o.message && model == o.model && queued_jobs == o.queued_jobs &&
           pages == o.pages && gives_words == o.gives_words;
}

// Starts with an unanswered report, so load() never returns null.
ReportSlot::ReportSlot() : latest_(std::make_shared<const Report>()) {}

void ReportSlot::publish(Report report) {
    std::unique_lock lock(publishing_);
    store(std::move(report), lock);
}

void ReportSlot::update(const std::function<void(Report&)>& make) {
    std::unique_lock lock(publishing_);
    Report next = *load();
    // Runs with publishing_ held: make must not publish to or wait on this slot.
    make(next);
    store(std::move(next), lock);
}

void ReportSlot::store(Report report, std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<const Report> next = std::make_shared<const Report>(std::move(report));
    const std::shared_ptr<const Report> before = load();
    const bool changed = !next->same_as(*before);
    const bool first_answer = next->answered && !before->answered;
    {
        std::lock_guard swap(latest_mutex_);
        // Leaves the old report in next, so both comparisons come first.
        latest_.swap(next);
    }
    // A slow callback must not hold the lock wait_answered() needs.
    lock.unlock();
    if (first_answer) answered_.notify_all();
    if (changed) notifier_.fire();
}

bool ReportSlot::wait_answered(std::int64_t timeout_ms) const {
    std::unique_lock lock(publishing_);
    // store() swaps under publishing_, so no first answer slips in between this check and the
    // sleep.
    return answered_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return load()->answered; });
}

}  // namespace host::printers
