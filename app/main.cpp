// SPDX-License-Identifier: MIT
// The vardelux executable: the host configures the emulated PC from the
// command line, then the monitor runs on it in the terminal.
#include "app/monitor.h"
#include "host/run.h"

int main(int argc, char** argv) { return host::run(argc, argv, &app::main); }
