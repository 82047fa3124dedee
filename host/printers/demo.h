// SPDX-License-Identifier: MIT
// demo.h - the three demo printers of --demo: fixed idle states, a busy
// moment and an acknowledge after each line, printing into a private folder.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "host/printers/backend.h"
#include "host/printers/file.h"
#include "host/printers/folder_watch.h"

namespace host::printers {

// A demo printer: a fixed idle status, and after each line it prints it reads
// busy for a moment, then shows an acknowledge pulse, then its idle status
// again, as a real printer does. The port takes every line; a printer off
// line (not selected) or out of paper does not print it. Printed lines go to
// a file in the private demo folder. Each step is published when it comes:
// the line's at once, the later ones by a timer of the printer's own.
class DemoPrinter final : public Backend {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto busy_time = std::chrono::milliseconds(500);
    static constexpr auto ack_time = std::chrono::milliseconds(150);
    static constexpr std::uint8_t busy_status = st_selected;                        // 10h
    static constexpr std::uint8_t ack_status = st_not_busy | st_ack | st_selected;  // D0h

    // now: a clock of a test's own; the steps then come only with step().
    DemoPrinter(std::shared_ptr<FileDescriptor> dir, std::string dir_path, std::string file_name,
                std::uint8_t idle_status, std::function<Clock::time_point()> now = {});
    ~DemoPrinter() override;
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string describe() const override { return "demo:" + dir_path_ + "/" + file_name_; }
    // Publishes the status for the clock's time.
    void step();
    // Publishes what details puts in the Report beyond the byte (its
    // supplies, words and counts); the steps keep it.
    void show_details(const std::function<void(Report&)>& details) { reports_.update(details); }

private:
    std::shared_ptr<FileDescriptor> dir_;
    std::string dir_path_, file_name_;
    std::uint8_t idle_status_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::optional<Clock::time_point> took_line_at_;
    std::unique_ptr<ChangeTimer> steps_;  // last: it stops before the rest goes
};

// The demo's idle states: LPT1 ready, LPT2 off line (busy, error, not
// selected, as an off-line parallel printer drives its lines), LPT3 out of
// paper (which also takes it off line).
inline constexpr std::uint8_t demo_idle_status[3] = {st_ready, st_io_error,
                                                     st_io_error | st_paper_out};

// What the demo printers say beyond the byte: LPT1 a black toner at 62 %
// and a page count, LPT2 its off-line word and jobs waiting, LPT3 a toner
// at 3 % with toner-low-warning beside its empty paper tray.
void demo_details(std::size_t index, Report& report);

// The folder the demo prints into: $XDG_RUNTIME_DIR/vardelux-demo when that
// names a folder, else /tmp/vardelux-demo-UID. Created 0700 if missing; refused if it
// is a symbolic link, not ours, or open to others.
std::string demo_folder_path();
// Opens (creating) the demo folder; null with a sentence in error.
std::shared_ptr<FileDescriptor> open_private_folder(const std::string& path, std::string& error);
// The three demo printers, printing to lpt1.txt .. lpt3.txt in the folder.
bool make_demo_printers(std::array<std::shared_ptr<PrinterPort>, 3>& printers, std::string& error);

}  // namespace host::printers
