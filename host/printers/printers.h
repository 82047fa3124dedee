// SPDX-License-Identifier: MIT
// printers.h - the printer backends behind make_printer, configure and
// the status report: the simulated, file and demo printers, the Linux parallel
// and USB printer devices over a small device layer, and the network (IPP)
// and CUPS printers.
//
// Internal to the host; the tests reach in here for the status mappings,
// the fake device layer and the per-port log. Nothing here includes libcups:
// the IPP backend lives entirely in printer_ipp.cpp.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/printers/folder_watch.h"
#include "platform/pc.h"

namespace host::printers {

using pc::MachineConfig;
using pc::PrinterPort;

// Builds the printer behind a SPEC ("sim:DIR", "file:PATH", ...). On a bad
// SPEC returns null and sets error to one clear sentence.
std::shared_ptr<PrinterPort> make_printer(const std::string& spec, std::string& error);

// ---------------------------------------------------------------- the BIOS status byte

inline constexpr std::uint8_t st_timeout = 0x01;    // bit 0: time-out
inline constexpr std::uint8_t st_io_error = 0x08;   // bit 3: I/O error
inline constexpr std::uint8_t st_selected = 0x10;   // bit 4: selected (on line)
inline constexpr std::uint8_t st_paper_out = 0x20;  // bit 5: out of paper
inline constexpr std::uint8_t st_ack = 0x40;        // bit 6: acknowledge
inline constexpr std::uint8_t st_not_busy = 0x80;   // bit 7: not busy
// An idle printer that is on line: selected, not busy.
inline constexpr std::uint8_t st_ready = st_selected | st_not_busy;
// A local device that cannot be reached: nobody answers, and the kernel
// reports an error.
inline constexpr std::uint8_t st_device_gone = st_timeout | st_io_error;

// What the monitor demands before it sends its test line: no time-out, no
// I/O error, selected, paper present, not busy.
constexpr bool ready_for_test(std::uint8_t status) {
    return (status & (st_timeout | st_io_error | st_selected | st_paper_out | st_not_busy)) ==
           (st_selected | st_not_busy);
}

// ---------------------------------------------------------------- ports with a log

// What a port has done with the print streams it was handed.
struct PrintLog {
    int sent = 0;            // reached the printer completely
    int failed = 0;          // did not reach it, or not completely
    std::string last_error;  // why the last failure happened; "" before any
};

// Every backend of this file: a printer port that keeps a log of its jobs and
// can say why it reads as it does.
class Backend : public PrinterPort {
public:
    PrintLog log() const;
    // Why the latest status shows a fault the printer did not report itself
    // ("connection refused"); "" when there is none.
    virtual std::string fault() const { return {}; }
    // Waits until the backend has its first answer from the printer, at most
    // until deadline. True when it has one. Backends that answer at once
    // return true straight away.
    virtual bool wait_for_first_answer(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return true;
    }
    using PrinterPort::wait_for_first_answer;

protected:
    void record_sent();
    void record_failed(std::string why);

private:
    mutable std::mutex log_mutex_;
    PrintLog log_;
};

// ---------------------------------------------------------------- simulated, file and demo
// printers

// The status a sim: printer shows for the text of its status file: two hex
// digits with an optional 0x and trailing white space ("90", "0x28\n"). An
// empty file is a file being rewritten ("echo 28 > status" truncates first):
// the previous status stays. Anything else reads as an I/O error (08h).
std::uint8_t sim_status_from_text(std::string_view text, std::uint8_t previous);

// What stat() says about a file that tells whether its contents may have
// changed.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // st_mtim
    timespec changed{};   // st_ctim
    bool operator==(const FileStamp& other) const;
};

// sim:DIR. Every change of DIR/status shows on the next poll (no file: 90h);
// printed bytes are appended to DIR/output.
//
// A poll costs one stat(): the file is read again only when its stamp
// differs from the one it had when it was last read, or when that read came
// so soon after the file's last change that a later write within the same
// tick of the file system's clock may share the stamp (as git treats racy
// index entries).
class SimPrinter final : public Backend {
public:
    using WallClock = std::chrono::system_clock;
    // File timestamps come from the kernel's coarse clock (a few ms); a read
    // this long after the file's last change has seen every write of that
    // tick.
    static constexpr auto settle_time = std::chrono::milliseconds(50);
    // The same on file systems that keep whole seconds only (FAT, ext4 with
    // small inodes), recognised by timestamps without nanoseconds.
    static constexpr auto settle_time_whole_seconds = std::chrono::seconds(2);

