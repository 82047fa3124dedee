// SPDX-License-Identifier: MIT
// snmp.cpp - the snmp:// backend: a worker that polls the printer's agent
// for its Host Resources values and its Printer MIB tables, and publishes
// the status byte, the printer's state words and its supplies. Net-SNMP is
// loaded with the first such printer.
#include "host/printers/snmp.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "host/printers/snmp_client.h"
#include "host/printers/worker.h"
#include "host/printers/worker_pool.h"

namespace host::printers {

namespace {

class SnmpDriver final : public PrinterDriver {
public:
    SnmpDriver(const NetSnmpLibrary& library, SnmpTarget target, const SnmpTimes& times)
        : library_(library), target_(std::move(target)), shown_(target_.display()), times_(times) {}
    std::string describe() const override { return shown_; }

    std::uint8_t poll_status(std::string& fault) override {
        gave_up_ = false;
        const std::uint8_t status = poll(fault);
        std::lock_guard lock(yield_mutex_);
        polling_ = false;
        if (session_ && session_->cut_short()) {
            // Whatever came of it: the next poll opens a session afresh,
            // without the requests given up.
            session_.reset();
            gave_up_ = true;
            fault.clear();
        }
        return status;
    }

    bool yield_step() override {
        std::lock_guard lock(yield_mutex_);
        if (!polling_ || !session_) return false;
        session_->cut();
        return true;
    }
    bool gave_up() const override { return gave_up_; }

    void interrupt() override {
        std::lock_guard lock(yield_mutex_);
        if (session_) session_->cut();
    }

    void add_details(Report& report) const override {
        // The Host Resources error bits are words, "none" is an empty list.
        report.gives_words = true;
        report.states = words_;
        if (!have_mib_) return;
        // report starts as a copy of the last one, which holds what the last
        // read gave: only a new read is moved in, and not kept here too.
        if (fresh_mib_) {
            report.supplies = std::move(fresh_mib_->supplies);
            if (!fresh_mib_->message.empty()) report.message = std::move(fresh_mib_->message);
            if (!fresh_mib_->model.empty()) report.model = std::move(fresh_mib_->model);
            report.pages = fresh_mib_->pages;
            fresh_mib_.reset();
        }
        // The alerts' words beside the Host Resources ones, each once, with
        // the worse severity where both name it.
        for (const StateWord& alert : alert_words_) {
            auto same =
                std::find_if(report.states.begin(), report.states.end(),
                             [&](const StateWord& w) { return w.keyword == alert.keyword; });
            if (same == report.states.end())
                report.states.push_back(alert);
            else
                same->severity = std::max(same->severity, alert.severity);
        }
    }

    // Refused without asking the agent: nothing in the Host Resources MIB
    // takes data to print.
    Delivery send(std::span<const std::uint8_t>, Link&, std::string& error) override {
        error = "SNMP takes no print jobs (" + shown_ + " is only watched)";
        return Delivery::failed;
    }

private:
    std::uint8_t poll(std::string& fault) {
        // Opened here rather than in make_printer: it resolves the host
        // name, which must not hold up the start, and a name that does not
        // resolve yet is tried again at the next poll. The open is not cut
        // short (an SNMPv3 session asks the agent for its engine ID).
        if (!session_) {
            std::string error;
            auto opened = SnmpSession::open(library_, target_, times_.request_timeout,
                                            snmp_request_retries, error);
            if (!opened) {
                words_.clear();
                fault = error;
                return st_timeout;
            }
            std::lock_guard lock(yield_mutex_);
            session_ = std::move(opened);
        }
        {
            std::lock_guard lock(yield_mutex_);
            polling_ = true;
        }
        // Within the interval, and a second at most: a long --interval does
        // not let one poll hold a thread of the pool for long.
        const auto deadline =
            std::chrono::steady_clock::now() + std::min(times_.poll_interval, snmp_poll_interval);
        SnmpPoll poll = poll_snmp_printer(*session_, index_);
        if (session_->cut_short()) return st_timeout;
        words_ = std::move(poll.status.words);
        if (!poll.fault.empty()) {
            fault = shown_ + ": " + poll.fault;
            have_mib_ = false;
            fresh_mib_.reset();
            alert_words_.clear();
            return poll.status.status;
        }
        // Within the same interval, so that polls keep their pace. A read
        // that did not finish keeps the previous one: supplies that come
        // and go with a lost datagram would only be noise.
        if (index_) {
            PrinterMibPoll mib = poll_printer_mib(*session_, *index_, deadline);
            if (session_->cut_short()) return poll.status.status;
            if (mib.fault.empty() || !have_mib_) {
                alert_words_ = mib.report.words;
                fresh_mib_ = std::make_unique<PrinterMibReport>(std::move(mib.report));
                have_mib_ = true;
            }
        }
        return poll.status.status;
    }

    const NetSnmpLibrary& library_;
    const SnmpTarget target_;
    const std::string shown_;
    const SnmpTimes times_;
    // Only the worker's steps touch these, one at a time; session_ is
    // set and reset with yield_mutex_ held too, so that yield_step() and
    // interrupt() find it whole, and polling_ is true while a poll asks.
    std::mutex yield_mutex_;
    bool polling_ = false;
    bool gave_up_ = false;
    std::unique_ptr<SnmpSession> session_;
    std::optional<std::uint32_t> index_;  // the printer's hrDeviceIndex, once found
    StateWords words_;                    // from the Host Resources MIB
    // The last whole Printer MIB read (have_mib_): its alerts' words, and
    // until add_details moves it into the report, the read itself.
    bool have_mib_ = false;
    StateWords alert_words_;
    mutable std::unique_ptr<PrinterMibReport> fresh_mib_;  // held only between the two
};

}  // namespace

std::shared_ptr<PrinterPort> make_snmp_printer(const std::string& spec, std::string& error,
                                               const SnmpTimes& times) {
    std::optional<SnmpTarget> target = parse_snmp_spec(spec, error);
    if (!target) return nullptr;
    std::string why;
    const NetSnmpLibrary* library = net_snmp_library(why);
    if (!library) {
        error = "cannot use " + target->display() + ": " + why + ".";
        return nullptr;
    }
    SnmpTimes resolved = times;
    if (resolved.poll_interval.count() <= 0) resolved.poll_interval = network_poll_interval();
    if (resolved.fault_hold.count() <= 0) resolved.fault_hold = PrinterDriver::fault_hold;
    auto printer = std::make_shared<WorkerPort>(
        std::make_unique<SnmpDriver>(*library, std::move(*target), resolved),
        resolved.poll_interval, resolved.fault_hold);
    printer->start();
    return printer;
}

}  // namespace host::printers
