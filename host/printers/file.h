// SPDX-License-Identifier: MIT
// file.h - printers whose printed bytes are appended to a file by a worker
// (AppendingPrinter, under file:PATH and sim:DIR), and the append itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/printers/backend.h"

namespace host::printers {

class PortWorker;

// A printer whose printed bytes are appended to a file, by a worker thread:
// a FIFO nobody reads, or whose reader has stopped, holds up only the worker.
// Each line is given line_limit (line_time_limit unless a test shortens it);
// a line that fails shows as an I/O error for fault_hold
// (PrinterDriver::fault_hold unless a test shortens it). While a line is on
// its way the printer reads
// busy.
class AppendingPrinter : public Backend {
public:
    static constexpr std::chrono::milliseconds line_time_limit = std::chrono::seconds(10);

    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) final;
    std::size_t lines_waiting() const final;
    void finish() final;

protected:
    // With folder: output_path is a name in it, opened relative to it
    // without following a link, and only while the folder passes
    // sim_folder_refusal.
    explicit AppendingPrinter(std::string output_path, std::string folder = {},
                              std::chrono::milliseconds line_limit = line_time_limit,
                              std::chrono::milliseconds fault_hold = std::chrono::seconds(2));
    ~AppendingPrinter() override;
    // Publishes the printer's own status, with the writer's part added and
    // what details puts in the Report besides.
    void answer(std::uint8_t own, std::string fault = {},
                const std::function<void(Report&)>& details = {});

private:
    std::unique_ptr<PortWorker> writer_;
};

// file:PATH. Always ready (90h), published at once; printed bytes are
// appended to PATH.
class FilePrinter final : public AppendingPrinter {
public:
    explicit FilePrinter(std::string path, std::chrono::milliseconds line_limit = line_time_limit,
                         std::chrono::milliseconds fault_hold = std::chrono::seconds(2))
        : AppendingPrinter(path, {}, line_limit, fault_hold), path_(std::move(path)) {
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

// Appends bytes to a file (creating it, 0666 less the umask) in full or
// reports why not.
[[nodiscard]] bool append_to_file(int dir_fd, const std::string& path,
                                  std::span<const std::uint8_t> bytes, bool no_follow,
                                  std::string& error);

}  // namespace host::printers
