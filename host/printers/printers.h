// SPDX-License-Identifier: MIT
// printers.h - the printer backends behind make_printer, configure and
// the status report: the simulated, file and demo printers, the Linux parallel
// and USB printer devices over a small device layer, and the network (IPP)
// and CUPS printers.
//
// Internal to the host; the tests reach in here for the status mappings,
// the fake device layer and the per-port log. Nothing here includes libcups
// or Net-SNMP: they stay in ipp.cpp and snmp_client.cpp.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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
#include "host/printers/report.h"
#include "platform/pc.h"

namespace host::printers {

using pc::MachineConfig;
using pc::PrinterPort;

// Builds the printer behind a SPEC ("sim:DIR", "file:PATH", ...). On a bad
// SPEC returns null and sets error to one clear sentence.
std::shared_ptr<PrinterPort> make_printer(const std::string& spec, std::string& error);

// At the end of a run: waits for the lines the ports still have on their way
// (each port bounds its own wait), saying on messages what it waits for, then
// names there every line that did not reach its printer. True when every
// line did.
bool finish_printing(const std::array<std::shared_ptr<PrinterPort>, 3>& printers,
                     std::FILE* messages);

// ---------------------------------------------------------------- the BIOS status byte

// The bits and their meaning are the host's (host/common/status_byte.h).
using host::st_ack;
using host::st_io_error;
using host::st_not_busy;
using host::st_paper_out;
using host::st_ready;
using host::st_selected;
using host::st_timeout;
// A local device that cannot be reached: nobody answers, and the kernel
// reports an error.
inline constexpr std::uint8_t st_device_gone = st_timeout | st_io_error;

// Why a call failed, from its errno.
std::string errno_text(int error);

// ---------------------------------------------------------------- ports with a log

// What a port has done with the print streams it was handed.
struct PrintLog {
    int sent = 0;                    // reached the printer completely
    int failed = 0;                  // did not reach it, or not completely
    int unknown = 0;                 // went out, and no answer came back
    std::string last_error;          // why the last failure happened; "" before any
    std::vector<pc::LostLine> lost;  // the failed and unknown ones, oldest first
};

// The job log, shared by a port and the worker that sends its jobs.
class JobLog {
public:
    PrintLog get() const;
    void sent();
    void failed(std::string why);
    // A job that went out without an answer: it may have printed.
    void unknown(std::string why);

private:
    mutable std::mutex mutex_;
    PrintLog log_;
};

// Every backend of this file: a printer port that publishes its Report and
// keeps a log of its jobs. What the PC and the forms ask of the port is a
// load of the latest Report.
class Backend : public PrinterPort {
public:
    std::uint8_t status() final { return reports_.load()->status; }
    std::string fault() const final { return reports_.load()->fault; }
    bool wait_for_first_answer(std::int64_t timeout_ms) override {
        return reports_.wait_answered(timeout_ms);
    }
    // Every backend tells: a new Report that reads differently calls it.
    bool notify_changes(std::function<void()> on_change) override {
        reports_.notify(std::move(on_change));
        return true;
    }
    std::shared_ptr<const Report> report() const { return reports_.load(); }
    PrintLog log() const { return log_.get(); }
    std::vector<pc::LostLine> lines_not_printed() const override { return log_.get().lost; }

protected:
    void record_sent() { log_.sent(); }
    void record_failed(std::string why) { log_.failed(std::move(why)); }
    ReportSlot reports_;  // first: the workers below publish into it until they end
    JobLog log_;
};

// The port's latest Report. A port that is not one of these backends is
// asked through the emulated PC's interface instead.
std::shared_ptr<const Report> report_of(pc::PrinterPort& port);

class PortWorker;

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

// A printer whose printed bytes are appended to a file, by a worker thread:
// a FIFO nobody reads, or whose reader has stopped, holds up only the worker.
// Each line is given line_time_limit; a line that fails shows as an I/O
// error for a while (PrinterDriver::fault_hold). While a line is on its way
// the printer reads busy.
class AppendingPrinter : public Backend {
public:
    static constexpr auto line_time_limit = std::chrono::seconds(10);

    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) final;
    std::size_t lines_waiting() const final;
    void finish() final;

protected:
    // With folder: output_path is a name in it, opened relative to it
    // without following a link, and only while the folder passes
    // sim_folder_refusal.
    explicit AppendingPrinter(std::string output_path, std::string folder = {});
    ~AppendingPrinter() override;
    // Publishes the printer's own status, with the writer's part added and
    // what details puts in the Report besides.
    void answer(std::uint8_t own, std::string fault = {},
                const std::function<void(Report&)>& details = {});

private:
    std::unique_ptr<PortWorker> writer_;
};

