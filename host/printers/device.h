// SPDX-License-Identifier: MIT
// device.h - printers behind Linux device nodes (/dev/lpN, /dev/usb/lpN)
// over a small device layer that tests stand in for, and their search.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/printers/worker.h"

namespace host::printers {

// The calls the device printers make, so that tests can stand in for the
// kernel. Every call returns -errno on failure.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    struct Node {
        int error = 0;         // errno of stat(), 0 if it exists
        bool is_char = false;  // a character device
        unsigned major = 0;    // its major and minor numbers
        unsigned minor = 0;
        std::string group;  // name of its group ("lp"), "" if unknown
    };
    virtual Node inspect(const std::string& path) = 0;
    // Opens write-only, non-blocking and close-on-exec: the fd or -errno.
    virtual int open(const std::string& path) = 0;
    // ioctl LPGETSTATUS: the status byte the driver gives (>= 0) or -errno.
    virtual int get_status(int fd) = 0;
    // ioctl LPABORT on: 0 or -errno.
    virtual int set_abort(int fd) = 0;
    // write(): bytes taken or -errno.
    virtual long write(int fd, std::span<const std::uint8_t> bytes) = 0;
    // poll() for POLLOUT: 1 writable, 0 timed out, -errno (POLLERR, POLLHUP
    // and POLLNVAL as -EIO).
    virtual int wait_writable(int fd, int timeout_ms) = 0;
    virtual void close(int fd) = 0;
    // A monotonic clock and a pause, so that deadlines can run on a fake clock.
    virtual std::int64_t now_ms() = 0;
    virtual void sleep_ms(int ms) = 0;
};

// The real kernel.
std::shared_ptr<DeviceIo> system_device_io();

enum class DeviceKind { parallel, usb };

inline constexpr unsigned lp_major = 6;            // the parallel printer driver
inline constexpr unsigned usblp_major = 180;       // USB character devices; usblp has
inline constexpr unsigned usblp_minor_count = 16;  // minors 0-15 of them

// Parallel port status register lines (LPGETSTATUS on /dev/lpN gives the raw
// register, bits 0-2 included). Active-low lines are marked.
namespace lpstat {
inline constexpr int busy_n = 0x80;     // BUSY, inverted by the port: 1 = not busy
inline constexpr int ack_n = 0x40;      // nACK, active low: 0 = acknowledge pulse
inline constexpr int paper_out = 0x20;  // PE, active high
inline constexpr int select = 0x10;     // SELECT, active high
inline constexpr int error_n = 0x08;    // nERROR, active low: 0 = error
}  // namespace lpstat

// The PC BIOS turns the register into its status byte: reserved bits 0-2
// masked off, the active-low ACK and ERROR lines flipped. The time-out bit
// is the BIOS's own, set only when a transfer times out.
constexpr std::uint8_t parallel_bios_status(int raw) {
    return static_cast<std::uint8_t>((raw & 0xF8) ^ 0x48);
}

// USB printer class GET_PORT_STATUS (LPGETSTATUS on /dev/usb/lpN): only
// these three bits; busy and acknowledge do not exist there.
namespace usbstat {
inline constexpr int paper_empty = 0x20;
inline constexpr int select = 0x10;
inline constexpr int not_error = 0x08;
}  // namespace usbstat

// The BIOS byte for a USB printer's port status, idle and with no
// acknowledge: not busy is ours to supply (the port reads busy while a job of
// ours is in flight, and shows one acknowledge after it completed).
constexpr std::uint8_t usb_bios_status(int raw) {
    std::uint8_t s = st_not_busy;
    if (raw & usbstat::paper_empty) s |= st_paper_out;
    if (raw & usbstat::select) s |= st_selected;
    if (!(raw & usbstat::not_error)) s |= st_io_error;
    return s;
}

// A printer behind a Linux device node.
class DevicePrinter final : public WorkerPort {
public:
    static constexpr auto parallel_poll_interval = std::chrono::milliseconds(100);
    static constexpr auto usb_poll_interval = std::chrono::milliseconds(250);
    // A job that makes no progress for this long has timed out.
    static constexpr std::int64_t write_deadline_ms = 20000;
    // A failed job's fault bits stay in the status this long, so that they
    // can be seen even when the printer's own lines look fine.
    static constexpr std::int64_t fault_hold_ms = 2000;

    // Takes over fd, an open descriptor of path.
    DevicePrinter(std::shared_ptr<DeviceIo> io, std::string path, DeviceKind kind, int fd);
    DeviceKind kind() const { return kind_; }

private:
    DeviceKind kind_;
};

// Opens a device SPEC for make_printer: the printer (not yet started) or
// null with one sentence in error (missing, not a printer device, no
// permission, busy).
std::shared_ptr<DevicePrinter> open_device_printer(const std::shared_ptr<DeviceIo>& io,
                                                   const std::string& path, std::string& error);

// What detection passed over, for telling the user why none was found.
struct DetectionNotes {
    // The group of a device that exists but refused us for want of
    // permission ("lp" when its group is unknown or root); "" if none did.
    std::string denied_group;
};

// /dev/lp0-2, then /dev/usb/lp0-15, that exist and open, up to three, in
// that order (not yet started). Notes, when given, say what was passed over.
std::vector<std::shared_ptr<DevicePrinter>> detect_device_printers(
    const std::shared_ptr<DeviceIo>& io, DetectionNotes* notes = nullptr);

}  // namespace host::printers
