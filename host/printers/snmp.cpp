// SPDX-License-Identifier: MIT
// snmp.cpp - the snmp:// backend: a worker that polls the printer's agent
// for its Host Resources values and publishes the status byte and the
// printer's state words. Net-SNMP is loaded with the first such printer.
#include <memory>
#include <optional>
#include <string>

#include "host/printers/printers.h"
#include "host/printers/snmp_client.h"

namespace host::printers {

namespace {

class SnmpDriver final : public PrinterDriver {
public:
    SnmpDriver(const NetSnmpLibrary& library, SnmpTarget target)
        : library_(library), target_(std::move(target)), shown_(target_.display()) {}
    std::string describe() const override { return shown_; }

    std::uint8_t poll_status(std::string& fault) override {
        // Opened here rather than in make_printer: it resolves the host
        // name, which must not hold up the start, and a name that does not
        // resolve yet is tried again at the next poll.
        if (!session_) {
            std::string error;
            session_ = SnmpSession::open(library_, target_, snmp_request_timeout,
                                         snmp_request_retries, error);
            if (!session_) {
                words_.clear();
                fault = error;
                return st_timeout;
            }
        }
        SnmpPoll poll = poll_snmp_printer(*session_, index_);
        words_ = std::move(poll.status.words);
        if (!poll.fault.empty()) fault = shown_ + ": " + poll.fault;
        return poll.status.status;
    }

    void add_to_report(Report& report) const override { report.states = words_; }

    // Refused without asking the agent: nothing in the Host Resources MIB
    // takes data to print.
    Delivery send(std::span<const std::uint8_t>, Link&, std::string& error) override {
        error = "SNMP takes no print jobs (" + shown_ + " is only watched)";
        return Delivery::failed;
    }

private:
    const NetSnmpLibrary& library_;
    const SnmpTarget target_;
    const std::string shown_;
    // Only the worker's thread touches these.
    std::unique_ptr<SnmpSession> session_;
    std::optional<std::uint32_t> index_;  // the printer's hrDeviceIndex, once found
    StateWords words_;
};

}  // namespace

std::shared_ptr<PrinterPort> make_snmp_printer(const std::string& spec, std::string& error) {
    std::optional<SnmpTarget> target = parse_snmp_spec(spec, error);
    if (!target) return nullptr;
    std::string why;
    const NetSnmpLibrary* library = net_snmp_library(why);
    if (!library) {
        error = "cannot use " + target->display() + ": " + why + ".";
        return nullptr;
    }
    auto printer = std::make_shared<WorkerPort>(
        std::make_unique<SnmpDriver>(*library, std::move(*target)), snmp_poll_interval);
    printer->start();
    return printer;
}

}  // namespace host::printers
