// SPDX-License-Identifier: MIT
// The IPP printer state to BIOS status table, and queue names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/printers/ipp.h"
#include "host/printers/printers.h"

namespace {

using host::printers::IppPrinterState;

TEST(IppStatus, StateReasonsAndAcceptingMapToTheStatusByte) {
    constexpr int idle = 3, processing = 4, stopped = 5;
    struct Case {
        const char* what;
        IppPrinterState state;
        std::uint8_t bios;
    };
    const Case cases[] = {
        {"idle", {idle, {"none"}, true}, 0x90},
        {"idle, no reasons at all", {idle, {}, true}, 0x90},
        {"processing", {processing, {"none"}, true}, 0x10},
        {"stopped", {stopped, {"none"}, true}, 0x80},
        {"not accepting jobs", {idle, {"none"}, false}, 0x80},
        {"media-empty", {idle, {"media-empty"}, true}, 0xB0},
        {"media-empty-report", {idle, {"media-empty-report"}, true}, 0xB0},
        {"media-needed-error", {stopped, {"media-needed-error"}, true}, 0xA0},
        {"paused", {idle, {"paused"}, true}, 0x80},
        {"paused-report", {idle, {"paused-report"}, true}, 0x80},
        {"moving-to-paused", {processing, {"moving-to-paused"}, true}, 0x00},
        {"offline-report", {idle, {"offline-report"}, true}, 0x80},
        {"shutdown", {stopped, {"shutdown"}, true}, 0x80},
        {"media-jam-error", {stopped, {"media-jam-error"}, true}, 0x88},
        {"door-open-report", {idle, {"door-open-report"}, true}, 0x98},
        {"cover-open", {idle, {"cover-open"}, true}, 0x98},
        {"toner-empty-error", {idle, {"toner-empty-error"}, true}, 0x98},
        {"an unlisted -error", {idle, {"fuser-over-temp-error"}, true}, 0x98},
        {"an unlisted -warning", {idle, {"fuser-over-temp-warning"}, true}, 0x90},
        {"media-low-report is no fault", {idle, {"media-low-report"}, true}, 0x90},
        {"timed-out", {idle, {"timed-out-error"}, true}, 0x91},
        {"several at once",
         {stopped, {"media-empty-error", "door-open-error", "paused"}, false},
         0xA8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::printers::ipp_bios_status(c.state), c.bios) << c.what;
}

TEST(CupsQueue, NamesFollowTheServersRules) {
    for (const char* good : {"Office", "HP_LaserJet-2", "Büro", "a.b"})
        EXPECT_TRUE(host::printers::valid_cups_queue_name(good)) << good;
    for (const char* bad :
         {"", "My Printer", "a/b", "a\\b", "a#b", "a?b", "a'b", "a\"b", "tab\there"})
        EXPECT_FALSE(host::printers::valid_cups_queue_name(bad)) << bad;
    EXPECT_TRUE(host::printers::valid_cups_queue_name(std::string(127, 'q')));
    EXPECT_FALSE(host::printers::valid_cups_queue_name(std::string(128, 'q')));
}

// The program loads libcups only for a network printer or CUPS queue; when
// that fails, the SPEC's error says what is missing and where it comes from.
TEST(CupsLibrary, ALibraryThatCannotServeSaysWhy) {
    struct Case {
        const char* soname;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"libvardelux-no-such-library.so.2",
         {"the CUPS library libvardelux-no-such-library.so.2", "Debian package libcups2",
          "cannot open shared object file"}},
        {"libc.so.6", {"libc.so.6 has no cupsDoRequest", "not the CUPS library"}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::printers::load_cups_library(c.soname, error), nullptr) << c.soname;
        for (const std::string& part : c.parts)
            EXPECT_NE(error.find(part), std::string::npos) << c.soname << ": " << error;
    }
}

}  // namespace
