// SPDX-License-Identifier: MIT
#include "host/printers/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace host::printers {

namespace {

constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes made elsewhere inotify never hears of.
bool remote_file_system(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x65735546UL:  // FUSE
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x564C5346UL:  // VirtualBox shared folders (vboxsf)
        return true;
    default: return false;
    }
}

}  // namespace

// What stat() says of the file, to tell a change while polling.
struct FolderWatch::Look {
    bool exists = false;
    bool fifo = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool same_as(const Look& o) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return exists == o.exists && device == o.device && inode == o.inode && mode == o.mode &&
               size == o.size && same(modified, o.modified) && same(changed, o.changed);
    }
};

FolderWatch::Look FolderWatch::look_at(const std::string& path) {
    struct stat st {};
    FolderWatch::Look l;
    if (::stat(path.c_str(), &st) != 0) return l;
    l.exists = true;
    l.fifo = S_ISFIFO(st.st_mode);
    l.device = st.st_dev;
    l.inode = st.st_ino;
    l.mode = st.st_mode;
    l.size = st.st_size;
    l.modified = st.st_mtim;
    l.changed = st.st_ctim;
    return l;
}

std::vector<FolderWatch::Look> FolderWatch::look_at_all() const {
    std::vector<Look> looks;
    for (const std::string& name : names_) looks.push_back(look_at(dir_ + "/" + name));
    return looks;
}

// ---------------------------------------------------------------- FolderWatch

FolderWatch::FolderWatch(std::string dir, std::string name, std::function<void()> on_change,
                         std::chrono::milliseconds poll_interval)
    : FolderWatch(std::move(dir), std::vector<std::string>{std::move(name)}, std::move(on_change),
                  poll_interval) {}

FolderWatch::FolderWatch(std::string dir, std::vector<std::string> names,
                         std::function<void()> on_change, std::chrono::milliseconds poll_interval)
    : dir_(std::move(dir)),
      names_(std::move(names)),
      on_change_(std::move(on_change)),
      poll_interval_(poll_interval) {
    // Armed before the constructor returns: every change after it is told.
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ >= 0) arm();
    set_mode(inotify_fd_ < 0 ? Mode::polling : watch_ < 0 ? Mode::folder_missing : choose_mode());
    stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd_ >= 0) thread_ = std::thread(&FolderWatch::run, this, look_at_all());
}

FolderWatch::~FolderWatch() {
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0) {
        const ssize_t n = ::write(stop_fd_, &one, sizeof one);
        (void)n;
    }
    if (thread_.joinable()) thread_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

FolderWatch::Mode FolderWatch::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void FolderWatch::set_mode(Mode m) {
    std::lock_guard lock(mutex_);
    mode_ = m;
}

FolderWatch::FolderId FolderWatch::folder_now() const {
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_mode, st.st_uid};
}

bool FolderWatch::arm() {
    // Looked at before the watch is made: a folder put at the path in
    // between shows as a change on the next look, never as one unseen.
    watched_ = folder_now();
    watch_ = ::inotify_add_watch(inotify_fd_, dir_.c_str(), folder_events);
    return watch_ >= 0;
}

// With the folder watched: whether inotify will hear of the file's changes.
FolderWatch::Mode FolderWatch::choose_mode() const {
    if (remote_file_system(dir_)) return Mode::polling;
    // A link's target and what is written into a FIFO raise no event in
    // this folder.
    for (const std::string& name : names_) {
        struct stat st {};
        const std::string path = dir_ + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode)))
            return Mode::polling;
    }
    return Mode::inotify;
}

void FolderWatch::run(std::vector<Look> last) {
    const int in = inotify_fd_;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {in, POLLIN, 0}};
        // Also with inotify: the path may lead elsewhere without an event.
        const int timeout = static_cast<int>(std::max<long long>(1, poll_interval_.count()));
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        bool changed = false;
        if (in >= 0 && (fds[1].revents & POLLIN)) {
            for (;;) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got <= 0) break;
                for (ssize_t at = 0; at < got;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    if (ev->mask & IN_Q_OVERFLOW) {
                        changed = true;  // events were lost: anything may have happened
                    } else if (ev->wd != watch_) {
                        continue;  // the end of a watch given up before
                    } else if (ev->mask &
                               (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                        // A moved folder would be followed to its new name;
                        // the printer's path is what counts.
                        if (!(ev->mask & IN_IGNORED)) ::inotify_rm_watch(in, watch_);
                        watch_ = -1;
                        changed = true;
                    } else if (ev->len == 0 ||
                               std::find(names_.begin(), names_.end(), ev->name) != names_.end()) {
                        // The folder's own owner or mode (made unreadable and
                        // readable again), or the file.
                        changed = true;
                    }
                }
            }
        }
        // Another folder at the path, or this one with another owner or mode.
        if (in >= 0 && watch_ >= 0 && !(folder_now() == watched_)) {
            ::inotify_rm_watch(in, watch_);
            watch_ = -1;
            changed = true;
        }
        // A folder made again (or another folder moved to the path).
        if (in >= 0 && watch_ < 0 && arm()) changed = true;
        std::vector<Look> now = look_at_all();
        const Mode m = in < 0 ? Mode::polling : watch_ < 0 ? Mode::folder_missing : choose_mode();
        set_mode(m);
        if (m != Mode::inotify) {
            for (std::size_t i = 0; i < now.size(); ++i)
                if (!now[i].same_as(last[i]) || now[i].fifo) changed = true;
            if (look_again_.exchange(false)) changed = true;
        }
        last = std::move(now);
        if (changed) on_change_();
    }
}

// ---------------------------------------------------------------- ChangeTimer

ChangeTimer::ChangeTimer(std::function<void()> on_change)
    : on_change_(std::move(on_change)), thread_(&ChangeTimer::run, this) {}

ChangeTimer::~ChangeTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ChangeTimer::at(Clock::time_point when) {
    {
        std::lock_guard lock(mutex_);
        due_.push_back(when);
    }
    cv_.notify_all();
}

void ChangeTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const auto first = std::min_element(due_.begin(), due_.end());
        // A copy: at() may grow the list while the wait has the lock let go,
        // and the wait reads its deadline again when it wakes.
        const Clock::time_point when = *first;
        if (Clock::now() < when) {
            cv_.wait_until(lock, when);
            continue;
        }
        due_.erase(first);
        lock.unlock();
        on_change_();
        lock.lock();
    }
}

}  // namespace host::printers
