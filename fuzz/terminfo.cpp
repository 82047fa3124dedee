// SPDX-License-Identifier: MIT
#include "terminfo.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Prints the reason load_caps gives to stderr before aborting, so a caller only gets caps whose
// load succeeded.
host::term::TermCaps load_description(const char* term) {
    host::term::TermCaps caps;
    std::string error;
    if (!host::term::load_caps(term, caps, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return caps;
}

}  // namespace fuzz
