// SPDX-License-Identifier: MIT
// configure.cpp - from the options to the machine's printers and adapter.
#include "host/cli/configure.h"

#include <future>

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
        for (std::size_t i = 0; i < found.size() && i < printers.size(); ++i) {
            found[i]->start();
            printers[i] = found[i];
        }
        if (found.empty() && notice) *notice = no_printer_notice(notes.denied_group);
    }
    config.printers = std::move(printers);
    return true;
}

std::string no_printer_notice(std::string_view denied_group) {
    if (denied_group.empty())
        return "no printer was found behind LPT1-3; try --demo, or --lpt1 SPEC";
    const std::string group = escape_bytes(denied_group);
    return "no printer was found behind LPT1-3: the printer devices need membership of group " +
           group + " (sudo usermod -aG " + group +
           " $USER, then log in again); or try --demo, or --lpt1 SPEC";
}

}  // namespace host::cli
