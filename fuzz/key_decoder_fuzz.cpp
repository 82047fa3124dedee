// SPDX-License-Identifier: MIT
// The terminal key decoder on any stream of what the terminal side hands it:
// characters (any code point, C1 controls included), keys the terminal
// library already decoded, and pauses (nothing more within the escape time).
// Two properties:
//   1. ESC reaches DOS only for a lone ESC: one followed by a pause or by
//      another ESC. No sequence, cut short or whole, turns into an ESC key.
//   2. Every control string (OSC, DCS, APC, PM, SOS), introduced by ESC and
//      its letter or by the 8-bit control, and ended by ST (ESC \ or 9Ch) or
//      for OSC also BEL, is consumed whole: a string put in after a pause
//      changes nothing of what the keys around it give.
//
// Input: the string's form (kind, 7- or 8-bit, terminator, payload), where
// it goes, then the stream (see events_from). The decoder sits behind
// Decoder: to check another decoder, change that struct only.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

constexpr char32_t esc = 0x1B;

struct Event {
    enum class Kind { character, key, pause } kind;
    char32_t ch = 0;
    std::string_view key;

    static Event character(char32_t c) { return {Kind::character, c, {}}; }
    static Event named_key(std::string_view name) { return {Kind::key, 0, name}; }
    static Event pause() { return {Kind::pause, 0, {}}; }
};

// The decoder under test. Output: one entry a key, its DOS bytes, or
// "<suspend>".
struct Decoder {
    host::term::KeyDecoder decoder;

    void feed(const Event& e) {
        switch (e.kind) {
        case Event::Kind::character: decoder.on_char(e.ch); break;
        case Event::Kind::key: decoder.on_key(e.key); break;
        case Event::Kind::pause: decoder.on_quiet(); break;
        }
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const host::term::KeyAction& a : decoder.take())
            out.push_back(a.kind == host::term::KeyAction::Kind::suspend ? "<suspend>" : a.bytes);
        return out;
    }
};

std::vector<std::string> decode(const std::vector<Event>& events) {
    Decoder d;
    for (const Event& e : events) d.feed(e);
    d.feed(Event::pause());
    return d.take();
}

// Names the terminal library gives decoded keys, and some it might.
constexpr std::string_view key_names[] = {
    "KEY_UP",    "KEY_DOWN",      "KEY_LEFT",  "KEY_F(1)",   "KEY_F(12)", "KEY_F(49)",
    "KEY_ENTER", "KEY_BACKSPACE", "KEY_MOUSE", "KEY_RESIZE", "kLFT5",     "KEY_DC",
    "KEY_BTAB",  "KEY_HOME",      "KEY_NPAGE", "kUP",        "",          "KEY_UNKNOWN",
};

// FFh n: key n; FEh: a pause; FDh h l: the character h << 8 | l; any other
// byte: the character of that code point (so 80h-9Fh are the C1 controls).
std::vector<Event> events_from(std::span<const std::uint8_t> bytes) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0xFF && i + 1 < bytes.size()) {
            events.push_back(Event::named_key(key_names[bytes[++i] % std::size(key_names)]));
        } else if (b == 0xFE) {
            events.push_back(Event::pause());
        } else if (b == 0xFD && i + 2 < bytes.size()) {
            events.push_back(Event::character(char32_t{bytes[i + 1]} << 8 | bytes[i + 2]));
            i += 2;
        } else {
            events.push_back(Event::character(b));
        }
    }
    return events;
}

std::size_t lone_escapes(const std::vector<Event>& events) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != Event::Kind::character || events[i].ch != esc) continue;
        const bool last = i + 1 == events.size();
        if (last || events[i + 1].kind == Event::Kind::pause ||
            (events[i + 1].kind == Event::Kind::character && events[i + 1].ch == esc))
            ++n;
    }
    return n;
}

std::size_t escapes(const std::vector<std::string>& out) {
    std::size_t n = 0;
    for (const std::string& key : out) n += key == "\x1b" ? 1 : 0;
    return n;
}

// A control string: kind 0-4 is OSC, DCS, APC, PM, SOS.
std::vector<Event> control_string(int kind, bool eight_bit, int terminator,
                                  const std::string& payload) {
    static constexpr char letters[] = {']', 'P', '_', '^', 'X'};
    static constexpr char32_t c1[] = {0x9D, 0x90, 0x9F, 0x9E, 0x98};
    std::vector<Event> s;
    const auto put = [&s](char32_t ch) { s.push_back(Event::character(ch)); };
    if (eight_bit) {
        put(c1[kind]);
    } else {
        put(esc);
        put(static_cast<char32_t>(letters[kind]));
    }
    // Printable ASCII and Latin-1 letters (a window title); the controls,
    // which end or cancel a string, are moved into the printable range.
    for (const char c : payload) {
        const auto b = static_cast<unsigned char>(c);
        put((b >= 0x20 && b < 0x7F) || b >= 0xA0 ? char32_t{b} : char32_t{0x20u + b % 0x5Fu});
    }
    if (terminator == 0 && kind == 0) {
        put(0x07);
    } else if (terminator == 1) {
        put(0x9C);
    } else {
        put(esc);
        put('\\');
    }
    return s;
}

std::string describe(const std::vector<Event>& events) {
    std::string s;
    char text[32];
    for (const Event& e : events) {
        if (e.kind == Event::Kind::pause) {
            s += " <pause>";
        } else if (e.kind == Event::Kind::key) {
            s += " <" + std::string(e.key) + ">";
        } else {
            std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(e.ch));
            s += text;
        }
    }
    return s;
}

std::string describe(const std::vector<std::string>& out) {
    std::string s;
    char text[8];
    for (const std::string& key : out) {
        s += " [";
        for (const char c : key) {
            std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
            s += text;
        }
        s += "]";
    }
    return s;
}

[[noreturn]] void fail(const char* what, const std::vector<Event>& in,
                       const std::vector<std::string>& out) {
    std::fprintf(stderr, "key decoder: %s\n  in: %s\n  out:%s\n", what, describe(in).c_str(),
                 describe(out).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange(0, 4);
    const bool eight_bit = in.ConsumeBool();
    const int terminator = in.ConsumeIntegralInRange(0, 2);
    const std::string payload = in.ConsumeRandomLengthString(48);
    const auto split = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::vector<Event> events = events_from(rest);

    const std::vector<std::string> plain = decode(events);
    if (escapes(plain) > lone_escapes(events))
        fail("an ESC that was not a lone ESC", events, plain);

    // The same keys with a string between them, after a pause.
    const auto at = static_cast<std::ptrdiff_t>(split % (events.size() + 1));
    std::vector<Event> around(events.begin(), events.begin() + at);
    around.push_back(Event::pause());
    std::vector<Event> with_string = around;
    const std::vector<Event> s = control_string(kind, eight_bit, terminator, payload);
    with_string.insert(with_string.end(), s.begin(), s.end());
    around.insert(around.end(), events.begin() + at, events.end());
    with_string.insert(with_string.end(), events.begin() + at, events.end());

    const std::vector<std::string> want = decode(around);
    const std::vector<std::string> got = decode(with_string);
    if (got != want) {
        std::fprintf(stderr, "without the string:%s\n", describe(want).c_str());
        fail("a control string was not consumed whole", with_string, got);
    }
    if (escapes(got) > lone_escapes(with_string))
        fail("an ESC that was not a lone ESC", with_string, got);
    return 0;
}
