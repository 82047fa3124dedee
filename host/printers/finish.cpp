// SPDX-License-Identifier: MIT
// finish.cpp - at the end of a run: the lines still on their way are waited
// for, and every line that did not reach its printer is named.
#include <cstdio>

#include "host/printers/printers.h"

namespace host::printers {

bool finish_printing(const std::array<std::shared_ptr<PrinterPort>, 3>& printers,
                     std::FILE* messages) {
    bool all_printed = true;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        if (!printers[i]) continue;
        PrinterPort& port = *printers[i];
        const std::string name = "LPT" + std::to_string(i + 1);
        if (const std::size_t waiting = port.lines_waiting(); waiting > 0) {
            std::fprintf(messages, "vardelux: waiting for %s to take the test line%s\n",
                         name.c_str(), waiting > 1 ? "s" : "");
            std::fflush(messages);
            port.finish();
        }
        for (const pc::LostLine& line : port.lines_not_printed()) {
            std::fprintf(messages, "vardelux: %s: the test line %s: %s\n", name.c_str(),
                         line.maybe_printed ? "may not have been printed" : "was not printed",
                         line.why.c_str());
            all_printed = false;
        }
    }
    return all_printed;
}

}  // namespace host::printers
