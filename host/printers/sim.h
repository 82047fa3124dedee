// SPDX-License-Identifier: MIT
// sim.h - the sim: printer: a folder whose status file a user or a script
// writes, watched for its changes, and the rules it reads the folder by.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/printers/file.h"
#include "host/printers/file_stamp.h"
#include "host/printers/folder_watch.h"

namespace host::printers {

// The status a sim: printer shows for the text of its status file: two hex
// digits with an optional 0x and trailing white space ("90", "0x28\n"). An
// empty file is a file being rewritten ("echo 28 > status" truncates first):
// the previous status stays. Anything else reads as an I/O error (08h).
std::uint8_t sim_status_from_text(std::string_view text, std::uint8_t previous);

// The optional files of a sim: folder beside its status file.
inline constexpr std::array<const char*, 6> sim_detail_files = {"supplies", "reasons", "message",
                                                                "model",    "pages",   "jobs"};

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
    // soon after a change to be sure of it. A file that was read with
    // something in it and reads empty that soon may be one being rewritten
    // in place (truncated, not yet written): it keeps what it said until it
    // has settled, and held is how long that takes (zero: none held).
    bool read_detail_files(WallClock::time_point read_at, std::chrono::milliseconds& held);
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

}  // namespace host::printers
