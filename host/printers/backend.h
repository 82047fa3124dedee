// SPDX-License-Identifier: MIT
// backend.h - what every printer backend is: a port that publishes its
// Report and keeps a log of its jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/printers/printers.h"
#include "host/printers/report.h"
#include "platform/machine.h"

namespace host::printers {

// A local device that cannot be reached: nobody answers, and the kernel
// reports an error.
inline constexpr std::uint8_t st_device_gone = st_timeout | st_io_error;

// ---------------------------------------------------------------- ports with a log

// What a port has done with the print streams it was handed.
struct PrintLog {
    int sent = 0;                    // reached the printer completely
    int failed = 0;                  // did not reach it, or not completely
    int unknown = 0;                 // went out, and no answer came back
    std::string last_error;          // why the last failure happened; "" before any
    std::vector<pc::LostLine> lost;  // the failed and unknown ones, oldest first
};

// The job log, shared by a port and the worker that sends its jobs.
class JobLog {
public:
    PrintLog get() const;
    void sent();
    void failed(std::string why);
    // A job that went out without an answer: it may have printed.
    void unknown(std::string why);

private:
    mutable std::mutex mutex_;
    PrintLog log_;
};

// Every backend: a printer port that publishes its Report and keeps a log
// of its jobs. What the PC and the forms ask of the port is a load of the
// latest Report.
class Backend : public PrinterPort {
public:
    std::uint8_t status() final { return reports_.load()->status; }
    std::string fault() const final { return reports_.load()->fault; }
    bool wait_for_first_answer(std::int64_t timeout_ms) override {
        return reports_.wait_answered(timeout_ms);
    }
    // Every backend tells: a new Report that reads differently calls it.
    bool notify_changes(std::function<void()> on_change) override {
        reports_.notify(std::move(on_change));
        return true;
    }
    std::shared_ptr<const Report> report() const { return reports_.load(); }
    PrintLog log() const { return log_.get(); }
    std::vector<pc::LostLine> lines_not_printed() const override { return log_.get().lost; }

protected:
    void record_sent() { log_.sent(); }
    void record_failed(std::string why) { log_.failed(std::move(why)); }
    ReportSlot reports_;  // first: the workers below publish into it until they end
    JobLog log_;
};

}  // namespace host::printers
