// SPDX-License-Identifier: MIT
// Terminal input as DOS console input delivers it: what ncurses hands over
// (characters, and keys it decoded) turned into DOS bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

using host::term::KeyAction;
using host::term::KeyDecoder;

// One thing ncurses reports: a character, a decoded key ("KEY_UP"), or the
// escape time passing with nothing more (".").
struct Input {
    // Looked at only when quiet is false and key is null, so U'\0' remains a real character,
    // Ctrl-@, and needs no special mark.
    char32_t ch = 0;
    // A key name as ncurses spells it; null means that this input is not a decoded key. The
    // pointer is kept without a copy, which suits the string literals used here.
    const char* key = nullptr;
    bool quiet = false;
};
Input ch(char32_t c) { return {c, nullptr, false}; }
Input key(const char* name) { return {0, name, false}; }
const Input quiet{0, nullptr, true};

// Gives one input per code point and no quiet between them, so an ESC and the character after it
// count as typed within the escape time.
std::vector<Input> text(std::u32string_view s) {
    std::vector<Input> v;
    for (char32_t c : s) v.push_back(ch(c));
    return v;
}

// Runs the inputs and gives the DOS bytes, with "^Z" for a suspend.
std::string decode(const std::vector<Input>& inputs) {
    // State such as a pending ESC lives in the decoder, so each run starts with a new one.
    KeyDecoder d;
    std::string out;
    auto collect = [&] {
        // Relies on take() handing over an action once; one left behind would be added again at
        // the next collect.
        for (const KeyAction& a : d.take())
            out += a.kind == KeyAction::Kind::suspend ? "^Z" : a.bytes;
    };
    for (const Input& i : inputs) {
        // quiet is tested before key, and a character is what remains, so the three kinds cannot
        // be confused whatever ch holds.
        if (i.quiet)
            d.on_quiet();
        else if (i.key)
            d.on_key(i.key);
        else
            d.on_char(i.ch);
        collect();
    }
    // Ends the run as if the user stopped typing: a pending ESC comes out as a key and an
    // unfinished sequence is dropped. It must be followed by a last collect, or that ESC would be
    // lost.
    d.on_quiet();
    collect();
    return out;
}

// For failure messages, where a NUL or an ESC would not show. The unsigned loop variable keeps 82h
// from being printed as a negative number.
std::string hex(const std::string& s) {
    std::string h;
    for (unsigned char c : s) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

// inputs lists the events in order, with quiet placed wherever the escape time should pass; dos
// may hold NULs.
struct Case {
    const char* what;
    std::vector<Input> inputs;
    std::string dos;
};

// A mismatch is reported and the remaining cases still run.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string got = decode(c.inputs);
        EXPECT_EQ(got, c.dos) << c.what << ": got " << hex(got) << "expected " << hex(c.dos);
    }
}

const std::string esc = "\x1b";
// Two characters given in braces, so the NUL in front is part of the string: ext(0x3B) is 00 3B.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

TEST(KeyDecoder, PlainKeys) {
    // Characters arrive here as whole code points, so U+00E9 needs no assembling and maps straight
    // to 82h. Ctrl-@ is built with an explicit length because a view made from a literal ends at
    // its first NUL.
    check({
        {"letter", text(U"a"), "a"},
        {"Enter (nonl)", text(U"\r"), "\r"},
        {"Backspace as DEL", text(U"\x7f"), "\b"},
        {"Tab", text(U"\t"), "\t"},
        {"Ctrl-C reaches DOS", text(U"\x03"), "\x03"},
        {"accented letter in code page 437", text(U"\u00e9"), "\x82"},
        {"character outside code page 437", text(U"\u20ac"), ""},
        {"smiley is not Ctrl-A", text(U"\u263a"), ""},
        {"Ctrl-@ is extended 03h", text(std::u32string(1, U'\0')), ext(0x03)},
        {"Ctrl-Z suspends", text(U"\x1a"), "^Z"},
    });
}

TEST(KeyDecoder, LoneEscapeAndAltKeys) {
    // What follows ESC before quiet makes it Alt, even a key that ncurses decoded: ESC and KEY_UP
    // are one Alt combination without a DOS code, so neither an ESC nor a plain Up may come out.
    check({
        {"lone ESC", {ch(0x1b), quiet}, esc},
        {"two ESCs", {ch(0x1b), ch(0x1b), quiet}, esc + esc},
        {"ESC, then a key after the escape time", {ch(0x1b), quiet, ch('x')}, esc + "x"},
        {"Alt+N", text(U"\x1bn"), ext(0x31)},
        {"Alt+Shift+N", text(U"\x1bN"), ext(0x31)},
        {"Alt+A",
         text(U"\x1b"
              "a"),
         ext(0x1E)},
        {"Alt+Z", text(U"\x1bz"), ext(0x2C)},
        {"Alt+1",
         text(U"\x1b"
              "1"),
         ext(0x78)},
        {"Alt+0",
         text(U"\x1b"
              "0"),
         ext(0x81)},
        {"Alt with a key DOS has no code for", text(U"\x1b]"), ""},
        {"Alt with a function key", {ch(0x1b), key("KEY_UP")}, ""},
    });
}

TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
    // After KEY_MOUSE the rest of the report still arrives as characters, and the decoder must
    // find its end from their form: digits and semicolons run up to "M", while the X10 form is
    // three characters of any value. The "q" behind must come through as a key. In the case cut
    // short, quiet drops ESC [ 1 ; so that "a" is typed text and not its final letter.
    check({
        {"focus in", text(U"\x1b[I"), ""},
        {"focus out, then a key", text(U"\x1b[Ox"), "x"},
        {"unknown CSI key", text(U"\x1b[99~"), ""},
        {"bracketed paste start", text(U"\x1b[200~"), ""},
        {"unknown SS3 key", text(U"\x1bOX"), ""},
        {"SGR mouse report after ncurses' KEY_MOUSE",
         {key("KEY_MOUSE"), ch('0'), ch(';'), ch('5'), ch(';'), ch('5'), ch('M'), ch('q')},
         "q"},
        {"X10 mouse report", text(U"\x1b[M !!q"), "q"},
        {"X10 mouse report after ncurses' KEY_MOUSE",
         {key("KEY_MOUSE"), ch(' '), ch('!'), ch('!'), ch('q')},
         "q"},
        {"sequence cut short", {ch(0x1b), ch('['), ch('1'), ch(';'), quiet, ch('a')}, "a"},
        {"sequence broken by Enter", text(U"\x1b[12\r"), "\r"},
        {"overlong sequence", text(U"\x1b[" + std::u32string(40, U'1') + U"~x"), "x"},
    });
}

TEST(KeyDecoder, CursorKeysInTheFormTerminfoDoesNotName) {
    // The number after the semicolon is the modifier: 2 is Shift, which leaves Up at 48h, and 5 is
    // Ctrl, which has no code for Up here. Function keys count on from 3Bh, so F10 is 3Bh + 9 =
    // 44h.
    check({
        {"CSI A", text(U"\x1b[A"), ext(0x48)},
        {"SS3 D", text(U"\x1bOD"), ext(0x4B)},
        {"Shift+Up", text(U"\x1b[1;2A"), ext(0x48)},
        {"Ctrl+Up: enhanced keyboard only", text(U"\x1b[1;5A"), ""},
        {"Delete", text(U"\x1b[3~"), ext(0x53)},
        {"PgDn", text(U"\x1b[6~"), ext(0x51)},
        {"F1 as SS3 P", text(U"\x1bOP"), ext(0x3B)},
        {"F1 as CSI 11~", text(U"\x1b[11~"), ext(0x3B)},
        {"F10 as CSI 21~", text(U"\x1b[21~"), ext(0x44)},
        {"Shift+Tab", text(U"\x1b[Z"), ext(0x0F)},
        {"keypad Enter", text(U"\x1bOM"), "\r"},
        {"keypad 5 in application mode", text(U"\x1bOu"), "5"},
    });
}

TEST(KeyDecoder, KeysNcursesDecoded) {
    // ncurses numbers shifted function keys onward: KEY_F(13) is Shift+F1, KEY_F(34) is Ctrl+F10
    // (34 - 24) and KEY_F(49) is Alt+F1 (49 - 48). Ctrl with an arrow has no KEY_ constant, so it
    // comes under its terminfo name, kLFT5. A name without a DOS code gives nothing, and the last
    // case checks that a decoded key leaves no state that would change the "t" after it.
    check({
        {"Up", {key("KEY_UP")}, ext(0x48)},
        {"Down", {key("KEY_DOWN")}, ext(0x50)},
        {"Left", {key("KEY_LEFT")}, ext(0x4B)},
        {"Right", {key("KEY_RIGHT")}, ext(0x4D)},
        {"Home", {key("KEY_HOME")}, ext(0x47)},
        {"End", {key("KEY_END")}, ext(0x4F)},
        {"PgUp", {key("KEY_PPAGE")}, ext(0x49)},
        {"PgDn", {key("KEY_NPAGE")}, ext(0x51)},
        {"Ins", {key("KEY_IC")}, ext(0x52)},
        {"Del", {key("KEY_DC")}, ext(0x53)},
        {"F1", {key("KEY_F(1)")}, ext(0x3B)},
        {"F10", {key("KEY_F(10)")}, ext(0x44)},
        {"F11 dropped", {key("KEY_F(11)")}, ""},
        {"F12 dropped", {key("KEY_F(12)")}, ""},
        {"Shift+F1 (54h, which the monitor folds to t)", {key("KEY_F(13)")}, ext(0x54)},
        {"Ctrl+F10", {key("KEY_F(34)")}, ext(0x67)},
        {"Alt+F1", {key("KEY_F(49)")}, ext(0x68)},
        {"Ctrl+Left by its extended name", {key("kLFT5")}, ext(0x73)},
        {"Ctrl+Up by its extended name", {key("kUP5")}, ""},
        {"keypad Enter", {key("KEY_ENTER")}, "\r"},
        {"Backspace", {key("KEY_BACKSPACE")}, "\b"},
        {"Shift+Tab", {key("KEY_BTAB")}, ext(0x0F)},
        {"a key with no PC code", {key("KEY_PRINT")}, ""},
        {"keys run on", {key("KEY_F(1)"), ch('t'), key("KEY_UP")}, ext(0x3B) + "t" + ext(0x48)},
    });
}

}  // namespace
