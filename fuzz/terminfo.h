// SPDX-License-Identifier: MIT
// terminfo.h - terminal descriptions for the harnesses, read once each.
#pragma once

#include "host/terminal/caps.h"

namespace fuzz {

// The description of term as the front end reads it; aborts when there is
// none. The terminfo library's own copy is freed: a harness reads several,
// and each setupterm() would leave the one before it behind.
host::term::TermCaps load_description(const char* term);

}  // namespace fuzz
