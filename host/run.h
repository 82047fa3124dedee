// SPDX-License-Identifier: MIT
// run.h - the one way in from the program's entry: the command line
// configures an emulated PC, and the program runs on it in the terminal (or
// --status, --help, --version answer without it).
#pragma once

namespace host {

// Returns the process's exit code.
int run(int argc, char** argv, void (*program)());

}  // namespace host