    // now: the clock the file system's timestamps are compared with.
    // timestamp_tick: file timestamps are taken as kept to this resolution
    // (zero: as they come). Kernels that give a change right after a stat()
    // a fine-grained timestamp hide the race a coarse clock causes; tests
    // bring it back with a coarse tick.
    explicit SimPrinter(std::string dir,
                        std::function<WallClock::time_point()> now = WallClock::now,
                        std::chrono::nanoseconds timestamp_tick = {});
    std::uint8_t status() override;
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string describe() const override { return "sim:" + dir_; }
    // Watches the folder for changes of the status file while on_change is set.
    bool notify_changes(std::function<void()> on_change) override;
    // How many times the status file has been opened and read.
    std::uint64_t status_reads() const { return status_reads_.load(); }

private:
    std::uint8_t read_status_file(WallClock::time_point read_at);

    std::string dir_;
    std::string status_path_;
    std::function<WallClock::time_point()> now_;
    std::chrono::nanoseconds timestamp_tick_;
    std::mutex mutex_;
    std::uint8_t last_ = st_ready;
    // The stamp of the file when last_ was read from it; none when last_
    // must not be reused (no regular file, a failed read, a racy read).
    std::optional<FileStamp> read_stamp_;
    std::atomic<std::uint64_t> status_reads_{0};
    ChangeNotifier notifier_;
    std::unique_ptr<FolderWatch> watch_;  // last: it stops before the rest goes
};

// Whether a read of a file begun at read_at has seen every write that can
// leave the file with this stamp: one more write within the same tick of the
// file system's clock would not change it. True once read_at is
// SimPrinter::settle_time (on whole-second file systems
// settle_time_whole_seconds) past the later of the two timestamps; never for
// a stamp in the future.
bool sim_read_settled(const FileStamp& stamp, SimPrinter::WallClock::time_point read_at);

// file:PATH. Always ready (90h); printed bytes are appended to PATH.
class FilePrinter final : public Backend {
public:
    explicit FilePrinter(std::string path) : path_(std::move(path)) {}
    std::uint8_t status() override { return st_ready; }
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string describe() const override { return "file:" + path_; }
    // Its status never changes: there is nothing to tell.
    bool notify_changes(std::function<void()> on_change) override {
        (void)on_change;
        return true;
    }

private:
    std::string path_;
};

// An open file descriptor, closed with its last owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A demo printer: a fixed idle status, and after each line it takes it reads
// busy for a moment, then shows an acknowledge pulse, then its idle status
// again, as a real printer does. A printer that is not ready refuses the
// line. Lines go to a file in the private demo folder.
class DemoPrinter final : public Backend {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto busy_time = std::chrono::milliseconds(500);
    static constexpr auto ack_time = std::chrono::milliseconds(150);
    static constexpr std::uint8_t busy_status = st_selected;                        // 10h
    static constexpr std::uint8_t ack_status = st_not_busy | st_ack | st_selected;  // D0h

    DemoPrinter(std::shared_ptr<FileDescriptor> dir, std::string dir_path, std::string file_name,
                std::uint8_t idle_status, std::function<Clock::time_point()> now = Clock::now);
    std::uint8_t status() override;
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string describe() const override { return "demo:" + dir_path_ + "/" + file_name_; }
    // Tells of each step after a line: busy, the acknowledge, idle again.
    bool notify_changes(std::function<void()> on_change) override;

private:
    std::shared_ptr<FileDescriptor> dir_;
    std::string dir_path_, file_name_;
    std::uint8_t idle_status_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::optional<Clock::time_point> took_line_at_;
    ChangeNotifier notifier_;
    std::unique_ptr<ChangeTimer> steps_;  // last: it stops before the rest goes
};

// The demo's idle states: LPT1 ready, LPT2 off line (busy, error, not
// selected, as an off-line parallel printer drives its lines), LPT3 out of
// paper (which also takes it off line).
inline constexpr std::uint8_t demo_idle_status[3] = {st_ready, st_io_error,
                                                     st_io_error | st_paper_out};

// The folder the demo prints into: $XDG_RUNTIME_DIR/vardelux-demo when that
// names a folder, else /tmp/vardelux-demo-UID. Created 0700 if missing; refused if it
// is a symbolic link, not ours, or open to others.
std::string demo_folder_path();
// Opens (creating) the demo folder; null with a sentence in error.
std::shared_ptr<FileDescriptor> open_private_folder(const std::string& path, std::string& error);
// The three demo printers, printing to lpt1.txt .. lpt3.txt in the folder.
bool make_demo_printers(std::array<std::shared_ptr<PrinterPort>, 3>& printers, std::string& error);

// Appends bytes to a file (creating it, 0666 less the umask) in full or
// reports why not.
[[nodiscard]] bool append_to_file(int dir_fd, const std::string& path,
                                  std::span<const std::uint8_t> bytes, bool no_follow,
                                  std::string& error);

// ---------------------------------------------------------------- ports polled in the background

// A port whose printer is slow to ask (a USB control request can take 5 s,
// a network request can hang). A worker thread polls the printer and sends
// the jobs; status() returns the latest answer at once and print() queues.
//
// Before the first answer the status is 01h (time-out): nobody has answered.
class BackgroundPort : public Backend {
public:
    ~BackgroundPort() override;

