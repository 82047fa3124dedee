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
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "host/printers/file_stamp.h"

namespace host::printers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
// In the parent only what happens to the folder's name, and to the parent.
constexpr std::uint32_t parent_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t name_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t self_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// A watch inotify has no room for is tried again this seldom, not at every
// look: the limit is the user's, and other programs free their watches
// rarely.
constexpr auto room_retry = std::chrono::seconds(30);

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

// What stat() says of the file, to tell a change while polling: its stamp
// and, beyond it, its mode (a link or FIFO put in its place).
struct Look {
    bool exists = false;
    bool fifo = false;
    mode_t mode = 0;
    FileStamp stamp;

    bool same_as(const Look& o) const {
        return exists == o.exists && mode == o.mode && stamp == o.stamp;
    }
};

Look look_at(const std::string& path) {
    struct stat st {};
    Look l;
    if (::stat(path.c_str(), &st) != 0) return l;
    l.exists = true;
    l.fifo = S_ISFIFO(st.st_mode);
    l.mode = st.st_mode;
    l.stamp = file_stamp(st);
    return l;
}

// Where a path leads: the folder watched must be the one found there.
struct FolderId {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const FolderId&) const = default;
};

FolderId folder_at(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_mode, st.st_uid};
}

// The folder the path names dir in, and the name, taken from the path as
// written: a link re-pointed or a folder renamed there is an event in it.
// False where the path does not end in a name ("/", ".", "..").
bool split_path(std::string dir, std::string& parent, std::string& leaf) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    leaf = slash == std::string::npos ? dir : dir.substr(slash + 1);
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return !leaf.empty() && leaf != "." && leaf != ".." && dir != "/";
}

}  // namespace

// One watch as the shared thread keeps it. Fixed from the start: the paths,
// the callback, the interval. The rest belongs to the thread once the watch
// is on the hub (the descriptors change under the hub's lock, which the
// destructor takes to give them back).
struct FolderWatch::State {
    std::string dir;
    std::vector<std::string> names;
    std::function<void()> on_change;
    Clock::duration interval;
    bool has_parent = false;
    std::string parent, leaf;
    std::size_t slot = 0;  // spreads the full looks of many watches over the ticks

    std::atomic<bool> look_again{false};
    std::atomic<Mode> mode{Mode::starting};

    int folder_wd = -1;  // the folder's watch descriptor, -1 without one
    int parent_wd = -1;
    FolderId watched;  // the folder at the path when folder_wd was made
    bool folder_no_room = false, parent_no_room = false;
    Clock::time_point folder_room_at{}, parent_room_at{};  // when to try again
    bool remote = false;   // on a file system inotify hears nothing of
    bool linkish = false;  // a name is a link or a FIFO
    std::vector<Look> last;
    Clock::time_point due{};
    // When on_change is to be called whatever is heard (look_later); under
    // the hub's lock.
    Clock::time_point later = Clock::time_point::max();
    // Set by events, taken by the next look.
    bool changed = false, look_now = false, names_moved = false;
    bool removed = false;

    std::vector<Look> look_at_all() const {
        std::vector<Look> looks;
        for (const std::string& name : names) looks.push_back(look_at(dir + "/" + name));
        return looks;
    }
    // A link's target and what is written into a FIFO raise no event in
    // the folder.
    bool any_name_linkish() const {
        for (const std::string& name : names) {
            struct stat st {};
            const std::string path = dir + "/" + name;
            if (::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode)))
                return true;
        }
        return false;
    }
};

namespace {

using State = FolderWatch::State;
using Mode = FolderWatch::Mode;

// The one thread and inotify instance of every FolderWatch: a poll over the
// inotify descriptor and a wake-up descriptor, with a timeout to the next
// look that is due. The thread runs while there are watches.
class WatchHub {
public:
    // Never destroyed: a watch left at exit must not meet a hub gone.
    static WatchHub& instance() {
        static WatchHub* hub = new WatchHub;
        return *hub;
    }

    // Arms the watch before it returns; false when the thread cannot run.
    bool add(const std::shared_ptr<State>& s);
    // Once it returns, s's callback is not running and never runs again.
    void remove(const std::shared_ptr<State>& s);
    // s's callback is called at at (or soon after) whatever is heard.
    void look_later(State& s, Clock::time_point at);

private:
    struct User {
        State* state;
        bool parent;  // watching the folder's parent for its name
    };

