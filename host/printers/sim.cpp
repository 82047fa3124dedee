// SPDX-License-Identifier: MIT
// sim.cpp - printers that live in files: sim:DIR (a status file and
// an output file), file:PATH (always ready) and the three demo printers.
#include "host/printers/sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/printers/demo.h"
#include "host/printers/file.h"
#include "host/printers/file_stamp.h"
#include "host/printers/supplies.h"
#include "host/printers/worker.h"

namespace host::printers {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::uint8_t sim_status_from_text(std::string_view text, std::uint8_t previous) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return previous;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() != 2) return st_io_error;
    const int high = hex_digit(text[0]);
    const int low = hex_digit(text[1]);
    if (high < 0 || low < 0) return st_io_error;
    return static_cast<std::uint8_t>(high << 4 | low);
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool append_to_file(int dir_fd, const std::string& path, std::span<const std::uint8_t> bytes,
                    bool no_follow, std::string& error) {
    const int flags =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0);
    const int fd = ::openat(dir_fd, path.c_str(), flags, no_follow ? 0600 : 0666);
    if (fd < 0) {
        error = "cannot open " + path + ": " + errno_text(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int e = n == 0 ? ENOSPC : errno;
        error = "writing " + path + " stopped after " + std::to_string(done) + " of " +
                std::to_string(bytes.size()) + " bytes: " + errno_text(e);
        ok = false;
        break;
    }
    // A delayed write error (a full or remote disk) shows only here.
    if (::close(fd) != 0 && ok) {
        error = "writing " + path + " failed: " + errno_text(errno);
        ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------- sim:DIR

namespace {

timespec truncated(timespec t, std::chrono::nanoseconds tick) {
    if (tick.count() <= 0) return t;
    const auto ns = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    const auto whole = ns - ns % tick;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(whole);
    return {static_cast<time_t>(s.count()), static_cast<long>((whole - s).count())};
}

FileStamp stamp_of(const struct stat& st, std::chrono::nanoseconds tick) {
    FileStamp stamp = file_stamp(st);
    stamp.modified = truncated(stamp.modified, tick);
    stamp.changed = truncated(stamp.changed, tick);
    return stamp;
}

SimPrinter::WallClock::time_point wall_time(const timespec& t) {
    return SimPrinter::WallClock::time_point(
        std::chrono::duration_cast<SimPrinter::WallClock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// How long after its last change a file's read is sure of it.
std::chrono::milliseconds settle_time_of(const FileStamp& stamp) {
    const bool whole_seconds = stamp.modified.tv_nsec == 0 && stamp.changed.tv_nsec == 0;
    return whole_seconds ? SimPrinter::settle_time_whole_seconds : SimPrinter::settle_time;
}

}  // namespace

bool sim_read_settled(const FileStamp& stamp, SimPrinter::WallClock::time_point read_at) {
    const auto last_change = std::max(wall_time(stamp.modified), wall_time(stamp.changed));
    return read_at - last_change >= settle_time_of(stamp);
}

std::string sim_folder_refusal(const std::string& dir, uid_t owner, mode_t mode) {
    if ((owner == ::geteuid() || owner == 0) && (mode & (S_IWGRP | S_IWOTH)) == 0) return "";
    std::string who = "uid " + std::to_string(owner);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        who = std::string(found->pw_name) + " (" + who + ")";
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return "refusing sim:" + dir + ": the folder belongs to " + who + " and has mode " + octal +
           "; it must belong to you or to root and be writable by its owner only.";
}

SimPrinter::SimPrinter(std::string dir, std::function<WallClock::time_point()> now,
                       std::chrono::nanoseconds timestamp_tick, bool watch)
    : AppendingPrinter("output", dir),
      dir_(std::move(dir)),
      status_path_(dir_ + "/status"),
      now_(std::move(now)),
      timestamp_tick_(timestamp_tick) {
    // The first look is the watch's too: even that one may be slow.
    // Armed first, so that no change after the first look goes untold. That
    // look is made here, before the PC runs, as make_printer looks at the
    // folder: the printer has answered from the start, as a file does.
    if (watch) {
        std::vector<std::string> names{"status"};
        names.insert(names.end(), sim_detail_files.begin(), sim_detail_files.end());
        watch_ = std::make_unique<FolderWatch>(dir_, std::move(names), [this] { (void)refresh(); });
        watching_.store(watch_.get());
    }
    (void)refresh();
}

SimPrinter::~SimPrinter() = default;

std::uint8_t SimPrinter::refresh() {
    std::lock_guard lock(mutex_);
    // Taken before the files are looked at: any write after it that the
    // reads miss comes later than this.
    const WallClock::time_point read_at = now_();
    const std::uint8_t own = own_status(read_at);
    std::chrono::milliseconds held{0};
    const bool details_settled = read_detail_files(read_at, held);
    // Published in the same turn: two looks must not publish in the other order.
    answer(own, fault_, [this](Report& r) { put_details(r); });
    // A read too close to the file's last change may have missed a write
    // that leaves the same stamp, which polling would never tell from none.
    if (FolderWatch* w = watching_.load(); w && (!read_stamp_ || !details_settled)) {
        w->look_again();
        // No event may come once it has settled (a file emptied on purpose).
        if (held.count() > 0) w->look_later(held + std::chrono::milliseconds(10));
    }
    return own;
}

bool SimPrinter::read_detail_files(WallClock::time_point read_at, std::chrono::milliseconds& held) {
    // What a supplies file of max_supplies lines can hold, with room to spare.
    constexpr std::size_t max_bytes = 64 * 1024;
    bool settled = true;
    for (std::size_t i = 0; i < details_.size(); ++i) {
        DetailFile& d = details_[i];
        const std::string path = dir_ + "/" + sim_detail_files[i];
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            d = {};
            continue;
        }
        if (d.read_stamp && *d.read_stamp == stamp_of(st, timestamp_tick_)) continue;
        d.read_stamp.reset();
        // Non-blocking, as the status file: a FIFO must not hang the watch.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            d = {};
            settled = false;
            continue;
        }
        const bool stamped = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        std::string text;
        char buffer[4096];
        bool failed = false;
        while (text.size() < max_bytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                break;
            else if (errno != EINTR) {
                failed = true;
                break;
            }
        }
        ::close(fd);
        if (text.size() > max_bytes) text.resize(max_bytes);
        const FileStamp stamp = stamp_of(st, timestamp_tick_);
        const bool settles = !failed && stamped && sim_read_settled(stamp, read_at);
        if (!settles) settled = false;
        if (text.empty() && !d.text.empty() && !failed && !settles) {
            held = std::max(held, settle_time_of(stamp));
            continue;
        }
        d.text = std::move(text);
        d.present = !failed;
        if (settles) d.read_stamp = stamp;
    }
    return settled;
}

void SimPrinter::put_details(Report& r) const {
    const auto file = [this](std::string_view name) -> const DetailFile& {
        for (std::size_t i = 0; i < details_.size(); ++i)
            if (name == sim_detail_files[i]) return details_[i];
        return details_[0];
    };
    const auto text = [&](std::string_view name) -> std::optional<std::string> {
        const DetailFile& d = file(name);
        if (!d.present) return std::nullopt;
        std::string shown = printer_text(d.text);
        if (shown.empty()) return std::nullopt;
        return shown;
    };
    const auto count = [&](std::string_view name) -> std::optional<std::uint64_t> {
        const DetailFile& d = file(name);
        return d.present ? sim_count_from_text(d.text) : std::nullopt;
    };
    r.supplies = sim_supplies_from_text(file("supplies").text);
    // A reasons file makes it a printer with words, judged by them; without
    // one it is a parallel printer with its byte.
    r.gives_words = file("reasons").present;
    r.states = sim_reasons_from_text(file("reasons").text);
    r.message = text("message");
    r.model = text("model");
    r.pages = count("pages");
    r.queued_jobs = count("jobs");
    r.supplies_changed_at.reset();
}

std::uint8_t SimPrinter::own_status(WallClock::time_point read_at) {
    struct stat st {};
    if (::stat(status_path_.c_str(), &st) != 0) {
        const int error = errno;
        read_stamp_.reset();
        // No status file is a ready printer; no folder, a broken one.
        struct stat folder {};
        if (error == ENOENT && ::stat(dir_.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
            fault_.clear();
            last_ = st_ready;
        } else {
            fault_ = error == ENOENT || error == ENOTDIR
                         ? "the folder " + dir_ + " is missing"
                         : "cannot look at " + status_path_ + ": " + errno_text(error);
            last_ = st_io_error;
        }
        return last_;
    }
    if (read_stamp_ && *read_stamp_ == stamp_of(st, timestamp_tick_)) return last_;
    return read_status_file(read_at);
}

std::uint8_t SimPrinter::read_status_file(WallClock::time_point read_at) {
    read_stamp_.reset();
    ++status_reads_;
    // Non-blocking, so that a FIFO put there by mistake cannot hang the poll.
    const int fd = ::open(status_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        fault_ = error == ENOENT ? "" : "cannot read " + status_path_ + ": " + errno_text(error);
        last_ = error == ENOENT ? st_ready : st_io_error;
        return last_;
    }
    fault_.clear();
    // The stamp of what is read, which may be newer than what stat() saw.
    struct stat st {};
    const bool stamped = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65];
    std::size_t got = 0;
    bool failed = false;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            fault_ = "cannot read " + status_path_ + ": " + errno_text(errno);
            break;
        }
    }
    ::close(fd);
    // More than 64 bytes is no status text either.
    if (failed || got == sizeof buffer)
        last_ = st_io_error;
    else
        last_ = sim_status_from_text(std::string_view(buffer, got), last_);
    // A failed read is tried again on the next poll, as is anything but a
    // plain file (a FIFO's stamp says nothing about what waits in it).
    const FileStamp stamp = stamp_of(st, timestamp_tick_);
    if (!failed && stamped && sim_read_settled(stamp, read_at)) read_stamp_ = stamp;
    return last_;
}

