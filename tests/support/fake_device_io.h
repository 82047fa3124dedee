// SPDX-License-Identifier: MIT
// fake_device_io.h - a stand-in for the kernel's printer drivers: device
// nodes, status bytes, write and poll results from a script, and a clock that
// only moves when the printer code waits.
#pragma once

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/printers/device.h"

namespace testing_pc {

class FakeDeviceIo : public host::printers::DeviceIo {
public:
    struct Device {
        Node node;
        int open_error = 0;    // errno that open() fails with, 0 to succeed
        int raw = 0;           // what LPGETSTATUS gives
        int status_error = 0;  // errno that LPGETSTATUS fails with, 0 to succeed
    };
    static constexpr long take_all = -1000;  // a write that takes every byte

    // A character device of the parallel or USB printer driver.
    void add(const std::string& path, unsigned major, int raw, unsigned minor = 0) {
        std::lock_guard lock(mutex_);
        Device d;
        d.node.is_char = true;
        d.node.major = major;
        d.node.minor = minor;
        d.node.group = "lp";
        d.raw = raw;
        devices_[path] = d;
    }
    template <class Fn>
    void with_device(const std::string& path, Fn fn) {
        std::lock_guard lock(mutex_);
        fn(devices_[path]);
    }
    void set_raw(const std::string& path, int raw) {
        with_device(path, [&](Device& d) { d.raw = raw; });
    }
    // Results of the next write() calls: n > 0 takes up to n bytes, take_all
    // every byte, anything else is returned as it is (-EIO, -EAGAIN, 0). When
    // the script is empty, write_otherwise applies.
    void script_writes(std::initializer_list<long> results) {
        std::lock_guard lock(mutex_);
        writes_.insert(writes_.end(), results);
    }
    void script_waits(std::initializer_list<int> results) {
        std::lock_guard lock(mutex_);
        waits_.insert(waits_.end(), results);
    }
    long write_otherwise = take_all;
    int wait_otherwise = 1;
    // Runs at the start of every write(), outside the fake's lock, so a test
    // can look at the port while a job is being sent.
    std::function<void()> on_write;

    std::vector<std::uint8_t> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    int aborts_set() const {
        std::lock_guard lock(mutex_);
        return aborts_;
    }
    void advance_ms(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        now_ms_ += ms;
    }

    Node inspect(const std::string& path) override {
        std::lock_guard lock(mutex_);
        const auto it = devices_.find(path);
        if (it == devices_.end()) {
            Node missing;
            missing.error = ENOENT;
            return missing;
        }
        return it->second.node;
    }
    int open(const std::string& path) override {
        std::lock_guard lock(mutex_);
        const auto it = devices_.find(path);
        if (it == devices_.end()) return -ENOENT;
        if (it->second.open_error != 0) return -it->second.open_error;
        const int fd = next_fd_++;
        open_[fd] = path;
        return fd;
    }
    int get_status(int fd) override {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) return -EBADF;
        const Device& d = devices_[it->second];
        return d.status_error != 0 ? -d.status_error : d.raw;
    }
    int set_abort(int fd) override {
        std::lock_guard lock(mutex_);
        if (open_.count(fd) == 0) return -EBADF;
        ++aborts_;
        return 0;
    }
    long write(int fd, std::span<const std::uint8_t> bytes) override {
        if (on_write) on_write();
        std::lock_guard lock(mutex_);
        if (open_.count(fd) == 0) return -EBADF;
        long r = write_otherwise;
        if (!writes_.empty()) {
            r = writes_.front();
            writes_.pop_front();
        }
        if (r == take_all || r > 0) {
            const std::size_t n =
                r == take_all ? bytes.size() : std::min(bytes.size(), static_cast<std::size_t>(r));
            written_.insert(written_.end(), bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(n));
            return static_cast<long>(n);
        }
        return r;
    }
    int wait_writable(int fd, int timeout_ms) override {
        std::lock_guard lock(mutex_);
        if (open_.count(fd) == 0) return -EIO;
        int r = wait_otherwise;
        if (!waits_.empty()) {
            r = waits_.front();
            waits_.pop_front();
        }
        if (r == 0) now_ms_ += timeout_ms;
        return r;
    }
    void close(int fd) override {
        std::lock_guard lock(mutex_);
        if (open_.erase(fd) > 0) ++closes_;
    }
    std::int64_t now_ms() override {
        std::lock_guard lock(mutex_);
        return now_ms_;
    }
    void sleep_ms(int ms) override {
        std::lock_guard lock(mutex_);
        now_ms_ += ms;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;
    std::map<int, std::string> open_;
    std::deque<long> writes_;
    std::deque<int> waits_;
    std::vector<std::uint8_t> written_;
    int next_fd_ = 3;
    int closes_ = 0;
    int aborts_ = 0;
    std::int64_t now_ms_ = 1000;
};

// The monitor's test line as it reaches the port: 76 characters, CR LF CR.
inline std::vector<std::uint8_t> test_line_bytes() {
    const std::string s =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 1234567890 @#$%^&*()+?\r\n\r";
    return {s.begin(), s.end()};
}

}  // namespace testing_pc