    bool start();  // with life_ held
    void stop();   // with life_ held
    void run();
    void handle(const inotify_event& ev);              // with mutex_ held
    bool arm_folder(State& s, Clock::time_point now);  // with mutex_ held
    void arm_parent(State& s, Clock::time_point now);  // with mutex_ held
    void release(int& wd, State& s);                   // with mutex_ held
    void forget_wd(int wd);                            // with mutex_ held
    // The look at one watch, on the thread, without the lock; true when its
    // owner is to be told.
    bool look(State& s, bool due, Clock::time_point now, std::size_t count);
    Mode mode_of(const State& s) const;
    void schedule(State& s, Clock::time_point now, std::size_t count) const;
    void wake();

    std::mutex life_;  // starting and stopping the thread
    std::mutex mutex_;
    std::condition_variable idle_;     // busy_ let go
    std::atomic<int> inotify_fd_{-1};  // made again by add() when it could not be
    int wake_fd_ = -1;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    Clock::time_point epoch_ = Clock::now();  // the ticks of every interval count from here
    std::size_t next_slot_ = 0;
    std::vector<std::shared_ptr<State>> watches_;
    std::unordered_map<int, std::vector<User>> users_;  // by watch descriptor
    const State* busy_ = nullptr;  // looked at or told by the thread, without the lock
};

bool WatchHub::start() {
    if (thread_.joinable()) return true;
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return false;
    stopping_ = false;
    try {
        thread_ = std::thread(&WatchHub::run, this);
    } catch (const std::system_error&) {
        ::close(wake_fd_);
        wake_fd_ = -1;
        return false;
    }
    thread_id_.store(thread_.get_id());
    return true;
}

void WatchHub::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard lock(mutex_);
    ::close(wake_fd_);
    wake_fd_ = -1;
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    inotify_fd_ = -1;
    users_.clear();
}

void WatchHub::wake() {
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
}

void WatchHub::look_later(State& s, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (stopping_ || wake_fd_ < 0) return;
    s.later = std::min(s.later, at);
    // The thread works out its next wait after each round of looks.
    if (thread_id_.load() != std::this_thread::get_id()) wake();
}

bool WatchHub::add(const std::shared_ptr<State>& s) {
    std::lock_guard life(life_);
    if (!start()) return false;
    {
        std::lock_guard lock(mutex_);
        // Made again when it could not be before (no descriptor left then).
        if (inotify_fd_ < 0) inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const Clock::time_point now = Clock::now();
        s->slot = next_slot_++;
        s->has_parent = split_path(s->dir, s->parent, s->leaf);
        // Armed before the constructor returns: every change after it is told.
        if (inotify_fd_ >= 0) {
            arm_parent(*s, now);
            arm_folder(*s, now);
        }
        s->last = s->look_at_all();
        s->mode.store(mode_of(*s));
        watches_.push_back(s);
        schedule(*s, now, watches_.size());
    }
    wake();  // its first look may come before the one the thread waits for
    return true;
}

void WatchHub::remove(const std::shared_ptr<State>& s) {
    const bool on_thread = std::this_thread::get_id() == thread_id_;
    bool empty = false;
    {
        std::unique_lock lock(mutex_);
        s->removed = true;
        std::erase(watches_, s);
        // On the thread itself, the call in flight is the caller's.
        if (!on_thread) idle_.wait(lock, [&] { return busy_ != s.get(); });
        release(s->folder_wd, *s);
        release(s->parent_wd, *s);
        empty = watches_.empty();
    }
    if (!empty || on_thread) return;
    std::lock_guard life(life_);
    bool still_empty = false;
    {
        std::lock_guard lock(mutex_);
        still_empty = watches_.empty();
    }
    if (still_empty && thread_.joinable()) stop();
}

Mode WatchHub::mode_of(const State& s) const {
    if (inotify_fd_ < 0) return Mode::polling;
    if (s.folder_wd < 0) return s.folder_no_room ? Mode::polling : Mode::folder_missing;
    return s.remote || s.linkish ? Mode::polling : Mode::inotify;
}