// sim:DIR. Every change of DIR/status is published by the printer's folder
// watch, from its thread (no file: 90h; no folder: 08h); printed bytes are
// appended to DIR/output, which must not be a symbolic link (status may be
// one). The optional files beside it (supplies, reasons, message, model,
// pages, jobs: sim_detail_files) are read again on their changes the same
// way and published with the status; none of them changes the byte.
//
// A look costs one stat(): the file is read again only when its stamp
// differs from the one it had when it was last read, or when that read came
// so soon after the file's last change that a later write within the same
// tick of the file system's clock may share the stamp (as git treats racy
// index entries); the watch then looks again.
inline constexpr std::array<const char*, 6> sim_detail_files = {"supplies", "reasons", "message",
                                                                "model",    "pages",   "jobs"};

class SimPrinter final : public AppendingPrinter {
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
    // bring it back with a coarse tick. watch: false leaves every look to
    // refresh(), for tests that step the printer themselves.
    explicit SimPrinter(std::string dir,
                        std::function<WallClock::time_point()> now = WallClock::now,
                        std::chrono::nanoseconds timestamp_tick = {}, bool watch = true);
    ~SimPrinter() override;
    std::string describe() const override { return "sim:" + dir_; }
    // False when the folder watch could not start: nothing would publish.
    bool watching() const { return watch_ && watch_->started(); }
    // Looks at the status file and publishes the status, with the fault when
    // it reads 08h by the folder's doing, not the status file's (the folder
    // is gone, or the file cannot be read); returns the printer's own part
    // of it. The watch does so on each change, from its thread; the
    // constructor once.
    std::uint8_t refresh();
    // How many times the status file has been opened and read.
    std::uint64_t status_reads() const { return status_reads_.load(); }

private:
    // One of the files beside status, as last read; text empty and present
    // false while it is missing.
    struct DetailFile {
        std::string text;
        bool present = false;
        std::optional<FileStamp> read_stamp;  // as for the status file
    };
    // read_at: taken before the files are looked at.
    std::uint8_t own_status(WallClock::time_point read_at);
    std::uint8_t read_status_file(WallClock::time_point read_at);
    // Reads the files that may have changed; false when a read came too
    // soon after a change to be sure of it.
    bool read_detail_files(WallClock::time_point read_at);
    void put_details(Report& report) const;

    std::string dir_;
    std::string status_path_;
    std::function<WallClock::time_point()> now_;
    std::chrono::nanoseconds timestamp_tick_;
    std::mutex mutex_;  // one look at a time, published in its turn
    std::uint8_t last_ = st_ready;
    std::string fault_;
    // The stamp of the file when last_ was read from it; none when last_
    // must not be reused (no regular file, a failed read, a racy read).
    std::optional<FileStamp> read_stamp_;
    std::array<DetailFile, sim_detail_files.size()> details_;
    std::atomic<std::uint64_t> status_reads_{0};
    // The watch, for its own thread's refresh() once the constructor has it.
    std::atomic<FolderWatch*> watching_{nullptr};
    std::unique_ptr<FolderWatch> watch_;  // last: it stops before the rest goes
};

// Whether a read of a file begun at read_at has seen every write that can
// leave the file with this stamp: one more write within the same tick of the
// file system's clock would not change it. True once read_at is
// SimPrinter::settle_time (on whole-second file systems
// settle_time_whole_seconds) past the later of the two timestamps; never for
// a stamp in the future.
bool sim_read_settled(const FileStamp& stamp, SimPrinter::WallClock::time_point read_at);

// Why a sim: folder (after links are followed) cannot be trusted with
// printed lines: it belongs to someone but us or root, or others than its
// owner may write in it, and so could put a link to a file of ours at its
// output. "" when it can; else a sentence naming its owner and mode.
std::string sim_folder_refusal(const std::string& dir, uid_t owner, mode_t mode);

// file:PATH. Always ready (90h), published at once; printed bytes are
// appended to PATH.
class FilePrinter final : public AppendingPrinter {
public:
    explicit FilePrinter(std::string path) : AppendingPrinter(path), path_(std::move(path)) {
        answer(st_ready);
    }
    std::string describe() const override { return "file:" + path_; }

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

// Appends bytes to a file (creating it, 0666 less the umask) in full or
// reports why not.
[[nodiscard]] bool append_to_file(int dir_fd, const std::string& path,
                                  std::span<const std::uint8_t> bytes, bool no_follow,
                                  std::string& error);

// ---------------------------------------------------------------- ports run by a worker

// The slow side of a printer (a USB control request can take 5 s, a network
// request can hang): what a PortWorker runs on its own thread.
class PrinterDriver {
public:
    // What the worker offers a driver during a job.
    class Link {
    public:
        // The port is closing: give the job up.
        virtual bool stopping() const = 0;
        // Polls the printer now and shows the answer, so that the status
        // stays fresh during a long job.
        virtual void refresh() = 0;

