// SPDX-License-Identifier: MIT
// The simulated printer's watch of its status file: inotify on the folder
// for what happens to the file, the folder watched again after it goes, and
// polling where inotify cannot see.
#include "host/printers/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "host/printers/printers.h"
#include "support/temp_dir.h"

namespace {

using host::printers::FolderWatch;
using testing_pc::TempDir;
using testing_pc::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the watch's reports; waits (bounded, never timed) for the next one.
class Changes {
public:
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            cv_.notify_all();
        };
    }
    // True when a report came after the last call.
    bool next(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        const bool got = cv_.wait_for(lock, limit, [this] { return count_ > seen_; });
        seen_ = count_;
        return got;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        seen_ = count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0, seen_ = 0;
};

bool reaches(const FolderWatch& w, FolderWatch::Mode m) {
    for (int i = 0; i < 2000 && w.mode() != m; ++i) std::this_thread::sleep_for(5ms);
    return w.mode() == m;
}

TEST(FolderWatch, EveryChangeOfTheFileIsReported) {
    struct Case {
        const char* what;
        bool file_first;
        std::function<void(const TempDir&)> act;
    };
    const Case cases[] = {
        {"made", false, [](const TempDir& d) { write_file(d / "status", "90\n"); }},
        {"replaced by rename", true,
         [](const TempDir& d) {
             write_file(d / "status.tmp", "10\n");
             fs::rename(d / "status.tmp", d / "status");
         }},
        {"rewritten in place", true, [](const TempDir& d) { write_file(d / "status", "28\n"); }},
        {"removed", true, [](const TempDir& d) { fs::remove(d / "status"); }},
        {"touched", true,
         [](const TempDir& d) {
             ASSERT_EQ(::utimensat(AT_FDCWD, (d / "status").c_str(), nullptr, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.file_first) write_file(dir / "status", "90\n");
        Changes changes;
        FolderWatch watch(dir.path(), "status", changes.callback(), 20ms);
        ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify)) << c.what;
        changes.forget();
        c.act(dir);
        EXPECT_TRUE(changes.next()) << c.what;
    }
}

TEST(FolderWatch, TheFolderRemovedAndMadeAgainIsWatchedAgain) {
    TempDir dir;
    const std::string folder = dir / "lpt1";
    fs::create_directory(folder);
    write_file(folder + "/status", "90\n");
    Changes changes;
    FolderWatch watch(folder, "status", changes.callback(), 20ms);
    ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify));
    changes.forget();

    fs::remove_all(folder);
    EXPECT_TRUE(changes.next()) << "removed";
    EXPECT_TRUE(reaches(watch, FolderWatch::Mode::folder_missing));
    fs::create_directory(folder);
    EXPECT_TRUE(changes.next()) << "made again";
    ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify));
    changes.forget();
    write_file(folder + "/status", "10\n");
    EXPECT_TRUE(changes.next()) << "a file in the new folder";
}

TEST(FolderWatch, TheFolderMovedAwayIsNotFollowed) {
    TempDir dir;
    const std::string folder = dir / "lpt1";
    fs::create_directory(folder);
    Changes changes;
    FolderWatch watch(folder, "status", changes.callback(), 20ms);
    ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify));
    changes.forget();

    fs::rename(folder, dir / "old");
    EXPECT_TRUE(changes.next()) << "moved";
    EXPECT_TRUE(reaches(watch, FolderWatch::Mode::folder_missing));
    fs::create_directory(folder);
    ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify));
    changes.forget();
    write_file(folder + "/status", "10\n");
    EXPECT_TRUE(changes.next()) << "the folder now at the path";
}

// inotify hears nothing of a link's target or of what waits in a FIFO.
TEST(FolderWatch, ALinkOrAFifoIsPolled) {
    {
        TempDir dir;
        write_file(dir / "target", "90\n");
        fs::create_symlink(dir / "target", dir / "status");
        Changes changes;
        FolderWatch watch(dir.path(), "status", changes.callback(), 20ms);
        ASSERT_TRUE(reaches(watch, FolderWatch::Mode::polling));
        changes.forget();
        write_file(dir / "target", "0x10\n");
        EXPECT_TRUE(changes.next()) << "the link's target rewritten";
    }
    {
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "status").c_str(), 0600), 0);
        Changes changes;
        FolderWatch watch(dir.path(), "status", changes.callback(), 20ms);
        ASSERT_TRUE(reaches(watch, FolderWatch::Mode::polling));
        changes.forget();
        EXPECT_TRUE(changes.next()) << "a FIFO is looked at every interval";
    }
}

// The printer tells while it is asked to, and stops when it is told so.
TEST(SimPrinterChanges, ReportedThroughTheFolderWatch) {
    TempDir dir;
    host::printers::SimPrinter port(dir.path());
    Changes changes;
    ASSERT_TRUE(port.notify_changes(changes.callback()));
    // The watch starts on its own thread: write until it has seen a write.
    bool told = false;
    for (int i = 0; i < 100 && !told; ++i) {
        write_file(dir / "status", "10\n");
        told = changes.next(100ms);
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(port.status(), 0x10);
    EXPECT_TRUE(port.notify_changes({}));
}

}  // namespace
