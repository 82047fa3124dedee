// SPDX-License-Identifier: MIT
// The supply and state word readers on any input: printer-supply values with
// their descriptions, any marker-* combination (lists of any length, any
// integers), the sim: folder's supplies, reasons and count files, and the
// --status field name. The first byte picks the reader. Checked for every
// supply: a level within 0-100 or none, a state that fits its class and
// level, a kind and a colour that are keywords, a name of valid UTF-8
// without control characters, a field name of safe characters; for every
// state word: a keyword, not "none", each once; for a count: exactly the
// digits it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/utf8.h"
#include "host/printers/supplies.h"

namespace {

namespace pr = host::printers;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "supplies: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

bool is_word(std::string_view s, std::string_view also) {
    if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || also.find(c) != also.npos))
            return false;
    return true;
}

void check(const pr::Supplies& supplies) {
    if (supplies.size() > pr::max_supplies) fail("too many supplies", "");
    for (const pr::Supply& s : supplies) {
        if (s.level_percent && (*s.level_percent < 0 || *s.level_percent > 100))
            fail("level out of range", s.name);
        if ((s.low_mark_percent && (*s.low_mark_percent < 0 || *s.low_mark_percent > 100)) ||
            (s.high_mark_percent && (*s.high_mark_percent < 1 || *s.high_mark_percent > 100)))
            fail("mark out of range", s.name);
        using St = pr::SupplyState;
        const bool receptacle = s.supply_class == pr::SupplyClass::receptacle;
        if (!s.level_percent && s.state != St::unknown && s.state != St::ok)
            fail("a state without a level", s.name);
        if (s.level_percent && s.state == St::unknown) fail("unknown at a level", s.name);
        if (receptacle && (s.state == St::low || s.state == St::empty))
            fail("a receptacle low or empty", s.name);
        if (!receptacle && s.state == St::full) fail("a consumed supply full", s.name);
        if (!receptacle && s.level_percent && (*s.level_percent == 0) != (s.state == St::empty))
            fail("empty is not level 0", s.name);
        if (!is_word(s.kind, "-")) fail("kind not a keyword", s.kind);
        if (!is_word(s.color, "-")) fail("colour not a keyword", s.color);
        if (s.name.empty() || s.name.size() > 127) fail("name empty or long", s.name);
        for (std::size_t i = 0; i < s.name.size();) {
            char32_t cp = 0;
            const std::size_t n = host::utf8_sequence_length(s.name, i, &cp);
            if (n == 0) fail("name not UTF-8", s.name);
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) fail("control in name", s.name);
            i += n;
        }
        const std::string field = pr::supply_field_name(s.name);
        if (!field.starts_with("supply.") || !is_word(field, "._-"))
            fail("unsafe field name", field);
    }
}

void check(const pr::StateWords& words) {
    if (words.size() > pr::max_state_words) fail("too many words", "");
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!is_word(words[i].keyword, "._-") || words[i].keyword == "none")
            fail("word not a keyword", words[i].keyword);
        for (std::size_t j = 0; j < i; ++j)
            if (words[j].keyword == words[i].keyword) fail("word twice", words[i].keyword);
    }
}

std::vector<std::string> strings(FuzzedDataProvider& in) {
    std::vector<std::string> out(in.ConsumeIntegralInRange<std::size_t>(0, 80));
    for (auto& s : out) s = in.ConsumeRandomLengthString(200);
    return out;
}

std::vector<int> integers(FuzzedDataProvider& in) {
    std::vector<int> out(in.ConsumeIntegralInRange<std::size_t>(0, 80));
    // Mostly where the rules change, sometimes anything.
    for (int& v : out)
        v = in.ConsumeBool() ? in.ConsumeIntegralInRange(-4, 101) : in.ConsumeIntegral<int>();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        const int low = in.ConsumeBool() ? pr::default_low_percent : in.ConsumeIntegral<int>();
        const auto octets = strings(in);
        const auto descriptions = strings(in);
        check(pr::supplies_from_printer_supply(octets, descriptions, low));
        break;
    }
    case 1: {
        pr::MarkerAttributes m;
        m.names = strings(in);
        m.levels = integers(in);
        m.low_levels = integers(in);
        m.high_levels = integers(in);
        m.types = strings(in);
        m.colors = strings(in);
        check(pr::supplies_from_markers(m));
        break;
    }
    case 2: check(pr::sim_supplies_from_text(in.ConsumeRemainingBytesAsString())); break;
    case 3: check(pr::sim_reasons_from_text(in.ConsumeRemainingBytesAsString())); break;
    case 4: {
        const std::string text = in.ConsumeRemainingBytesAsString();
        if (const auto count = pr::sim_count_from_text(text)) {
            // The digits between the blanks, without leading zeros.
            const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
            std::string_view digits(text);
            digits = digits.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
            while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
            if (std::to_string(*count) != digits) fail("count not its digits", text);
        }
        break;
    }
    }
    return 0;
}
