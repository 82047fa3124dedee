// SPDX-License-Identifier: MIT
// configure.cpp - from the options to the machine's printers and adapter.
#include "host/cli/configure.h"

#include "host/printers/printers.h"

namespace host::cli {

bool configure(const Options& options, pc::MachineConfig& config, std::string& error) {
    config.adapter = options.adapter;
    std::array<std::shared_ptr<pc::PrinterPort>, 3> printers{};

    if (options.demo) {
        if (!printers::make_demo_printers(printers, error)) return false;
    } else if (!options.lpt[0].empty()) {
        for (std::size_t i = 0; i < options.lpt.size() && !options.lpt[i].empty(); ++i) {
            std::string why;
            printers[i] = printers::make_printer(options.lpt[i], why);
            if (!printers[i]) {
                error = "--lpt" + std::to_string(i + 1) + ": " + why;
                return false;
            }
        }
    } else {
        // Devices that exist but cannot be opened (no permission, in use, no
        // port behind them) are passed over, as a PC without them would be.
        const auto found = printers::detect_device_printers(printers::system_device_io());
        for (std::size_t i = 0; i < found.size() && i < printers.size(); ++i) {
            found[i]->start();
            printers[i] = found[i];
        }
    }
    config.printers = std::move(printers);
    return true;
}

}  // namespace host::cli
