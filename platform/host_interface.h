// SPDX-License-Identifier: MIT
// host_interface.h - what the world the emulated PC runs in gives it: Host
// (the clock, waiting, the speaker) and PrinterPort (one printer behind
// LPTn), and the calendar that turns the host's clock into DOS date and time.
//
// The Linux side (host/) or a test provides them; the machine itself reaches
// no operating system, thread or terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pc {

inline constexpr std::int64_t us_per_day = 86'400'000'000;

// Local date and time as DOS reports them.
struct DateTime {
    std::uint16_t year = 1980;
    std::uint8_t month = 1, day = 1, weekday = 2;  // weekday 0 = Sunday
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Machine;

// Why the machine waits, and until when.
struct WaitRequest {
    // Local time (as local_us() counts it) at which the wait ends at the latest.
    std::int64_t deadline_us = 0;
    // End as soon as a key has been put into the machine's keyboard buffer.
    bool wake_on_key = false;
    // End as soon as a configured printer's status may have changed.
    bool wake_on_printer_change = false;
    // The deadline is the next change of the DOS clock's seconds. The host
    // follows the wall clock to it (a step of the clock, a suspend, a new
    // time zone end the wait at once) rather than sleeping the span it is
    // away now.
    bool until_next_second = false;
};

// What the emulated PC needs from the world it runs in. The PC itself never
// sleeps: whenever the program polls something that has not changed, the
// machine asks the host to wait, and the host decides how (the terminal host
// blocks on the terminal, a timer and the printers' notifications and
// flushes the display, the test host moves its virtual clock on).
class Host {
public:
    virtual ~Host() = default;
    // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
    // (the time zone's offset already added). Drives the BIOS tick count, the
    // timer chip and DOS date and time.
    virtual std::int64_t local_us() = 0;
    // Wait until local_us() reaches request.deadline_us, or earlier for the
    // reasons the request names; a resize, a continue after a stop or a
    // signal end any wait, too. May return early for any reason; callers poll
    // again. The host puts keys it reads into machine.keyboard() and shows
    // the display while it waits.
    virtual void wait(Machine& machine, const WaitRequest& request) = 0;
    // The speaker started (hz > 0) or stopped (hz == 0).
    virtual void speaker_changed(double hz) { (void)hz; }
};

// A line a printer port was handed and did not deliver.
struct LostLine {
    std::string why;             // one phrase, no full stop
    bool maybe_printed = false;  // it went out and no answer came back
};

// One printer behind an LPT port, seen the way the BIOS and DOS see it.
// status() must answer at once: a backend that talks to a slow device polls
// it in the background and returns the latest answer here.
class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // The BIOS status byte: bit 0 time-out, 3 I/O error, 4 selected,
    // 5 out of paper, 6 acknowledge, 7 not busy.
    virtual std::uint8_t status() = 0;
    // Hand over one closed print stream (everything written between the open
    // and the close of the DOS device). Returns false when the data could not
    // even be accepted; a backend that sends in the background returns true
    // and reports a later failure through its status and its log.
    [[nodiscard]] virtual bool print(std::span<const std::uint8_t> bytes) = 0;
    // What stands behind the port, for messages ("sim:/tmp/p", "/dev/usb/lp0").
    virtual std::string describe() const = 0;

    // Why the latest status shows a fault the printer did not report itself
    // ("connection refused"); "" when there is none.
    virtual std::string fault() const { return {}; }
    // Waits until the port has its first answer from the printer, at most
    // timeout_ms. True when it has one; ports that answer at once return true
    // straight away.
    virtual bool wait_for_first_answer(std::int64_t timeout_ms) {
        (void)timeout_ms;
        return true;
    }
    // Lines accepted by print() that are still on their way to the printer.
    virtual std::size_t lines_waiting() const { return 0; }
    // Waits until no accepted line is on its way any longer: each is given at
    // most the port's own time-out before it counts as not printed. Ports
    // that print while print() runs return at once.
    virtual void finish() {}
    // The lines handed to print() that did not reach the printer, or may not
    // have, oldest first.
    virtual std::vector<LostLine> lines_not_printed() const { return {}; }
    // From now on calls on_change (from any thread, at times needlessly)
    // whenever status() may answer differently than before; replaces an
    // earlier callback, and an empty function ends the calls. False when the
    // port cannot tell: then whoever waits for a change must poll it.
    virtual bool notify_changes(std::function<void()> on_change) {
        (void)on_change;
        return false;
    }
};

// Local time as microseconds since 1970-01-01 00:00 local time, and back.
std::int64_t local_us_from(const DateTime& t);
DateTime datetime_from_local_us(std::int64_t us);

}  // namespace pc
