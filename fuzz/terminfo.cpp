// SPDX-License-Identifier: MIT
// The terminfo header defines a macro for every capability name: it stays
// in this file alone.
#include "terminfo.h"

#include <term.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

host::term::TermCaps load_description(const char* term) {
    host::term::TermCaps caps;
    std::string error;
    if (!host::term::load_caps(term, caps, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    del_curterm(cur_term);
    return caps;
}

}  // namespace fuzz
