// SPDX-License-Identifier: MIT
// terminfo.h - terminal descriptions for the harnesses.
#pragma once

#include "host/terminal/caps.h"

namespace fuzz {

// The description of term as the front end reads it; aborts when there is
// none, since every run would then check nothing.
host::term::TermCaps load_description(const char* term);

}  // namespace fuzz
