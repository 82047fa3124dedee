// SPDX-License-Identifier: MIT
// folder_watch.h - the threads on which the file printers look again: a
// watch of a status file through its folder (FolderWatch, all of them on
// one thread) and a timer for changes a printer schedules itself
// (ChangeTimer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::printers {

// Calls on_change (from the watch thread, never the caller's) whenever the
// file name in the folder dir may have changed: written, replaced (also by
// rename), removed, made, its folder removed, moved or made again.
//
// Every FolderWatch of the process shares one thread and one inotify
// instance (a user may have as few as 128 instances, and a site a thousand
// sim: printers). inotify watches the folder, not the file, since a file
// replaced by rename is a new inode. A removed or moved folder is watched
// again once its path is a folder again, looked for once every
// poll_interval; an overflowing event queue counts as a change, and so does
// a change of the folder's owner or mode. The path may come to lead to
// another folder without any event in the one watched (a link to it pointed
// elsewhere, a parent renamed and made again): the folder's parent is
// watched for its name, so that a rename there is heard at once, and the
// folder's identity at the path is looked at once every poll_interval as
// well (with many watches less often, so that all of them together look at
// most identity_looks_per_second times a second), and a new one is watched
// instead. Where inotify sees nothing (the file is a symbolic link or a
// FIFO, the folder lies on NFS, FUSE or SMB, no inotify watch is left) the
// file is looked at once every poll_interval instead: a link or a network
// file whose stat() changes, and a FIFO every time. The looks of all the
// watches with the same poll_interval come at the same instants: one
// wake-up each interval, however many.
//
// Given several names, a change of any of them is one; the first decides
// nothing more than the others (each that is a link or a FIFO makes the
// watch poll). The callbacks of all the watches run on the one thread, one
// at a time: one that blocks holds up the others. Once the destructor
// returns, on_change is not running and is never called again.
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
    // False when the watch could not start (no descriptor or thread left):
    // nobody is told of changes then.
    bool started() const { return started_; }
    // Where the watch polls, the next look calls on_change even when stat()
    // sees no change (inotify tells of every write anyway). For on_change
    // itself, after a read that a write in the same tick could have missed.
    void look_again();
    // Calls on_change once more after delay, whether or not anything is
    // heard: for a read that must wait until its file has settled.
    void look_later(std::chrono::milliseconds delay);

    // How many full looks at where their paths lead (a stat() each) the
    // watches that inotify hears in full make in a second together, at
    // most, once there are more of them than that: 1,000 stat()s a second
    // would cost more than the rest of an idle process.
    static constexpr int identity_looks_per_second = 100;

    struct State;  // what the shared thread keeps of one watch

private:
    std::shared_ptr<State> state_;
    bool started_ = false;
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