    std::uint8_t status() override;
    // Queues a copy of the bytes for the worker. False when the queue is full
    // or the port is shutting down.
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string fault() const override;
    bool wait_for_first_answer(std::chrono::steady_clock::time_point deadline) override;
    // Tells when a poll answers differently or a job starts or ends.
    bool notify_changes(std::function<void()> on_change) override {
        notifier_.set(std::move(on_change));
        return true;
    }

    // Starts the worker. Without it the port does nothing by itself, and a
    // test drives refresh() and transmit() directly.
    void start();
    // One status poll; the worker's step, public for tests.
    void refresh();
    // One job, sent and logged; the worker's step, public for tests. True
    // when every byte reached the printer.
    bool transmit(std::span<const std::uint8_t> bytes);

    static constexpr std::size_t max_queued_jobs = 8;

protected:
    explicit BackgroundPort(std::chrono::milliseconds poll_interval);
    // Ends the worker. Every final class calls it first in its destructor, so
    // that the worker never calls into a half-destroyed object.
    void stop();
    bool stopping() const { return stopping_.load(); }

    // Asks the printer; may block for a bounded time. Sets fault when the
    // answer is ours rather than the printer's.
    virtual std::uint8_t poll_status(std::string& fault) = 0;
    // Sends one job; may block for a bounded time. False with error set when
    // not every byte reached the printer.
    virtual bool send(std::span<const std::uint8_t> bytes, std::string& error) = 0;
    // The status shown while a job is being sent, from the latest poll.
    virtual std::uint8_t while_sending(std::uint8_t polled) const { return polled; }
    // Called by stop() before it waits for the worker, to cut a wait short.
    virtual void interrupt() {}

private:
    void run();

    const std::chrono::milliseconds poll_interval_;
    std::atomic<std::uint8_t> latest_{st_timeout};
    std::atomic<bool> sending_{false};  // a job is being sent
    std::atomic<int> pending_{0};       // jobs queued or being sent by the worker
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> jobs_;
    bool answered_ = false;
    std::string fault_;
    ChangeNotifier notifier_;
    std::thread worker_;
};

// ---------------------------------------------------------------- Linux printer devices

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
class DevicePrinter final : public BackgroundPort {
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
    ~DevicePrinter() override;
    std::string describe() const override { return path_; }
    DeviceKind kind() const { return kind_; }

protected:
    std::uint8_t poll_status(std::string& fault) override;
    bool send(std::span<const std::uint8_t> bytes, std::string& error) override;
    std::uint8_t while_sending(std::uint8_t polled) const override;

private:
    bool reopen(std::string& why);
    void drop_device();
    bool wait_step(std::int64_t& next_refresh_ms);
    void hold_fault(std::uint8_t bits);

    std::shared_ptr<DeviceIo> io_;
    std::string path_;
    DeviceKind kind_;
    int fd_;
    std::int64_t poll_interval_ms_;
    bool ack_pending_ = false;
    std::uint8_t held_bits_ = 0;
    std::int64_t hold_until_ms_ = 0;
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

// ---------------------------------------------------------------- network printers and CUPS queues

// What a Get-Printer-Attributes answer says about the printer.
struct IppPrinterState {
    int printer_state = 3;             // 3 idle, 4 processing, 5 stopped
    std::vector<std::string> reasons;  // printer-state-reasons as sent
    bool accepting_jobs = true;
};

// The BIOS byte for an IPP printer's state (the table in the man page).
std::uint8_t ipp_bios_status(const IppPrinterState& state);

// Where an IPP request goes.
struct IppTarget {
    std::string host;  // name, address or (CUPS) a local socket path
    int port = 631;
    std::string resource;     // "/ipp/print", "/printers/Office"
    std::string printer_uri;  // printer-uri for the requests
    bool encrypted = false;   // ipps
    std::string description;  // what the port shows: the URI or cups:QUEUE
};

// The libcups functions the IPP backend calls. The program does not link
// libcups; it is loaded when the first network printer or CUPS queue is
// configured.
struct CupsLibrary;
// Loads libcups from soname (for the program "libcups.so.2", once) and binds
// its functions; it stays loaded for the rest of the process. Null, with the
// reason in error (no full stop), when the library cannot be loaded or lacks
// a function.
const CupsLibrary* load_cups_library(const char* soname, std::string& error);

// Parses an ipp:// or ipps:// URI; false with one sentence in error (also
// when libcups cannot be loaded).
bool ipp_target_from_uri(const std::string& uri, IppTarget& target, std::string& error);
// A CUPS queue name is 1-127 printable characters other than space, /, \, ",
// ', ? and #.
bool valid_cups_queue_name(std::string_view name);

// make_printer's IPP and CUPS forms (started); null with a sentence in error,
// which names the SPEC when libcups cannot be loaded.
std::shared_ptr<PrinterPort> make_ipp_printer(const std::string& uri, std::string& error);
std::shared_ptr<PrinterPort> make_cups_printer(const std::string& queue, std::string& error);

}  // namespace host::printers
