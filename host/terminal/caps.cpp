// SPDX-License-Identifier: MIT
// The terminfo library's one job here: reading the terminal description.
// Its header defines a macro for every capability name, so it stays in this
// file alone.
#include "host/terminal/caps.h"

#include <term.h>

#include <cstdlib>
#include <span>

#include "host/common/quote.h"
#include "host/terminal/decoder.h"

namespace host::term {

namespace {

// A type name longer than this is no one's: shown cut.
constexpr std::size_t shown_type_bytes = 64;

// Padding ("$<5>", "$<2*/>"): delays for the hardware terminals of old,
// which tputs() turns into waits or pad characters. The renderer sends
// strings itself, and no terminal of today needs the delay, so it goes.
std::string without_padding(std::string s) {
    for (std::size_t at = 0; (at = s.find("$<", at)) != std::string::npos;) {
        const std::size_t end = s.find('>', at + 2);
        const bool padding = end != std::string::npos && end > at + 2 &&
                             s.find_first_not_of("0123456789.*/", at + 2) == end;
        if (padding)
            s.erase(at, end + 1 - at);
        else
            at += 2;
    }
    return s;
}

std::string str(const char* name) {
    const char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<const char*>(-1)) ? std::string{}
                                                                    : without_padding(s);
}

bool flag(const char* name) { return tigetflag(name) > 0; }

int number(const char* name) {
    const int n = tigetnum(name);
    return n > 0 ? n : 0;
}

}  // namespace

bool load_caps(const char* term, TermCaps& caps, std::string& error) {
    if (term == nullptr) term = std::getenv("TERM");
    int err = 0;
    // No file descriptor: the size comes from the tty later, and setupterm
    // must not look at the terminal for it.
    if (term == nullptr || *term == '\0') {
        error = "the terminal type is not set (TERM)";
        return false;
    }
    TERMINAL* const previous = cur_term;
    if (setupterm(term, -1, &err) != 0) {
        error = "cannot use the terminal type " + quote_cut(term, shown_type_bytes);
        return false;
    }
    // A description read before (tests read several) is no one's now.
    if (previous != nullptr && previous != cur_term) del_curterm(previous);
    caps = {};
    caps.cup = str("cup");
    // Every cell is drawn where it belongs; a terminal that cannot be told
    // where (a printing terminal, "dumb") would show a jumble.
    if (caps.cup.empty()) {
        error = "cannot use the terminal type " + quote_cut(term, shown_type_bytes) +
                ": it cannot move the cursor";
        return false;
    }
    caps.home = str("home");
    caps.cr = str("cr");
    caps.hpa = str("hpa");
    caps.vpa = str("vpa");
    caps.cuf = str("cuf");
    caps.cub = str("cub");
    caps.cuu = str("cuu");
    caps.cud = str("cud");
    caps.cuf1 = str("cuf1");
    caps.cub1 = str("cub1");
    caps.cuu1 = str("cuu1");
    caps.cud1 = str("cud1");
    caps.clear = str("clear");
    caps.sgr0 = str("sgr0");
    caps.civis = str("civis");
    caps.cnorm = str("cnorm");
    caps.smcup = str("smcup");
    caps.rmcup = str("rmcup");
    caps.smkx = str("smkx");
    caps.rmkx = str("rmkx");
    caps.bel = str("bel");
    caps.enacs = str("enacs");
    caps.smacs = str("smacs");
    caps.rmacs = str("rmacs");
    caps.acsc = str("acsc");
    caps.ich = str("ich");
    caps.ich1 = str("ich1");
    caps.smir = str("smir");
    caps.rmir = str("rmir");
    caps.ss = str("Ss");
    caps.am = flag("am");
    caps.xenl = flag("xenl");
    caps.colours = number("colors");
    caps.cols = number("cols");
    caps.rows = number("lines");
    for (const KeyCapability& k : key_capabilities()) {
        std::string s = str(k.name);
        if (s.size() > 1 && s[0] == '\x1b') caps.keys.emplace_back(k.name, std::move(s));
    }
    return true;
}

std::string expand(const std::string& cap, int p1, int p2) {
    if (cap.empty()) return {};
    const char* s = tiparm(cap.c_str(), p1, p2);
    return s ? std::string(s) : std::string{};
}

}  // namespace host::term
