// SPDX-License-Identifier: MIT
// device.cpp - printers behind Linux device nodes: the parallel port
// driver (/dev/lpN) and the USB printer class driver (/dev/usb/lpN), and the
// search for them when no port is given.
#include "host/printers/device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace host::printers {

namespace {

class SystemDeviceIo final : public DeviceIo {
public:
    Node inspect(const std::string& path) override {
        Node node;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            node.error = errno;
            return node;
        }
        node.is_char = S_ISCHR(st.st_mode);
        node.major = ::major(st.st_rdev);
        node.minor = ::minor(st.st_rdev);
        std::vector<char> buffer(4096);
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            node.group = found->gr_name;
        return node;
    }
    int open(const std::string& path) override {
        // Non-blocking: the parallel driver refuses a blocking open while the
        // printer is off line or out of paper, which is just what we show.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        return fd < 0 ? -errno : fd;
    }
    int get_status(int fd) override {
        int status = 0;
        if (::ioctl(fd, LPGETSTATUS, &status) != 0) return -errno;
        return status & 0xFF;
    }
    int set_abort(int fd) override { return ::ioctl(fd, LPABORT, 1) != 0 ? -errno : 0; }
    long write(int fd, std::span<const std::uint8_t> bytes) override {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        return n < 0 ? -errno : static_cast<long>(n);
    }
    int wait_writable(int fd, int timeout_ms) override {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0) return errno == EINTR ? 0 : -errno;
        if (r == 0) return 0;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -EIO;
        return 1;
    }
    void close(int fd) override { ::close(fd); }
    std::int64_t now_ms() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::string open_error(const std::string& path, int error, const std::string& group) {
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string g = group.empty() || group == "root" ? "lp" : group;
        return "cannot open " + path + ": permission denied; the user needs to be in its group " +
               (group.empty() ? "(usually lp)" : g) + ", for example after 'sudo usermod -aG " + g +
               " $USER' and logging in again.";
    }
    case EBUSY: return path + " is busy: another program (often the print spooler) has it open.";
    case ENXIO:
    case ENODEV: return path + " has no printer port behind it.";
    default: return "cannot open " + path + ": " + errno_text(error) + ".";
    }
}

}  // namespace

std::shared_ptr<DeviceIo> system_device_io() {
    static const std::shared_ptr<DeviceIo> io = std::make_shared<SystemDeviceIo>();
    return io;
}

