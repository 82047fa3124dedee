// SPDX-License-Identifier: MIT
// The terminal input decoder on any bytes, read in any pieces, with pauses
// (the escape time passing with nothing more) anywhere, under UTF-8 and
// under the C locale, with the key strings of a few terminal descriptions.
// Checked:
//   1. The ESC key comes only for a lone ESC: one followed by a pause, by
//      the end or by another ESC. No sequence, cut short or whole, and no
//      string turns into an ESC key.
//   2. How the bytes are split into reads changes no key.
//   3. Every control string (OSC, DCS, APC, PM, SOS), introduced by ESC and
//      its letter or by the 8-bit control, and ended by BEL or ST (ESC \ or
//      the 8-bit ST), is consumed whole: a string put in after a pause
//      changes nothing of what the keys around it give.
//
// Input: the mode byte, the string's form from the end (kind, 7- or 8-bit,
// terminator, payload, where it goes), the rest the stream, in which FFh
// stands for a pause and FFh FFh for the byte FFh.
#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/terminal/decoder.h"
#include "terminfo.h"

namespace {

using host::term::InputDecoder;
using host::term::KeyEvent;
using Keys = std::vector<std::pair<std::string, std::string>>;

constexpr char esc = 0x1B;

// The key strings of descriptions that differ in them: none at all,
// xterm's, the Linux console's (ESC [ [ A for F1) and screen's.
const std::vector<Keys>& key_tables() {
    static const std::vector<Keys> tables = [] {
        std::vector<Keys> t{{}};
        for (const char* term : {"xterm-256color", "linux", "screen"})
            t.push_back(fuzz::load_description(term).keys);
        return t;
    }();
    return tables;
}

// One element of the stream: bytes that come in one read, or a pause.
struct Piece {
    bool pause = false;
    std::string bytes;
};
using Stream = std::vector<Piece>;

// Feeds the stream, each piece in one read or (bytewise) one byte a read,
// and lets the escape time pass at the end.
std::vector<KeyEvent> decode(const InputDecoder& fresh, const Stream& stream, bool bytewise) {
    InputDecoder d = fresh;
    std::vector<KeyEvent> out;
    for (const Piece& p : stream) {
        if (p.pause) {
            d.expire(out);
        } else if (bytewise) {
            for (const char c : p.bytes) d.feed(std::string_view(&c, 1), out);
        } else {
            d.feed(p.bytes, out);
        }
    }
    d.expire(out);
    return out;
}

// The stream as a sequence of bytes and pauses: -1 a pause.
std::vector<int> flat(const Stream& stream) {
    std::vector<int> v;
    for (const Piece& p : stream) {
        if (p.pause) v.push_back(-1);
        for (const char c : p.bytes) v.push_back(static_cast<unsigned char>(c));
    }
    return v;
}

std::size_t lone_escapes(const Stream& stream) {
    const std::vector<int> v = flat(stream);
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == esc && (i + 1 == v.size() || v[i + 1] == -1 || v[i + 1] == esc)) ++n;
    return n;
}

std::size_t escape_keys(const std::vector<KeyEvent>& out) {
    std::size_t n = 0;
    for (const KeyEvent& e : out)
        n += e.kind == KeyEvent::Kind::key && e.key == host::term::KeyPress{0x1B, 0} ? 1 : 0;
    return n;
}

// A control string: kind 0-4 is OSC, DCS, APC, PM, SOS; terminator 0 BEL,
// 1 ESC \, 2 the 8-bit ST. The 8-bit controls in the locale's encoding:
// UTF-8 as U+0080-U+009F, else the byte itself.
std::string control_string(int kind, bool eight_bit, int terminator, bool utf8,
                           const std::string& payload) {
    static constexpr char letters[] = {']', 'P', '_', '^', 'X'};
    static constexpr unsigned char c1[] = {0x9D, 0x90, 0x9F, 0x9E, 0x98};
    const auto control = [utf8](unsigned char c) {
        return utf8 ? std::string{'\xc2', static_cast<char>(c)}
                    : std::string(1, static_cast<char>(c));
    };
    std::string s = eight_bit ? control(c1[kind]) : std::string{esc, letters[kind]};
    // Any bytes but those that end or cancel a string: BEL, CAN, SUB, ESC,
    // and the 8-bit ST (a 9Ch after C2h under UTF-8, else any 9Ch). Under
    // UTF-8 a 9Ch continues other characters (U+2713 is E2 9C 93).
    for (const char c : payload) {
        const auto b = static_cast<unsigned char>(c);
        const bool ends = b == 0x07 || b == 0x18 || b == 0x1A || b == esc ||
                          (b == 0x9C && (!utf8 || (!s.empty() && s.back() == '\xc2')));
        s.push_back(ends ? 'x' : c);
    }
    if (terminator == 0)
        s += '\x07';
    else if (terminator == 1)
        s += "\x1b\\";
    else
        s += control(0x9C);
    return s;
}