bool WatchHub::arm_folder(State& s, Clock::time_point now) {
    if (s.folder_no_room && now < s.folder_room_at) return false;
    // Looked at before the watch is made: a folder put at the path in
    // between shows as a change on the next look, never as one unseen.
    s.watched = folder_at(s.dir);
    const int wd = ::inotify_add_watch(inotify_fd_, s.dir.c_str(), folder_events | IN_MASK_ADD);
    s.folder_no_room = wd < 0 && (errno == ENOSPC || errno == ENOMEM);
    if (wd < 0) {
        s.folder_room_at = now + room_retry;
        return false;
    }
    s.folder_wd = wd;
    users_[wd].push_back({&s, false});
    s.remote = remote_file_system(s.dir);
    s.linkish = s.any_name_linkish();
    return true;
}

void WatchHub::arm_parent(State& s, Clock::time_point now) {
    if (!s.has_parent || (s.parent_no_room && now < s.parent_room_at)) return;
    const int wd = ::inotify_add_watch(inotify_fd_, s.parent.c_str(), parent_events | IN_MASK_ADD);
    s.parent_no_room = wd < 0 && (errno == ENOSPC || errno == ENOMEM);
    if (wd < 0) {
        s.parent_room_at = now + room_retry;
        return;
    }
    s.parent_wd = wd;
    users_[wd].push_back({&s, true});
}

void WatchHub::release(int& wd, State& s) {
    if (wd < 0) return;
    const auto found = users_.find(wd);
    if (found != users_.end()) {
        std::erase_if(found->second, [&](const User& u) {
            return u.state == &s && u.parent == (&wd == &s.parent_wd);
        });
        if (found->second.empty()) {
            ::inotify_rm_watch(inotify_fd_, wd);
            users_.erase(found);
        }
    }
    wd = -1;
}

// The kernel's watch is gone (or given up): nobody uses the descriptor.
void WatchHub::forget_wd(int wd) {
    const auto found = users_.find(wd);
    if (found == users_.end()) return;
    for (const User& u : found->second) (u.parent ? u.state->parent_wd : u.state->folder_wd) = -1;
    users_.erase(found);
}

void WatchHub::handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
        // Events were lost: anything may have happened, to any watch.
        for (const auto& s : watches_) s->changed = s->look_now = true;
        return;
    }
    const auto found = users_.find(ev.wd);
    if (found == users_.end()) return;  // the end of a watch given up before
    const bool self = (ev.mask & self_events) != 0;
    const std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
    for (const User& u : found->second) {
        State& s = *u.state;
        if (u.parent) {
            // The folder's name renamed, removed or made there (a link
            // re-pointed with ln -sfn), or the parent itself gone.
            if (self || ((ev.mask & name_events) && name == s.leaf)) s.look_now = true;
        } else if (self) {
            // A moved folder would be followed to its new name; the
            // printer's path is what counts.
            s.changed = s.look_now = true;
        } else if (ev.len == 0) {
            // The folder's own owner or mode (made unreadable and readable
            // again).
            s.changed = s.look_now = true;
        } else if (std::find(s.names.begin(), s.names.end(), name) != s.names.end()) {
            s.changed = true;
            if (ev.mask & name_events) s.names_moved = true;
        }
    }
    if (self) {
        if (!(ev.mask & IN_IGNORED)) ::inotify_rm_watch(inotify_fd_, ev.wd);
        forget_wd(ev.wd);
    }
}

bool WatchHub::look(State& s, bool due, Clock::time_point now, std::size_t count) {
    // Set by events, on this thread too.
    bool changed = std::exchange(s.changed, false);
    const bool look_now = std::exchange(s.look_now, false);
    const bool names_moved = std::exchange(s.names_moved, false);
    const bool full = due || look_now;
    if (inotify_fd_ >= 0 && full) {
        // The parent first: what happens there after is heard.
        if (s.has_parent && s.parent_wd < 0) {
            std::lock_guard lock(mutex_);
            arm_parent(s, now);
        }
        // Another folder at the path, or this one with another owner or mode.
        if (s.folder_wd >= 0 && !(folder_at(s.dir) == s.watched)) {
            std::lock_guard lock(mutex_);
            release(s.folder_wd, s);
            changed = true;
        }
        // A folder made again (or another folder moved to the path).
        if (s.folder_wd < 0) {
            std::lock_guard lock(mutex_);
            if (arm_folder(s, now)) changed = true;
        }
    }
    if (names_moved && s.folder_wd >= 0) s.linkish = s.any_name_linkish();
    const Mode m = mode_of(s);
    s.mode.store(m);
    if (m != Mode::inotify && (due || look_now)) {
        std::vector<Look> now_looks = s.look_at_all();
        for (std::size_t i = 0; i < now_looks.size(); ++i)
            if (!now_looks[i].same_as(s.last[i]) || now_looks[i].fifo) changed = true;
        if (s.look_again.exchange(false)) changed = true;
        s.last = std::move(now_looks);
    }
    if (due) schedule(s, now, count);
    return changed;
}

