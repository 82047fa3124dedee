// SPDX-License-Identifier: MIT
// The Printer MIB mapping on tables of any shape and size: rows of the
// columns it reads, for the printer's device and others, at the right index
// depth and not, with values of every type (levels, capacities and codes
// near the special values and anywhere), descriptions of any bytes in any
// character set. Checked: levels within 0-100 or none, names, message and
// model in valid UTF-8, words that are keywords, each once, at most the caps,
// pages never from a unit that is not pages, and the same rows always give
// the same report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/utf8.h"
#include "host/printers/printer_mib.h"
#include "host/printers/supplies.h"

namespace {

namespace pr = host::printers;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "printer mib: %s [%.*s]\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = host::utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool keyword(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

const pr::Oid* const columns[] = {
    &pr::prt::current_localization, &pr::prt::character_set,      &pr::prt::counter_unit,
    &pr::prt::life_count,           &pr::prt::supply_colorant,    &pr::prt::supply_class,
    &pr::prt::supply_type,          &pr::prt::supply_description, &pr::prt::supply_unit,
    &pr::prt::supply_max_capacity,  &pr::prt::supply_level,       &pr::prt::colorant_value,
    &pr::prt::alert_severity,       &pr::prt::alert_code,         &pr::prt::alert_description,
    &pr::hr::device_descr,
};

pr::SnmpValue any_value(FuzzedDataProvider& in) {
    pr::SnmpValue v;
    v.type = static_cast<pr::SnmpValue::Type>(
        in.ConsumeIntegralInRange(0, static_cast<int>(pr::SnmpValue::Type::other)));
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: v.integer = in.ConsumeIntegralInRange<std::int64_t>(-4, 20); break;
    case 1: v.integer = in.ConsumeIntegralInRange<std::int64_t>(0, 2300); break;
    default: v.integer = in.ConsumeIntegral<std::int64_t>(); break;
    }
    if (v.type == pr::SnmpValue::Type::octets) v.octets = in.ConsumeRandomLengthString(300);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint32_t device = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    std::vector<pr::VarBind> rows(in.ConsumeIntegralInRange<std::size_t>(0, 600));
    for (pr::VarBind& row : rows) {
        row.name = *columns[in.ConsumeIntegralInRange<std::size_t>(0, std::size(columns) - 1)];
        // Mostly COLUMN.DEVICE.INDEX, at times shorter, longer or another
        // device's.
        const std::size_t extra = in.ConsumeIntegralInRange<std::size_t>(0, 3);
        for (std::size_t k = 0; k < extra; ++k)
            row.name.push_back(
                k == 0 && in.ConsumeBool()
                    ? device
                    : in.ConsumeIntegralInRange<std::uint32_t>(0, in.ConsumeBool() ? 8 : ~0u));
        row.value = any_value(in);
    }

    const pr::PrinterMibReport r = pr::printer_mib_report(device, rows);
    if (pr::printer_mib_report(device, rows) != r) fail("two reports for one set of rows");
    if (r.supplies.size() > pr::max_supplies) fail("too many supplies");
    for (const pr::Supply& s : r.supplies) {
        if (s.level_percent && (*s.level_percent < 0 || *s.level_percent > 100))
            fail("a level outside 0-100", s.name);
        if (s.name.empty() || !valid_utf8(s.name)) fail("a name that is not UTF-8", s.name);
        if (!keyword(s.kind) || !keyword(s.color)) fail("a kind or colour not a keyword", s.kind);
        if (s.level_percent && s.state != pr::supply_state_at(s.supply_class, s.level_percent))
            fail("a state that does not follow the level", s.name);
    }
    if (r.words.size() > pr::max_state_words) fail("too many words");
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        if (!keyword(r.words[i].keyword)) fail("a word that is not a keyword", r.words[i].keyword);
        for (std::size_t j = i + 1; j < r.words.size(); ++j)
            if (r.words[i].keyword == r.words[j].keyword) fail("a word twice", r.words[i].keyword);
    }
    if (!valid_utf8(r.message) || r.message.size() > pr::max_alert_message)
        fail("a message not UTF-8 or too long", r.message);
    if (!valid_utf8(r.model)) fail("a model that is not UTF-8", r.model);
    if (r.pages) {
        // Some marker row of the device names impressions (7) or sheets (8).
        const bool page_unit = std::any_of(rows.begin(), rows.end(), [&](const pr::VarBind& vb) {
            const pr::Oid& unit = pr::prt::counter_unit;
            return vb.name.size() == unit.size() + 2 &&
                   std::equal(unit.begin(), unit.end(), vb.name.begin()) &&
                   vb.name[unit.size()] == device &&
                   (vb.value.type == pr::SnmpValue::Type::integer ||
                    vb.value.type == pr::SnmpValue::Type::counter) &&
                   (vb.value.integer == 7 || vb.value.integer == 8);
        });
        if (!page_unit) fail("pages without a page unit");
    }

    // Every character set, on the same bytes.
    const std::string bytes = in.ConsumeRandomLengthString(200);
    for (const std::int64_t set : {3, 4, 106, 1000, 1013, 1014, 1015, 2252, 0})
        if (!valid_utf8(pr::utf8_from_charset(bytes, set))) fail("a character set gave bad UTF-8");
    return 0;
}