// ---------------------------------------------------------------- file:PATH and sim:DIR's output

namespace {

using Clock = std::chrono::steady_clock;

// Appends each job to a file that may be a FIFO: opened and written without
// blocking, waiting for a reader or for room in slices, so that the port can
// close in between, and given up at the line's time limit.
class AppendDriver final : public PrinterDriver {
public:
    // With folder, path is a name in it (see AppendingPrinter).
    AppendDriver(std::string path, std::string folder, std::chrono::milliseconds line_limit)
        : name_(std::move(path)),
          folder_(std::move(folder)),
          path_(folder_.empty() ? name_ : folder_ + "/" + name_),
          line_limit_(line_limit) {}
    std::string describe() const override { return path_; }
    std::uint8_t poll_status(std::string&) override { return st_ready; }
    Delivery send(std::span<const std::uint8_t> bytes, Link& link, std::string& error) override;
    // Busy while a line is being written.
    std::uint8_t while_sending(std::uint8_t own) const override {
        return static_cast<std::uint8_t>(own & ~st_not_busy);
    }

private:
    static constexpr int slice_ms = 50;
    // The folder to open the file in (AT_FDCWD without one); -1 with error set.
    int open_folder(std::string& error) const;
    std::string name_, folder_, path_;
    std::chrono::milliseconds line_limit_;
};

int AppendDriver::open_folder(std::string& error) const {
    if (folder_.empty()) return AT_FDCWD;
    // Links to the folder are followed, as the status file's path is.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the folder " + folder_ + ": " + errno_text(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot examine the folder " + folder_ + ": " + errno_text(errno);
    } else {
        error = sim_folder_refusal(folder_, st.st_uid, st.st_mode);
        if (!error.empty()) error.pop_back();  // the full stop: messages add their own
    }
    if (!error.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

PrinterDriver::Delivery AppendDriver::send(std::span<const std::uint8_t> bytes, Link& link,
                                           std::string& error) {
    const Clock::time_point deadline = Clock::now() + line_limit_;
    // In seconds, as the SNMP printer names its time-out: "10 s", "0.3 s".
    char limit[32];
    if (line_limit_.count() % 1000 == 0)
        std::snprintf(limit, sizeof limit, "%lld s",
                      static_cast<long long>(line_limit_.count() / 1000));
    else
        std::snprintf(limit, sizeof limit, "%.1f s",
                      static_cast<double>(line_limit_.count()) / 1000.0);
    const auto progress = [&](std::size_t done) {
        return std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
    };
    const int folder = open_folder(error);
    if (folder == -1) return Delivery::failed;
    const FileDescriptor folder_closer(folder == AT_FDCWD ? -1 : folder);
    // In a folder, what is there is opened, never a file a link leads to.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (folder_.empty() ? 0 : O_NOFOLLOW);
    int fd = -1;
    while (fd < 0) {
        fd = ::openat(folder, name_.c_str(), flags, 0666);
        if (fd >= 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == ELOOP && !folder_.empty()) {
            error = "refusing " + path_ + ": it is a symbolic link";
            return Delivery::failed;
        }
        // ENXIO: a FIFO that nobody reads (yet).
        if (e != ENXIO) {
            error = "cannot open " + path_ + ": " + errno_text(e);
            return Delivery::failed;
        }
        if (link.stopping() || Clock::now() >= deadline) {
            error = "nobody read " + path_ + (link.stopping() ? "" : std::string(" for ") + limit);
            return Delivery::failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
    }
    std::size_t done = 0;
    std::string why;
    while (done < bytes.size() && why.empty()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int e = n == 0 ? ENOSPC : errno;
        if (e == EINTR) continue;
        if (e != EAGAIN) {
            why = "writing " + path_ + " stopped after " + progress(done) + ": " + errno_text(e);
        } else if (link.stopping()) {
            why = "the port closed while writing " + path_ + "; " + progress(done) + " written";
        } else if (Clock::now() >= deadline) {
            why = path_ + " took no more data for " + limit + "; " + progress(done) + " written";
        } else {
            // A FIFO whose reader is slow or has stopped: wait for room.
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, slice_ms);
        }
    }
    // A delayed write error (a full or remote disk) shows only here.
    if (::close(fd) != 0 && why.empty()) why = "writing " + path_ + " failed: " + errno_text(errno);
    if (!why.empty()) {
        error = std::move(why);
        return Delivery::failed;
    }
    return Delivery::sent;
}

}  // namespace

AppendingPrinter::AppendingPrinter(std::string output_path, std::string folder,
                                   std::chrono::milliseconds line_limit,
                                   std::chrono::milliseconds fault_hold)
    : writer_(std::make_unique<PortWorker>(
          std::make_unique<AppendDriver>(std::move(output_path), std::move(folder), line_limit),
          std::chrono::milliseconds(0), log_, reports_, fault_hold)) {
    writer_->start();
}

void AppendingPrinter::answer(std::uint8_t own, std::string fault,
                              const std::function<void(Report&)>& details) {
    writer_->answer(own, std::move(fault), details);
}

AppendingPrinter::~AppendingPrinter() = default;

bool AppendingPrinter::print(std::span<const std::uint8_t> bytes) { return writer_->queue(bytes); }

std::size_t AppendingPrinter::lines_waiting() const { return writer_->waiting(); }

void AppendingPrinter::finish() { writer_->finish(); }

// ---------------------------------------------------------------- the demo

DemoPrinter::DemoPrinter(std::shared_ptr<FileDescriptor> dir, std::string dir_path,
                         std::string file_name, std::uint8_t idle_status,
                         std::function<Clock::time_point()> now)
    : dir_(std::move(dir)),
      dir_path_(std::move(dir_path)),
      file_name_(std::move(file_name)),
      idle_status_(idle_status),
      now_(now ? std::move(now) : Clock::now) {
    if (!now) steps_ = std::make_unique<ChangeTimer>([this] { step(); });
    step();
}

DemoPrinter::~DemoPrinter() = default;

void DemoPrinter::step() {
    // Worked out in the slot's turn: a step of the timer's and the line's
    // own must not publish in the other order.
    reports_.update([this](Report& r) {
        std::lock_guard lock(mutex_);
        r.status = idle_status_;
        if (took_line_at_) {
            const auto since = now_() - *took_line_at_;
            if (since < busy_time)
                r.status = busy_status;
            else if (since < busy_time + ack_time)
                r.status = ack_status;
            else
                took_line_at_.reset();
        }
        r.answered = true;
        r.answered_at = std::chrono::system_clock::now();
    });
}

bool DemoPrinter::print(std::span<const std::uint8_t> bytes) {
    // The port takes the bytes; a printer off line or out of paper does not
    // print them. One that is busy prints them once it is done.
    if (!(idle_status_ & st_selected) || (idle_status_ & st_paper_out)) {
        record_failed((idle_status_ & st_paper_out) ? "the printer is out of paper"
                                                    : "the printer is off line");
        return true;
    }
    std::string error;
    if (!append_to_file(dir_->get(), file_name_, bytes, true, error)) {
        record_failed(std::move(error));
        return false;
    }
    Clock::time_point took;
    {
        std::lock_guard lock(mutex_);
        took = now_();
        took_line_at_ = took;
    }
    record_sent();
    step();
    if (steps_) {
        steps_->at(took + busy_time);
        steps_->at(took + busy_time + ack_time);
    }
    return true;
}

std::string demo_folder_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/vardelux-demo";
    return "/tmp/vardelux-demo-" + std::to_string(::geteuid());
}

