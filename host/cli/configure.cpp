// SPDX-License-Identifier: MIT
// configure.cpp - from the options to the machine's printers and adapter.
#include "host/cli/configure.h"

#include <future>
#include <utility>

#include "host/cli/prometheus.h"
#include "host/common/quote.h"
#include "host/printers/printers.h"

namespace host::cli {

bool configure(const Options& options, pc::MachineConfig& config, std::string& error,
               std::string* notice) {
    config.adapter = options.adapter;
    if (options.watch && options.format == Options::Format::prometheus) {
        if (const std::string refusal = metrics_file_refusal(options.output); !refusal.empty()) {
            error = "--output: " + message_text(refusal);
            return false;
        }
    }
    std::array<std::shared_ptr<pc::PrinterPort>, 3> printers{};
    if (notice) notice->clear();

    // The printer layer writes sentences and quotes nothing: its messages
    // carry paths, URIs and queue names as given, escaped here.
    if (options.demo) {
        std::string why;
        if (!printers::make_demo_printers(printers, why)) {
            error = message_text(why);
            return false;
        }
    } else if (!options.lpt[0].empty()) {
        // Side by side: a cups: queue is looked up on the server, and three
        // slow lookups one after another would overrun --check's deadline.
        std::size_t count = 0;
        while (count < options.lpt.size() && !options.lpt[count].empty()) ++count;
        std::array<std::future<std::shared_ptr<pc::PrinterPort>>, 3> made;
        std::array<std::string, 3> why;
        for (std::size_t i = 0; i < count; ++i)
            made[i] = std::async(std::launch::async, [&options, &why, i] {
                return printers::make_printer(options.lpt[i], why[i]);
            });
        for (std::size_t i = 0; i < count; ++i) printers[i] = made[i].get();
        for (std::size_t i = 0; i < count; ++i)
            if (!printers[i]) {
                error = "--lpt" + std::to_string(i + 1) + ": " + message_text(why[i]);
                return false;
            }
    } else {
        // Devices that exist but cannot be opened (no permission, in use, no
        // port behind them) are passed over, as a PC without them would be.
        printers::DetectionNotes notes;
        const auto found = printers::detect_device_printers(printers::system_device_io(), &notes);
        std::size_t count = 0;
        for (; count < found.size() && count < printers.size(); ++count) {
            found[count]->start();
            printers[count] = found[count];
        }
        // Then the CUPS queues, side by side as --lpt1-3's: each is looked
        // up once more as it is made. One that cannot be is passed over.
        if (count < printers.size() && !discover::no_cups_server()) {
            const auto queues = default_cups_queues(discover::system_cups_source(),
                                                    printers.size() - count, default_cups_wait);
            std::vector<std::future<std::shared_ptr<pc::PrinterPort>>> made;
            for (const std::string& queue : queues)
                made.push_back(std::async(std::launch::async, [queue] {
                    std::string why;
                    return printers::make_cups_printer(queue, why);
                }));
            for (auto& m : made)
                if (auto printer = m.get()) printers[count++] = std::move(printer);
        }
        if (count == 0 && notice) *notice = no_printer_notice(notes.denied_group);
    }
    config.printers = std::move(printers);
    return true;
}

std::vector<std::string> default_cups_queues(std::shared_ptr<discover::CupsSource> source,
                                             std::size_t free_ports,
                                             std::chrono::milliseconds time) {
    const discover::CupsAnswer answer = discover::cups_queues_within(std::move(source), time);
    std::vector<std::string> queues;
    const auto take = [&](const std::string& name) {
        if (queues.size() >= free_ports || !printers::valid_cups_queue_name(name)) return;
        for (const std::string& q : queues)
            if (q == name) return;
        queues.push_back(name);
    };
    // Only a default the server lists: a user's lpoptions may name one gone.
    for (const discover::CupsQueue& q : answer.queues)
        if (q.name == answer.default_queue) take(q.name);
    for (const discover::CupsQueue& q : answer.queues) take(q.name);
    return queues;
}

std::string no_printer_notice(std::string_view denied_group) {
    if (denied_group.empty())
        return "no printer found behind LPT1-3; try --discover, --lpt1 SPEC or --demo";
    const std::string group = escape_bytes(denied_group);
    return "no printer found behind LPT1-3: the printer devices need membership of group " + group +
           " (sudo usermod -aG " + group +
           " $USER, then log in again); or try --discover, --lpt1 SPEC or --demo";
}

}  // namespace host::cli