namespace {

// The device itself, run by the port's worker.
class DeviceDriver final : public PrinterDriver {
public:
    DeviceDriver(std::shared_ptr<DeviceIo> io, std::string path, DeviceKind kind, int fd)
        : io_(std::move(io)),
          path_(std::move(path)),
          kind_(kind),
          fd_(fd),
          poll_interval_ms_((kind == DeviceKind::parallel ? DevicePrinter::parallel_poll_interval
                                                          : DevicePrinter::usb_poll_interval)
                                .count()) {}
    ~DeviceDriver() override { drop_device(); }
    std::string describe() const override { return path_; }
    std::uint8_t poll_status(std::string& fault) override;
    Delivery send(std::span<const std::uint8_t> bytes, Link& link, std::string& error) override;
    // It holds the bits of a failed job itself, on the device layer's clock.
    bool shows_own_faults() const override { return true; }
    std::uint8_t while_sending(std::uint8_t polled) const override;

private:
    bool reopen(std::string& why);
    void drop_device();
    bool wait_step(Link& link, std::int64_t& next_refresh_ms);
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

// The port is not busy while our own job sits in the USB driver: the printer
// class knows no busy line, so a job in flight is what busy means there.
std::uint8_t DeviceDriver::while_sending(std::uint8_t polled) const {
    return kind_ == DeviceKind::usb ? static_cast<std::uint8_t>(polled & ~st_not_busy) : polled;
}

bool DeviceDriver::reopen(std::string& why) {
    if (fd_ >= 0) return true;
    const int fd = io_->open(path_);
    if (fd < 0) {
        why = "cannot open " + path_ + ": " + errno_text(-fd);
        return false;
    }
    fd_ = fd;
    // Without it the parallel driver sleeps and retries a write to a printer
    // that is off line or out of paper, holding the port the status needs.
    (void)io_->set_abort(fd_);
    return true;
}

// Closing also cancels a USB transfer that has not completed.
void DeviceDriver::drop_device() {
    if (fd_ >= 0) io_->close(fd_);
    fd_ = -1;
}

void DeviceDriver::hold_fault(std::uint8_t bits) {
    held_bits_ = static_cast<std::uint8_t>(held_bits_ | bits);
    hold_until_ms_ = io_->now_ms() + DevicePrinter::fault_hold_ms;
}

std::uint8_t DeviceDriver::poll_status(std::string& fault) {
    if (!reopen(fault)) return st_device_gone;
    const int raw = io_->get_status(fd_);
    if (raw < 0) {
        // Unplugged (ENODEV) or broken: try a fresh open on the next poll, so
        // that a printer plugged in again is found again.
        fault = "reading the status of " + path_ + " failed: " + errno_text(-raw);
        drop_device();
        return st_device_gone;
    }
    std::uint8_t s =
        kind_ == DeviceKind::parallel ? parallel_bios_status(raw) : usb_bios_status(raw);
    if (ack_pending_) {
        s |= st_ack;
        ack_pending_ = false;
    }
    if (held_bits_ != 0 && io_->now_ms() < hold_until_ms_)
        s |= held_bits_;
    else
        held_bits_ = 0;
    return s;
}

// Between two tries: the USB driver can say when a transfer is done; the
// parallel driver has no poll and is simply asked again a little later. The
// status stays fresh meanwhile. False when the device went away.
bool DeviceDriver::wait_step(Link& link, std::int64_t& next_refresh_ms) {
    if (kind_ == DeviceKind::usb) {
        if (io_->wait_writable(fd_, 100) < 0) return false;
    } else {
        io_->sleep_ms(20);
    }
    if (io_->now_ms() >= next_refresh_ms) {
        next_refresh_ms = io_->now_ms() + poll_interval_ms_;
        link.refresh();
    }
    return fd_ >= 0;
}

PrinterDriver::Delivery DeviceDriver::send(std::span<const std::uint8_t> bytes, Link& link,
                                           std::string& error) {
    const auto fail = [&](std::string why, std::uint8_t bits) {
        error = std::move(why);
        hold_fault(bits);
        link.refresh();
        return Delivery::failed;
    };
    if (!reopen(error)) return fail(error, st_device_gone);
    const auto progress = [&](std::size_t done) {
        return std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes sent";
    };
    std::int64_t last_progress_ms = io_->now_ms();
    std::int64_t next_refresh_ms = last_progress_ms + poll_interval_ms_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (link.stopping())
            return fail("the port closed while sending; " + progress(done), st_timeout);
        const long n = io_->write(fd_, bytes.subspan(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            last_progress_ms = io_->now_ms();
            continue;
        }
        if (n == 0 || n == -EAGAIN || n == -EINTR) {
            if (io_->now_ms() - last_progress_ms >= DevicePrinter::write_deadline_ms)
                return fail(path_ + " took no data for " +
                                std::to_string(DevicePrinter::write_deadline_ms / 1000) + " s; " +
                                progress(done),
                            st_timeout);
            if (!wait_step(link, next_refresh_ms)) {
                drop_device();
                return fail(path_ + " went away; " + progress(done), st_device_gone);
            }
            continue;
        }
        // EIO (off line, error), ENOSPC (out of paper) with LPABORT set,
        // ENODEV when unplugged.
        const std::string why = "writing to " + path_ +
                                " failed: " + errno_text(static_cast<int>(-n)) + "; " +
                                progress(done);
        if (n == -ENODEV || n == -ENXIO) drop_device();
        return fail(why, st_io_error);
    }
    if (kind_ == DeviceKind::usb) {
        // The USB driver returns from a non-blocking write as soon as the
        // transfer is queued, and closing the device would cancel it: the line
        // is sent only when the driver reports the transfer complete.
        for (;;) {
            const int w = io_->wait_writable(fd_, 100);
            if (w > 0) break;
            if (w < 0) {
                drop_device();
                return fail(path_ + " went away before the printer took the data", st_device_gone);
            }
            if (link.stopping()) {
                drop_device();
                return fail("the port closed before the printer took the data", st_timeout);
            }
            if (io_->now_ms() - last_progress_ms >= DevicePrinter::write_deadline_ms) {
                drop_device();  // cancels the transfer: nothing half-sent arrives later
                return fail("the printer did not take the data within " +
                                std::to_string(DevicePrinter::write_deadline_ms / 1000) + " s",
                            st_timeout);
            }
            if (io_->now_ms() >= next_refresh_ms) {
                next_refresh_ms = io_->now_ms() + poll_interval_ms_;
                link.refresh();
                if (fd_ < 0)
                    return fail(path_ + " went away before the printer took the data",
                                st_device_gone);
            }
        }
        ack_pending_ = true;
    }
    link.refresh();
    return Delivery::sent;
}

}  // namespace

DevicePrinter::DevicePrinter(std::shared_ptr<DeviceIo> io, std::string path, DeviceKind kind,
                             int fd)
    : WorkerPort(std::make_unique<DeviceDriver>(std::move(io), std::move(path), kind, fd),
                 kind == DeviceKind::parallel ? parallel_poll_interval : usb_poll_interval),
      kind_(kind) {}

namespace {

// open_device_printer, also telling the group of a device that refused us
// for want of permission.
std::shared_ptr<DevicePrinter> open_device(const std::shared_ptr<DeviceIo>& io,
                                           const std::string& path, std::string& error,
                                           std::string& denied_group) {
    const DeviceIo::Node node = io->inspect(path);
    if (node.error == ENOENT) {
        error = path + " does not exist (is the printer connected and switched on?).";
        return nullptr;
    }
    if (node.error != 0) {
        error = "cannot examine " + path + ": " + errno_text(node.error) + ".";
        return nullptr;
    }
    DeviceKind kind;
    if (node.is_char && node.major == lp_major) {
        kind = DeviceKind::parallel;
    } else if (node.is_char && node.major == usblp_major && node.minor < usblp_minor_count) {
        kind = DeviceKind::usb;
    } else {
        error = path + " is not a parallel or USB printer device.";
        return nullptr;
    }
    const int fd = io->open(path);
    if (fd < 0) {
        error = open_error(path, -fd, node.group);
        if (-fd == EACCES || -fd == EPERM)
            denied_group = node.group.empty() || node.group == "root" ? "lp" : node.group;
        return nullptr;
    }
    (void)io->set_abort(fd);
    return std::make_shared<DevicePrinter>(io, path, kind, fd);
}

}  // namespace

std::shared_ptr<DevicePrinter> open_device_printer(const std::shared_ptr<DeviceIo>& io,
                                                   const std::string& path, std::string& error) {
    std::string denied_group;
    return open_device(io, path, error, denied_group);
}

std::vector<std::shared_ptr<DevicePrinter>> detect_device_printers(
    const std::shared_ptr<DeviceIo>& io, DetectionNotes* notes) {
    std::vector<std::string> candidates;
    for (int i = 0; i < 3; ++i) candidates.push_back("/dev/lp" + std::to_string(i));
    for (int i = 0; i < 16; ++i) candidates.push_back("/dev/usb/lp" + std::to_string(i));
    std::vector<std::shared_ptr<DevicePrinter>> found;
    for (const std::string& path : candidates) {
        if (found.size() == 3) break;
        std::string ignored, denied_group;
        if (auto printer = open_device(io, path, ignored, denied_group))
            found.push_back(std::move(printer));
        else if (notes && !denied_group.empty() && notes->denied_group.empty())
            notes->denied_group = denied_group;
    }
    return found;
}

}  // namespace host::printers