// The next look: at the next tick of the watch's interval. A watch that
// inotify hears in full skips ticks when there are many, each its own
// share, so that every tick looks at about as many.
void WatchHub::schedule(State& s, Clock::time_point now, std::size_t count) const {
    const auto interval = std::max<Clock::duration>(s.interval, std::chrono::milliseconds(1));
    long long every = 1;
    if (mode_of(s) == Mode::inotify && (!s.has_parent || s.parent_wd >= 0)) {
        const double per_tick = FolderWatch::identity_looks_per_second *
                                std::chrono::duration<double>(interval).count();
        every = std::max(1LL, static_cast<long long>(
                                  std::ceil(static_cast<double>(count) / std::max(1.0, per_tick))));
    }
    long long tick = (now - epoch_) / interval + 1;
    tick += ((static_cast<long long>(s.slot % every) - tick) % every + every) % every;
    s.due = epoch_ + tick * interval;
}

void WatchHub::run() {
    alignas(inotify_event) char buffer[4096];
    std::vector<std::shared_ptr<State>> work;
    for (;;) {
        int timeout = -1;
        int in = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            in = inotify_fd_;
            if (!watches_.empty()) {
                Clock::time_point first = Clock::time_point::max();
                for (const auto& s : watches_) first = std::min({first, s->due, s->later});
                const auto wait = first - Clock::now();
                // Rounded up: waking a little early would only wake again.
                timeout = static_cast<int>(std::clamp<long long>(
                    (wait + std::chrono::milliseconds(1) - Clock::duration(1)) /
                        std::chrono::milliseconds(1),
                    0, 60'000));
            }
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {in, POLLIN, 0}};
        const int n = ::poll(fds, in >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            const ssize_t got = ::read(wake_fd_, &count, sizeof count);
            (void)got;
        }
        std::size_t count = 0;
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (in >= 0 && (fds[1].revents & POLLIN)) {
                for (;;) {
                    const ssize_t got = ::read(in, buffer, sizeof buffer);
                    if (got <= 0) break;
                    for (ssize_t at = 0; at < got;) {
                        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                        handle(*ev);
                    }
                }
            }
            count = watches_.size();
            work.clear();
            for (const auto& s : watches_) {
                if (s->later <= now) {
                    s->later = Clock::time_point::max();
                    s->changed = true;
                }
                if (s->due <= now || s->changed || s->look_now) work.push_back(s);
            }
        }
        for (const auto& s : work) {
            {
                std::lock_guard lock(mutex_);
                if (s->removed) continue;
                busy_ = s.get();
            }
            if (look(*s, s->due <= now, now, count)) s->on_change();
            {
                std::lock_guard lock(mutex_);
                busy_ = nullptr;
            }
            idle_.notify_all();
        }
        work.clear();
    }
}

}  // namespace

// ---------------------------------------------------------------- FolderWatch

FolderWatch::FolderWatch(std::string dir, std::string name, std::function<void()> on_change,
                         std::chrono::milliseconds poll_interval)
    : FolderWatch(std::move(dir), std::vector<std::string>{std::move(name)}, std::move(on_change),
                  poll_interval) {}

FolderWatch::FolderWatch(std::string dir, std::vector<std::string> names,
                         std::function<void()> on_change, std::chrono::milliseconds poll_interval)
    : state_(std::make_shared<State>()) {
    state_->dir = std::move(dir);
    state_->names = std::move(names);
    state_->on_change = std::move(on_change);
    state_->interval = poll_interval;
    started_ = WatchHub::instance().add(state_);
}

FolderWatch::~FolderWatch() {
    if (started_) WatchHub::instance().remove(state_);
}

FolderWatch::Mode FolderWatch::mode() const { return state_->mode.load(); }

void FolderWatch::look_again() { state_->look_again.store(true); }

void FolderWatch::look_later(std::chrono::milliseconds delay) {
    if (started_) WatchHub::instance().look_later(*state_, Clock::now() + delay);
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
