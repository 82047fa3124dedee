// SPDX-License-Identifier: MIT
// An SNMP printer's answers to status byte and state words, on any variable
// bindings: the hrDeviceTable rows the printer's index is found in (names in
// and out of the column, values of every type) and the answers to the GET of
// its three values (right and wrong rows, right and wrong types, octet
// strings of any length). Checked: only bits a printer reports are set, the
// time-out bit exactly when nothing answered, each fault bit exactly with
// the words that cause it, busy exactly for printing, warm-up and testing,
// no word twice, and the same answers always give the same result.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/printers/printers.h"
#include "host/printers/snmp_status.h"

namespace {

namespace pr = host::printers;

constexpr std::uint8_t reportable =
    pr::st_timeout | pr::st_io_error | pr::st_selected | pr::st_paper_out | pr::st_not_busy;

[[noreturn]] void fail(const char* what, const pr::SnmpStatus& s) {
    std::fprintf(stderr, "snmp status: %s; byte %02X, words:", what, s.status);
    for (const pr::StateWord& w : s.words) std::fprintf(stderr, " [%s]", w.keyword.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

pr::Oid any_oid(FuzzedDataProvider& in) {
    pr::Oid oid(in.ConsumeIntegralInRange<std::size_t>(0, 14));
    for (auto& arc : oid) arc = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    return oid;
}

// A name in one of columns, at index or near it, or anything.
pr::Oid any_name(FuzzedDataProvider& in, const std::vector<const pr::Oid*>& columns,
                 std::uint32_t index) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return any_oid(in);
    case 1:
        return pr::column_row(
            *columns[in.ConsumeIntegralInRange<std::size_t>(0, columns.size() - 1)],
            in.ConsumeIntegral<std::uint32_t>());
    default:
        return pr::column_row(
            *columns[in.ConsumeIntegralInRange<std::size_t>(0, columns.size() - 1)], index);
    }
}

pr::SnmpValue any_value(FuzzedDataProvider& in) {
    pr::SnmpValue v;
    v.type = static_cast<pr::SnmpValue::Type>(
        in.ConsumeIntegralInRange(0, static_cast<int>(pr::SnmpValue::Type::other)));
    switch (v.type) {
    case pr::SnmpValue::Type::integer:
        v.integer = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(0, 6)
                                     : in.ConsumeIntegral<std::int64_t>();
        break;
    case pr::SnmpValue::Type::octets: v.octets = in.ConsumeRandomLengthString(40); break;
    case pr::SnmpValue::Type::object_id:
        v.object_id = in.ConsumeBool() ? pr::hr::device_printer : any_oid(in);
        break;
    default: break;
    }
    return v;
}

bool has(const pr::SnmpStatus& s, std::string_view keyword) {
    return std::any_of(s.words.begin(), s.words.end(),
                       [&](const pr::StateWord& w) { return w.keyword == keyword; });
}

void check(const std::optional<pr::SnmpPrinterValues>& values) {
    const pr::SnmpStatus s = pr::snmp_printer_status(values);
    if ((s.status & ~reportable) != 0) fail("a bit no printer reports is set", s);
    if (pr::snmp_printer_status(values) != s) fail("two answers for one state", s);
    if (!values) {
        if (s.status != pr::st_timeout || !s.words.empty()) fail("no answer is not a time-out", s);
        return;
    }
    if (s.status & pr::st_timeout) fail("an answer gave the time-out bit", s);
    for (std::size_t i = 0; i < s.words.size(); ++i)
        for (std::size_t j = i + 1; j < s.words.size(); ++j)
            if (s.words[i].keyword == s.words[j].keyword) fail("a word came twice", s);
    if (((s.status & pr::st_paper_out) != 0) != has(s, "media-empty"))
        fail("out of paper without media-empty, or the other way", s);
    if (((s.status & pr::st_selected) == 0) != has(s, "offline"))
        fail("not selected without offline, or the other way", s);
    const bool io_word = std::any_of(s.words.begin(), s.words.end(), [](const pr::StateWord& w) {
        return w.severity == pr::Severity::error && w.keyword != "media-empty";
    });
    if (((s.status & pr::st_io_error) != 0) != io_word)
        fail("an I/O error without an error word, or the other way", s);
    const bool busy =
        values->printer_status == 4 || values->printer_status == 5 || values->device_status == 4;
    if (((s.status & pr::st_not_busy) == 0) != busy) fail("busy does not follow the statuses", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool answered = in.ConsumeBool();

    std::vector<pr::VarBind> rows(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    const std::uint32_t near = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    for (auto& row : rows) {
        row.name = any_name(in, {&pr::hr::device_type, &pr::hr::device_status}, near);
        row.value = any_value(in);
    }
    const auto found = pr::first_printer_index(rows);
    if (found) {
        // The first row of the column naming a printer, and no earlier one.
        bool seen = false;
        for (const auto& row : rows) {
            const bool printer = row.name.size() == pr::hr::device_type.size() + 1 &&
                                 std::equal(pr::hr::device_type.begin(), pr::hr::device_type.end(),
                                            row.name.begin()) &&
                                 row.value.type == pr::SnmpValue::Type::object_id &&
                                 row.value.object_id == pr::hr::device_printer;
            if (printer) {
                if (row.name.back() != *found) std::abort();
                seen = true;
                break;
            }
        }
        if (!seen) std::abort();
    }
    const std::uint32_t index = found ? *found : near;

    std::vector<pr::VarBind> answers(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& a : answers) {
        a.name = any_name(
            in, {&pr::hr::printer_status, &pr::hr::detected_errors, &pr::hr::device_status}, index);
        a.value = any_value(in);
    }
    const pr::SnmpPrinterValues values = pr::printer_values(index, answers);
    check(answered ? std::optional(values) : std::nullopt);
    return 0;
}
