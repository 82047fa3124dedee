// SPDX-License-Identifier: MIT
// front_end.h - the terminal front end: the emulated display shown in the
// terminal, keys read from it into the DOS keyboard buffer, the speaker as
// the bell.
#pragma once

#include "platform/machine.h"

namespace host::term {

struct TerminalSettings {
    bool sound = true;  // the speaker as the terminal's bell
};

// Runs program on a machine whose display is shown in the terminal and whose
// keyboard is read from it, and returns the exit code. Takes the terminal
// only for the run and gives it back as it was on every way out
// (pc::ProgramExit, an exception, a fatal signal). Standard output that is
// not a terminal: a message on stderr and 2.
int run_in_terminal(const TerminalSettings& settings, pc::MachineConfig config, void (*program)());

}  // namespace host::term