    protected:
        ~Link() = default;
    };

    // What became of a job: it reached the printer; it did not (refused, or
    // it never left); or it went out and no answer came back, so it may
    // have printed.
    enum class Delivery { sent, failed, unknown };
    // How long a failed job shows as an I/O error, so that it can be seen
    // even when the printer's own status looks fine.
    static constexpr auto fault_hold = std::chrono::seconds(2);

    virtual ~PrinterDriver() = default;
    // What stands behind the port, for messages.
    virtual std::string describe() const = 0;
    // Asks the printer; may block for a bounded time. Sets fault when the
    // answer is ours rather than the printer's.
    virtual std::uint8_t poll_status(std::string& fault) = 0;
    // Puts what the last poll_status heard beyond the byte (state words,
    // supplies, counts) in the Report it is published with; called on the
    // worker's thread right after it. Drivers that hear nothing more leave
    // the Report as it is.
    virtual void add_details(Report&) const {}
    // Sends one job; may block for a bounded time. Unless sent, error says
    // why.
    virtual Delivery send(std::span<const std::uint8_t> bytes, Link& link, std::string& error) = 0;
    // True when poll_status shows the driver's own failures; otherwise the
    // worker shows an I/O error for fault_hold after a failed job.
    virtual bool shows_own_faults() const { return false; }
    // The status shown while a job is queued or being sent, from the latest
    // poll.
    virtual std::uint8_t while_sending(std::uint8_t polled) const { return polled; }
    // Called from another thread when the port closes, to cut a wait short.
    virtual void interrupt() {}
};

}  // namespace host::printers

namespace testing_pc {
struct WorkerSteps;
}

namespace host::printers {

// Runs a driver off the monitor's thread, on the process's worker pool
// (worker_pool.h): polls it at an interval and sends the jobs queued for
// it, a waiting job before the next poll, and publishes the status each time
// it may read differently (a poll's answer, a job queued, begun or ended, a
// failed job's I/O error gone). The first poll goes out at once, the later
// ones at the worker's own phase of the interval, so that many printers'
// polls spread over it. queue() never waits. The worker owns its driver; its
// destructor waits for a step in flight, before the driver goes.
//
// Before the first answer the status is 01h (time-out): nobody has answered.
class PortWorker {
public:
    static constexpr std::size_t max_queued_jobs = 8;

    // Jobs are logged in log and the status published in reports; both must
    // outlive the worker. A zero poll_interval polls never: the port has a
    // status of its own, which it hands to answer(), and the worker only
    // sends.
    PortWorker(std::unique_ptr<PrinterDriver> driver, std::chrono::milliseconds poll_interval,
               JobLog& log, ReportSlot& reports);
    ~PortWorker();
    PortWorker(const PortWorker&) = delete;
    PortWorker& operator=(const PortWorker&) = delete;

    // Hands the worker to the pool. Until then it does nothing by itself.
    void start();
    // A status with the worker's part added: busy while a job is on its
    // way (as the driver shows it), an I/O error just after a failed one.
    std::uint8_t shown(std::uint8_t polled) const;
    // Publishes an answer of the printer (the driver's poll, or the port's
    // own status), with the worker's part added and what details puts in
    // the Report besides.
    void answer(std::uint8_t status, std::string fault = {},
                const std::function<void(Report&)>& details = {});
    // Queues a copy of the bytes. False (and logged as failed) when the
    // queue is full or the port is closing.
    bool queue(std::span<const std::uint8_t> bytes);
    // Jobs queued or being sent.
    std::size_t waiting() const { return static_cast<std::size_t>(pending_.load()); }
    // Waits until no job is queued or being sent.
    void finish();
    const PrinterDriver& driver() const { return *driver_; }

private:
    class DriverLink;
    friend struct testing_pc::WorkerSteps;

