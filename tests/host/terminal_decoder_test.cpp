// SPDX-License-Identifier: MIT
// Terminal bytes as DOS console input delivers them: the key strings of the
// terminal's description, the VT and xterm forms, Alt, a lone ESC, and the
// bytes that must never act as keys (reports, strings, bytes of no
// character).
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "host/terminal/caps.h"
#include "host/terminal/decoder.h"

namespace {

using host::term::InputDecoder;
using host::term::KeyEvent;
using host::term::TermCaps;

// Loads the description on the first call and shares it after that, so the reference stays good
// for the whole run. A failed load is reported in the test that happened to call first; later
// callers get the same caps without a second report.
const TermCaps& xterm() {
    static const TermCaps caps = [] {
        TermCaps c;
        std::string error;
        EXPECT_TRUE(host::term::load_caps("xterm-256color", c, error)) << error;
        return c;
    }();
    return caps;
}

// Feeds the chunks one read at a time; "" stands for the escape time
// passing with nothing more. Gives the DOS bytes: an extended key as 0 and
// its scan code, a suspend as "^Z".
std::string decode(const std::vector<std::string>& chunks, bool utf8 = true,
                   const std::vector<std::pair<std::string, std::string>>* keys = nullptr) {
    // A fresh decoder for each call, so no half-read sequence leaks from one case into the next.
    InputDecoder d(keys ? *keys : xterm().keys, utf8);
    std::vector<KeyEvent> events;
    for (const std::string& c : chunks) {
        // An empty chunk is not fed as an empty read: it is the mark for the escape time, which is
        // why a case that wants a NUL byte must pass a string of length one.
        if (c.empty())
            d.expire(events);
        else
            d.feed(c, events);
    }
    // Settles whatever is still pending, such as an ESC in the last chunk. A case that already
    // ends in "" expires twice, so the second call must add nothing: {esc, ""} gives a single 1Bh.
    d.expire(events);
    std::string out;
    for (const KeyEvent& e : events) {
        if (e.kind == KeyEvent::Kind::suspend) {
            out += "^Z";
        } else {
            // The zero goes out first and announces the scan code, as DOS does in two reads: Up
            // becomes 00 48, a plain "a" just 61.
            out.push_back(static_cast<char>(e.key.ascii));
            if (e.key.ascii == 0) out.push_back(static_cast<char>(e.key.scan));
        }
    }
    return out;
}

// Makes NULs and control bytes visible in failure messages. The loop variable is unsigned because
// a negative char would widen to FFFFFF82 and no longer fit the two digits, space and NUL that b
// holds.
std::string hex(const std::string& s) {
    std::string h;
    for (unsigned char c : s) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

// One entry of chunks is one read, so where a sequence is split is part of the case. dos is a
// std::string because the expected bytes may contain NULs.
struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string dos;
};

// Uses EXPECT, so one failing row does not hide the rows after it; what names the row in the
// message.
void check(const std::vector<Case>& cases, bool utf8 = true) {
    for (const Case& c : cases) {
        const std::string got = decode(c.chunks, utf8);
        EXPECT_EQ(got, c.dos) << c.what << ": got " << hex(got) << "expected " << hex(c.dos);
    }
}

// A separate string rather than an escape inside each literal: a hex escape takes every hex digit
// that follows, so "\x1ba" would not be ESC and "a".
const std::string esc = "\x1b";
// The braces build the string from two characters, keeping the leading NUL; a conversion from a
// literal would stop there and give an empty string. ext(0x48) is 00 48.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

TEST(InputDecoder, PlainKeys) {
    // C3 A9 is U+00E9, byte 82h in code page 437; split over two reads, the C3 has to be held
    // until the A9 arrives. The smiley is the glyph of byte 01h, so a lookup over the whole glyph
    // table would wrongly turn it into Ctrl-A.
    check({
        {"letter", {"a"}, "a"},
        {"Enter", {"\r"}, "\r"},
        {"Backspace as DEL", {"\x7f"}, "\b"},
        {"Tab", {"\t"}, "\t"},
        {"Ctrl-C reaches DOS", {"\x03"}, "\x03"},
        {"accented letter in code page 437", {"\xc3\xa9"}, "\x82"},
        {"character outside code page 437", {"\xe2\x82\xac"}, ""},
        {"smiley is not Ctrl-A", {"\xe2\x98\xba"}, ""},
        {"Ctrl-@ is extended 03h", {std::string(1, '\0')}, ext(0x03)},
        {"Ctrl-Z suspends", {"\x1a"}, "^Z"},
        {"a character split over two reads", {"\xc3", "\xa9"}, "\x82"},
        {"several keys in one read", {"ab\r"}, "ab\r"},
    });
}

TEST(InputDecoder, LoneEscapeAndAltKeys) {
    // The escape time decides: ESC and "n" with no expiry between them are Alt+N, with one between
    // they are two keys. Alt codes follow the key's place on the keyboard, not the alphabet: Z is
    // 2Ch and N, five keys on, 31h; 1 is 78h and 0, the tenth digit key, 81h. Where Alt gives
    // nothing, the whole key behind it must go too, both bytes of C3 A9 included, while the "x"
    // after it stays.
    check({
        {"lone ESC", {esc, ""}, esc},
        {"two ESCs", {esc + esc, ""}, esc + esc},
        {"ESC, then a key after the escape time", {esc, "", "x"}, esc + "x"},
        {"Alt+N", {esc + "n"}, ext(0x31)},
        {"Alt+N in two reads", {esc, "n"}, ext(0x31)},
        {"Alt+Shift+N", {esc + "N"}, ext(0x31)},
        {"Alt+A", {esc + "a"}, ext(0x1E)},
        {"Alt+Z", {esc + "z"}, ext(0x2C)},
        {"Alt+1", {esc + "1"}, ext(0x78)},
        {"Alt+0", {esc + "0"}, ext(0x81)},
        {"Alt+=", {esc + "="}, ext(0x83)},
        {"Alt with a character DOS has no code for", {esc + ";"}, ""},
        {"Alt with a function key", {esc + esc + "OA"}, ""},
        {"Alt with a non-ASCII character", {esc + "\xc3\xa9" + "x"}, "x"},
    });
}

TEST(InputDecoder, TerminfoKeyStrings) {
    // The description numbers shifted function keys onward from F12: kf13 is Shift+F1, kf34 is
    // Ctrl+F10 (34 - 24) and kf49 is Alt+F1 (49 - 48). The "x" behind F11 and F12 shows that a
    // dropped key takes exactly its own bytes.
    check({
        {"Up in application mode (kcuu1)", {esc + "OA"}, ext(0x48)},
        {"Left (kcub1)", {esc + "OD"}, ext(0x4B)},
        {"Home (khome)", {esc + "OH"}, ext(0x47)},
        {"PgUp (kpp)", {esc + "[5~"}, ext(0x49)},
        {"Del (kdch1)", {esc + "[3~"}, ext(0x53)},
        {"F1 (kf1)", {esc + "OP"}, ext(0x3B)},
        {"F10 (kf10)", {esc + "[21~"}, ext(0x44)},
        {"F11 taken and dropped", {esc + "[23~x"}, "x"},
        {"F12 taken and dropped", {esc + "[24~x"}, "x"},
        {"Shift+F1 (kf13: 54h, which the monitor folds to t)", {esc + "[1;2P"}, ext(0x54)},
        {"Ctrl+F10 (kf34)", {esc + "[21;5~"}, ext(0x67)},
        {"Alt+F1 (kf49)", {esc + "[1;3P"}, ext(0x68)},
        {"Ctrl+Left (kLFT5)", {esc + "[1;5D"}, ext(0x73)},
        {"Ctrl+Up (kUP5) dropped", {esc + "[1;5A"}, ""},
        {"keypad Enter (kent)", {esc + "OM"}, "\r"},
        {"Shift+Tab (kcbt)", {esc + "[Z"}, ext(0x0F)},
        {"a key string split over reads", {esc, "[", "1;2", "P"}, ext(0x54)},
        {"keys run on", {esc + "OPt" + esc + "OA"}, ext(0x3B) + "t" + ext(0x48)},
    });
}

TEST(InputDecoder, VtAndXtermFormsTerminfoDoesNotName) {
    // Up has two forms, ESC O A from the description and ESC [ A here, and both must give 48h. C2
    // 9B is U+009B, the one-character CSI; its literal is split because "A" is a hex digit and
    // would join the escape.
    check({
        {"CSI A (normal cursor mode)", {esc + "[A"}, ext(0x48)},
        {"Shift+Up", {esc + "[1;2A"}, ext(0x48)},
        {"Ctrl+Down", {esc + "[1;5B"}, ""},
        {"Home as CSI 1~", {esc + "[1~"}, ext(0x47)},
        {"End as CSI 4~", {esc + "[4~"}, ext(0x4F)},
        {"F1 as CSI 11~", {esc + "[11~"}, ext(0x3B)},
        {"Ins as CSI 2~", {esc + "[2~"}, ext(0x52)},
        {"keypad 5 (kb2, the keypad's centre) taken and dropped", {esc + "Oux"}, "x"},
        {"keypad 0 in application mode", {esc + "Op"}, "0"},
        {"keypad * in application mode", {esc + "Oj"}, "*"},
        {"8-bit CSI as UTF-8",
         {"\xc2\x9b"
          "A"},
         ext(0x48)},
    });
}

// A different description: the Linux console's function keys, which no
// VT form covers.
TEST(InputDecoder, KeyStringsComeFromTheDescription) {
    // By the general CSI rules the second "[" would already end the sequence and leave the "A" as
    // a typed letter, so the description's strings must take precedence over those rules.
    const std::vector<std::pair<std::string, std::string>> linux_keys = {
        {"kf1", esc + "[[A"}, {"kf5", esc + "[[E"}, {"kcuu1", esc + "[A"}};
    EXPECT_EQ(decode({esc + "[[A"}, true, &linux_keys), ext(0x3B));
    EXPECT_EQ(decode({esc + "[[E"}, true, &linux_keys), ext(0x3F));
    // The break falls inside the key string, so ESC [ must be kept as a possible beginning of it.
    EXPECT_EQ(decode({esc + "[", "[A"}, true, &linux_keys), ext(0x3B));
    EXPECT_EQ(decode({esc + "[A"}, true, &linux_keys), ext(0x48));
}

TEST(InputDecoder, ReportsAndUnknownSequencesAreDroppedWhole) {
    // The letter behind a sequence shows where the decoder thought it ended. An X10 report is ESC
    // [ M and three raw bytes, here a space and two "!"; they must be counted as bytes, since FF
    // FE is not valid UTF-8. Enter inside a sequence drops the sequence but is itself kept.
    check({
        {"focus in", {esc + "[I"}, ""},
        {"focus out, then a key", {esc + "[Ox"}, "x"},
        {"unknown CSI key", {esc + "[99~"}, ""},
        {"bracketed paste start", {esc + "[200~"}, ""},
        {"unknown SS3 key", {esc + "OX"}, ""},
        {"SGR mouse report", {esc + "[<0;12;5Mq"}, "q"},
        {"SGR mouse report over two reads", {esc + "[<0;1", "2;5mq"}, "q"},
        {"X10 mouse report", {esc + "[M !!q"}, "q"},
        {"X10 mouse report with bytes above 7Fh", {esc + "[M \xff\xfeq"}, "q"},
        {"cursor position report", {esc + "[12;40Rq"}, "q"},
        {"sequence cut short", {esc + "[1;", "", "a"}, "a"},
        {"sequence broken by Enter", {esc + "[12\r"}, "\r"},
        {"overlong sequence", {esc + "[" + std::string(40, '1') + "~x"}, "x"},
    });
}

// The strings a terminal sends back (titles, colour and capability
// answers) are taken whole: none of their letters is a key.
TEST(InputDecoder, StringsAreTakenToTheirTerminator) {
    // ESC inside a string is ambiguous until the next byte: with a backslash it is ST, with "O" it
    // begins a key, and with nothing before the escape time it is the ESC key. That last rule
    // keeps an unended string from swallowing the keyboard for good.
    check({
        {"OSC to BEL", {esc + "]0;title ttt\x07x"}, "x"},
        {"OSC to ST", {esc + "]11;rgb:0000/0000/0000" + esc + "\\x"}, "x"},
        {"DCS to ST", {esc + "Ptttt" + esc + "\\x"}, "x"},
        {"APC", {esc + "_tttt" + esc + "\\x"}, "x"},
        {"PM", {esc + "^tttt" + esc + "\\x"}, "x"},
        {"SOS", {esc + "Xtttt" + esc + "\\x"}, "x"},
        {"a string over several reads", {esc + "]0;ti", "tle t", "tt\x07x"}, "x"},
        {"ST split between reads", {esc + "Ptt" + esc, "\\x"}, "x"},
        {"a string cancelled by CAN", {esc + "Ptt\x18x"}, "x"},
        {"ESC inside a string starts a sequence", {esc + "Ptt" + esc + "OAx"}, ext(0x48) + "x"},
        {"ESC after an unended string is the ESC key", {esc + "]0;stuck", esc, ""}, esc},
        {"8-bit OSC as UTF-8",
         {"\xc2\x9d"
          "0;ttt\x07x"},
         "x"},
    });
}

// Bytes that are no character: dropped, and never taken for the end.
TEST(InputDecoder, BytesOfNoCharacterAreDropped) {
    // FFh in a signed char is -1, the usual value of EOF, hence the repeated reads. After a bad
    // lead byte the "x" must survive rather than be eaten as a continuation. C0 AF would decode to
    // "/" and ED A0 80 to U+D800 if the ranges were not checked.
    check({
        {"FFh", {"\xff", "\xff", "\xff", "\xff", "x"}, "x"},
        {"a lone continuation byte", {"\x80x"}, "x"},
        {"a lead byte without its continuation", {"\xc3x"}, "x"},
        {"an overlong form", {"\xc0\xafx"}, "x"},
        {"a surrogate", {"\xed\xa0\x80x"}, "x"},
        {"a character cut short at the end", {"\xe2\x82", ""}, ""},
    });
    // The C locale has no character from 80h up.
    std::setlocale(LC_CTYPE, "C");
    // The locale is set before this call because check builds and feeds the decoders. With utf8
    // false, bytes from 80h up give nothing while ASCII passes as before.
    check(
        {
            {"80h under LANG=C", {"\x80", "\x80", "\x80", "\x80", "x"}, "x"},
            {"FFh under LANG=C", {"\xff\xffx"}, "x"},
            {"ASCII under LANG=C", {"ab"}, "ab"},
        },
        false);
}

}  // namespace