std::string describe(const Stream& stream) {
    std::string s;
    char text[8];
    for (const int b : flat(stream)) {
        if (b < 0) {
            s += " <pause>";
        } else {
            std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(b));
            s += text;
        }
    }
    return s;
}

std::string describe(const std::vector<KeyEvent>& out) {
    std::string s;
    char text[16];
    for (const KeyEvent& e : out) {
        if (e.kind == KeyEvent::Kind::suspend) {
            s += " [suspend]";
        } else {
            std::snprintf(text, sizeof text, " [%02X %02X]", e.key.ascii, e.key.scan);
            s += text;
        }
    }
    return s;
}

[[noreturn]] void fail(const char* what, bool utf8, const Stream& in,
                       const std::vector<KeyEvent>& out) {
    std::fprintf(stderr, "key decoder (%s): %s\n  in: %s\n  out:%s\n", utf8 ? "UTF-8" : "C", what,
                 describe(in).c_str(), describe(out).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    // A decoder of each kind made once (taking in the key strings is the
    // slow part), copied for each run. Under any locale but UTF-8 the
    // decoder reads bytes beyond ASCII through the C library: the C locale
    // here, which has no character from 80h.
    static const std::vector<InputDecoder> decoders = [] {
        std::setlocale(LC_CTYPE, "C");
        std::vector<InputDecoder> d;
        for (const Keys& keys : key_tables())
            for (const bool utf8 : {false, true}) d.emplace_back(keys, utf8);
        return d;
    }();
    const bool utf8 = (data[0] & 1) != 0;
    const InputDecoder& fresh = decoders[(data[0] >> 1) % key_tables().size() * 2 + (utf8 ? 1 : 0)];

    const int kind = in.ConsumeIntegralInRange(0, 4);
    const bool eight_bit = in.ConsumeBool();
    const int terminator = in.ConsumeIntegralInRange(0, 2);
    const std::string payload = in.ConsumeRandomLengthString(48);
    const auto where = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();

    // Reads end at pauses and wherever a byte below 20h, the likeliest to
    // matter, happens to stand.
    Stream stream;
    const auto put = [&stream](char c) {
        if (stream.empty() || stream.back().pause) stream.push_back({});
        stream.back().bytes.push_back(c);
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == 0xFF && i + 1 < rest.size() && rest[i + 1] == 0xFF) {
            put('\xff');
            ++i;
        } else if (rest[i] == 0xFF) {
            stream.push_back({true, {}});
        } else {
            if (rest[i] < 0x20 && !stream.empty() && !stream.back().pause) stream.push_back({});
            put(static_cast<char>(rest[i]));
        }
    }

    const std::vector<KeyEvent> whole = decode(fresh, stream, false);
    if (escape_keys(whole) > lone_escapes(stream))
        fail("an ESC key that was no lone ESC", utf8, stream, whole);
    if (const std::vector<KeyEvent> bytewise = decode(fresh, stream, true); bytewise != whole)
        fail(("other keys when read a byte at a time:" + describe(bytewise)).c_str(), utf8, stream,
             whole);

    // The same stream with a string after a pause at a piece's start.
    const std::size_t at = where % (stream.size() + 1);
    Stream around(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
    around.push_back({true, {}});
    // Only where no string of the stream's own is still open: a probe key
    // after the pause gets through.
    {
        Stream probe = around;
        probe.push_back({false, "a"});
        const std::vector<KeyEvent> out = decode(fresh, probe, false);
        if (out.size() != decode(fresh, around, false).size() + 1 ||
            out.back().key != host::term::KeyPress{'a', 0})
            return 0;
    }
    Stream with_string = around;
    with_string.push_back({false, control_string(kind, eight_bit, terminator, utf8, payload)});
    around.insert(around.end(), stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    with_string.insert(with_string.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.end());

    const std::vector<KeyEvent> want = decode(fresh, around, false);
    const std::vector<KeyEvent> got = decode(fresh, with_string, false);
    if (got != want) {
        std::fprintf(stderr, "without the string:%s\n", describe(want).c_str());
        fail("a control string was not consumed whole", utf8, with_string, got);
    }
    if (escape_keys(got) > lone_escapes(with_string))
        fail("an ESC key that was no lone ESC", utf8, with_string, got);
    return 0;
}
