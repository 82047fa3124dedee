// SPDX-License-Identifier: MIT
// folder_watch.h - the threads on which the file printers look again: a
// watch of a status file through its folder (FolderWatch) and a timer for
// changes a printer schedules itself (ChangeTimer).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::printers {

// Calls on_change (from a thread of its own) whenever the file name in the
// folder dir may have changed: written, replaced (also by rename), removed,
// made, its folder removed, moved or made again.
//
// inotify watches the folder, not the file, since a file replaced by rename
// is a new inode. A removed or moved folder is watched again once its path
// is a folder again, looked for once every poll_interval; an overflowing
// event queue counts as a change, and so does a change of the folder's
// owner or mode. The path may come to lead to another folder without any
// event in the one watched (a link to it pointed elsewhere, a parent renamed
// and made again), so the folder's identity is looked at once every
// poll_interval as well, and a new one is watched instead. Where inotify
// sees nothing (the file is a symbolic link or a FIFO, the folder lies on
// NFS, FUSE or SMB) the file is looked at once every poll_interval instead:
// a link or a network file whose stat() changes, and a FIFO every time.
//
// Given several names, a change of any of them is one; the first decides
// nothing more than the others (each that is a link or a FIFO makes the
// watch poll).
class FolderWatch {
public:
    FolderWatch(std::string dir, std::string name, std::function<void()> on_change,
                std::chrono::milliseconds poll_interval = std::chrono::seconds(1));
    FolderWatch(std::string dir, std::vector<std::string> names, std::function<void()> on_change,
                std::chrono::milliseconds poll_interval = std::chrono::seconds(1));
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // How the file is watched at the moment, for tests and messages.
    enum class Mode { starting, inotify, polling, folder_missing };
    Mode mode() const;
    // False when the watch could not start (no descriptor left): nobody is
    // told of changes then.
    bool started() const { return thread_.joinable(); }
    // Where the watch polls, the next look calls on_change even when stat()
    // sees no change (inotify tells of every write anyway). For on_change
    // itself, after a read that a write in the same tick could have missed.
    void look_again() { look_again_.store(true); }

private:
    struct Look;  // what stat() said of the file
    static Look look_at(const std::string& path);
    std::vector<Look> look_at_all() const;
    void run(std::vector<Look> last);
    bool arm();
    // Where the path leads: the folder watched must be the one found there.
    struct FolderId {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        bool operator==(const FolderId&) const = default;
    };
    FolderId folder_now() const;
    Mode choose_mode() const;
    void set_mode(Mode m);

    const std::string dir_;
    const std::vector<std::string> names_;
    const std::function<void()> on_change_;
    const std::chrono::milliseconds poll_interval_;
    std::atomic<bool> look_again_{false};
    int stop_fd_ = -1;
    int inotify_fd_ = -1;
    int watch_ = -1;    // the folder's watch descriptor, -1 without one
    FolderId watched_;  // the folder at the path when watch_ was made
    mutable std::mutex mutex_;
    Mode mode_ = Mode::starting;
    std::thread thread_;
};

// Calls on_change (from a thread of its own) at the times it is given; with
// nothing due it sleeps without waking.
class ChangeTimer {
public:
    using Clock = std::chrono::steady_clock;
    explicit ChangeTimer(std::function<void()> on_change);
    ~ChangeTimer();
    ChangeTimer(const ChangeTimer&) = delete;
    ChangeTimer& operator=(const ChangeTimer&) = delete;
    void at(Clock::time_point when);

private:
    void run();
    const std::function<void()> on_change_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> due_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace host::printers