    using Clock = std::chrono::steady_clock;
    // What the pool runs: a job, else a poll when one is due, else the end
    // of a failed job's I/O error told; says when the next is due.
    std::optional<Clock::time_point> step();
    // One status poll, and one job sent and logged: the steps' two kinds.
    void poll_once();
    bool send_one(std::span<const std::uint8_t> bytes);
    // The one place a finished job is recorded.
    void record_job(PrinterDriver::Delivery delivery, std::string error);
    // Publishes the latest answer with the worker's part as it is now.
    void publish();
    bool stopping() const { return stopping_.load(); }

    const std::unique_ptr<PrinterDriver> driver_;
    const std::chrono::milliseconds poll_interval_;
    JobLog& log_;
    ReportSlot& reports_;
    std::atomic<std::uint8_t> latest_{st_timeout};  // the latest answer, without our part
    std::atomic<bool> sending_{false};              // a job is being sent
    std::atomic<int> pending_{0};                   // jobs queued or being sent
    std::atomic<bool> stopping_{false};
    // An I/O error shows until then (steady clock, ns) after a failed job.
    std::atomic<std::int64_t> fault_until_ns_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> jobs_;
    std::atomic<bool> started_{false};
    std::uint64_t pool_id_ = 0;  // set by start()
    // The steps' own, one step at a time: when the next poll is due (none
    // before the first), the phase of the later ones in the interval, and
    // the end of a failed job's I/O error once told (nothing polls then that
    // would notice it).
    std::optional<Clock::time_point> next_poll_;
    std::chrono::nanoseconds phase_{0};
    std::int64_t fault_end_told_ns_ = 0;
};

// A port whose printer is reached through a worker.
class WorkerPort : public Backend {
public:
    WorkerPort(std::unique_ptr<PrinterDriver> driver, std::chrono::milliseconds poll_interval)
        : worker_(std::move(driver), poll_interval, log_, reports_) {}
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override {
        return worker_.queue(bytes);
    }
    std::string describe() const override { return worker_.driver().describe(); }
    std::size_t lines_waiting() const override { return worker_.waiting(); }
    void finish() override { worker_.finish(); }
    void start() { worker_.start(); }

private:
    friend struct testing_pc::WorkerSteps;
    PortWorker worker_;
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

// ---------------------------------------------------------------- network printers and CUPS queues

// What a Get-Printer-Attributes answer says about the printer.
struct IppPrinterState {
    int printer_state = 3;             // 3 idle, 4 processing, 5 stopped
    std::vector<std::string> reasons;  // printer-state-reasons as sent
    bool accepting_jobs = true;
};

// The BIOS byte for an IPP printer's state (the table in the man page).
std::uint8_t ipp_bios_status(const IppPrinterState& state);

// The user and password of a URI, percent-decoded.
struct UriLogin {
    std::string user;
    std::string password;
    bool has_password = false;
};

// Where an IPP request goes.
struct IppTarget {
    std::string host;  // name, address or (CUPS) a local socket path
    int port = 631;
    std::string resource;     // "/ipp/print", "/printers/Office"
    std::string printer_uri;  // printer-uri for the requests: never with a login
    bool encrypted = false;   // ipps
    std::string description;  // what the port shows: the URI or cups:QUEUE
    UriLogin login;           // answers a printer that asks for one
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

// A URI without its user and password: from "//" to the last '@' before the
// first '/' after it, as libcups takes them (ipp://user:pw@host/p ->
// ipp://host/p); of snmp://, the community, up to the last '@'
// (snmp://co/mm@host -> snmp://host); anything else as it is. What a port
// shows and reports of its printer never carries a password.
std::string without_credentials(std::string_view spec);
// A SPEC as a message shows it before it is known to parse: without its user
// and password when they are sure to be all before the first '/', else by
// its scheme alone ("ipp://…", "ipp:…"). Paths and queue names as they are.
std::string shown_spec(std::string_view spec);
// Whether the user information of a URI holds an unencoded '@', '?', '#'
// or '/', which libcups would read as something else.
bool user_info_needs_encoding(std::string_view uri);
UriLogin uri_login(std::string_view uri);
// The address is this machine's: a password may go there without TLS.
bool loopback_address(const sockaddr* address);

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

// make_printer's snmp:// form (started); null with a sentence in error. The
// printer is polled every snmp_poll_interval; each request waits
// snmp_request_timeout and is tried snmp_request_retries times more, so
// that a poll fits the interval.
inline constexpr auto snmp_poll_interval = std::chrono::milliseconds(1000);
inline constexpr auto snmp_request_timeout = std::chrono::milliseconds(400);
inline constexpr int snmp_request_retries = 1;
std::shared_ptr<PrinterPort> make_snmp_printer(const std::string& spec, std::string& error);

}  // namespace host::printers