// In a shared folder such as /tmp anyone may have put something at this
// name first; only a real folder of ours that nobody else can enter is safe
// to create files in.
std::shared_ptr<FileDescriptor> open_private_folder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the demo folder " + path + ": " + errno_text(errno) + ".";
        return nullptr;
    }
    struct stat link {};
    const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    // O_NOFOLLOW still guards against a link put there after the lstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (is_link || e == ELOOP)
            error = "refusing to use the demo folder " + path + ": it is a symbolic link.";
        else if (e == ENOTDIR)
            error = "refusing to use the demo folder " + path + ": it is not a folder.";
        else
            error = "cannot open the demo folder " + path + ": " + errno_text(e) + ".";
        return nullptr;
    }
    auto dir = std::make_shared<FileDescriptor>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot examine the demo folder " + path + ": " + errno_text(errno) + ".";
        return nullptr;
    }
    if (st.st_uid != ::geteuid()) {
        error = "refusing to use the demo folder " + path + ": it belongs to another user.";
        return nullptr;
    }
    if ((st.st_mode & 077) != 0) {
        error = "refusing to use the demo folder " + path +
                ": other users can enter it (remove it or make it private with chmod 700).";
        return nullptr;
    }
    return dir;
}

void demo_details(std::size_t index, Report& r) {
    // In the sim: files' own forms, so that the demo reads as they do.
    switch (index) {
    case 0:
        r.supplies = sim_supplies_from_text("62 toner black Black Toner\n");
        r.model = "Demo Laser 1";
        r.pages = 4711;
        r.queued_jobs = 0;
        break;
    case 1:
        // Without a suffix, as IPP's printers say it: a warning.
        r.gives_words = true;
        r.states = sim_reasons_from_text("offline\n");
        r.message = "Off line";
        r.model = "Demo Laser 2";
        r.queued_jobs = 2;
        break;
    case 2:
        r.supplies = sim_supplies_from_text("3 toner black Toner Cartridge\n");
        r.gives_words = true;
        r.states = sim_reasons_from_text("media-empty-error\ntoner-low-warning\n");
        r.message = "Out of paper";
        r.model = "Demo Laser 3";
        r.pages = 95;
        r.queued_jobs = 0;
        break;
    default: break;
    }
}

bool make_demo_printers(std::array<std::shared_ptr<PrinterPort>, 3>& printers, std::string& error) {
    const std::string folder = demo_folder_path();
    const std::shared_ptr<FileDescriptor> dir = open_private_folder(folder, error);
    if (!dir) return false;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const std::string name = "lpt" + std::to_string(i + 1) + ".txt";
        // Created, or emptied of an earlier run's lines, at once, so that
        // "tail -f" can follow a file before its first line.
        const int fd = ::openat(
            dir->get(), name.c_str(),
            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            error =
                "cannot use the demo folder: cannot open " + name + ": " + errno_text(errno) + ".";
            return false;
        }
        ::close(fd);
        auto printer = std::make_shared<DemoPrinter>(dir, folder, name, demo_idle_status[i]);
        printer->show_details([i](Report& r) { demo_details(i, r); });
        printers[i] = std::move(printer);
    }
    return true;
}

}  // namespace host::printers
