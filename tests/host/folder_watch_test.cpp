// SPDX-License-Identifier: MIT
// How the host hears that a printer's status may have changed: the
// simulated printer's watch of its status file (inotify on the folder for
// what happens to the file, the folder watched again after it goes, polling
// where inotify cannot see), the reports of the device and demo printers,
// and the terminal host's waker that gathers them with the next second.
#include "host/printers/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/printers/demo.h"
#include "host/printers/device.h"
#include "host/printers/file.h"
#include "host/printers/printers.h"
#include "host/printers/sim.h"
#include "host/terminal/wake.h"
#include "support/fake_device_io.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"
#include "support/virtual_host.h"
#include "support/worker_steps.h"

namespace {

using host::printers::FolderWatch;
using testing_pc::TempDir;
using testing_pc::WorkerSteps;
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
    // True once n reports in all have come.
    bool reached(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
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

// What the printer writes beside its status file (the printed lines) and a
// new status file being written under another name wake nobody.
TEST(FolderWatch, OtherFilesInTheFolderAreNotReported) {
    TempDir dir;
    write_file(dir / "status", "90\n");
    Changes changes;
    FolderWatch watch(dir.path(), "status", changes.callback(), 20ms);
    ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify));
    changes.forget();
    write_file(dir / "output", "a line\r\n");
    write_file(dir / "status.tmp", "10\n");
    fs::remove(dir / "status.tmp");
    // A wrong report would come within this wait; a right watch never does.
    EXPECT_FALSE(changes.next(300ms));
    write_file(dir / "status", "10\n");
    EXPECT_TRUE(changes.next());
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

// A change to where a watched path leads: what is made first, the path
// watched (under the test's folder), and the change.
struct PathCase {
    const char* what;
    const char* path;
    std::function<void(const TempDir&)> before, act;
};

// A link to the folder pointed elsewhere, as ln -sfn does: a new link
// renamed over the old one.
const PathCase repointed_link{"a link to the folder re-pointed as ln -sfn does", "link",
                              [](const TempDir& d) {
                                  fs::create_directory(d / "a");
                                  fs::create_directory(d / "b");
                                  fs::create_directory_symlink(d / "a", d / "link");
                              },
                              [](const TempDir& d) {
                                  fs::create_directory_symlink(d / "b", d / "link.new");
                                  fs::rename(d / "link.new", d / "link");
                              }};

// The path comes to lead to another folder, or the folder to another mode,
// with no event that names the file: the watch tells, and then hears of the
// file in the folder the path leads to now.
TEST(FolderWatch, ThePathLeadingElsewhereIsNoticed) {
    const PathCase cases[] = {
        repointed_link,
        {"a parent renamed and made again", "parent/lpt1",
         [](const TempDir& d) { fs::create_directories(d / "parent/lpt1"); },
         [](const TempDir& d) {
             fs::rename(d / "parent", d / "parent.old");
             fs::create_directories(d / "parent/lpt1");
         }},
        {"a grandparent renamed and made again", "site/parent/lpt1",
         [](const TempDir& d) { fs::create_directories(d / "site/parent/lpt1"); },
         [](const TempDir& d) {
             fs::rename(d / "site", d / "site.old");
             fs::create_directories(d / "site/parent/lpt1");
         }},
        {"the folder made unreadable", "lpt1",
         [](const TempDir& d) { fs::create_directory(d / "lpt1"); },
         [](const TempDir& d) { fs::permissions(d / "lpt1", fs::perms::none); }},
    };
    for (const PathCase& c : cases) {
        TempDir dir;
        c.before(dir);
        const std::string folder = dir / c.path;
        Changes changes;
        FolderWatch watch(folder, "status", changes.callback(), 20ms);
        ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify)) << c.what;
        changes.forget();
        const fs::perms mode = fs::status(folder).permissions();
        c.act(dir);
        EXPECT_TRUE(changes.next()) << c.what;
        if (fs::status(folder).permissions() != mode) {
            fs::permissions(folder, mode);
            EXPECT_TRUE(changes.next()) << c.what << ": readable again";
        }
        ASSERT_TRUE(reaches(watch, FolderWatch::Mode::inotify)) << c.what;
        // The report of the new watch itself may still be on its way.
        std::this_thread::sleep_for(100ms);
        changes.forget();
        write_file(folder + "/status", "10\n");
        EXPECT_TRUE(changes.next()) << c.what << ": a file where the path leads now";
    }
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

// With no look due for an hour, the folder's parent alone tells that the
// path leads to another folder now: the new one is watched at once.
TEST(FolderWatch, ARenameAtTheFoldersNameIsHeardAtOnce) {
    const PathCase cases[] = {
        repointed_link,
        {"another folder renamed over it", "lpt1",
         [](const TempDir& d) {
             fs::create_directory(d / "lpt1");
             fs::create_directory(d / "other");
         },
         [](const TempDir& d) { fs::rename(d / "other", d / "lpt1"); }},
        {"moved away and another moved in", "lpt1",
         [](const TempDir& d) {
             fs::create_directory(d / "lpt1");
             fs::create_directory(d / "other");
         },
         [](const TempDir& d) {
             fs::rename(d / "lpt1", d / "old");
             fs::rename(d / "other", d / "lpt1");
         }},
    };
    for (const PathCase& c : cases) {
        TempDir dir;
        c.before(dir);
        const std::string folder = dir / c.path;
        Changes changes;
        FolderWatch watch(folder, "status", changes.callback(), std::chrono::hours(1));
        ASSERT_EQ(watch.mode(), FolderWatch::Mode::inotify) << c.what;
        c.act(dir);
        EXPECT_TRUE(changes.next()) << c.what;
        EXPECT_TRUE(reaches(watch, FolderWatch::Mode::inotify)) << c.what;
        changes.forget();
        write_file(folder + "/status", "10\n");
        EXPECT_TRUE(changes.next()) << c.what << ": a file where the path leads now";
    }
}

// look_later calls the callback once after its delay though nothing is
// heard, where inotify hears everything else.
TEST(FolderWatch, ALookAskedForLaterComesWithoutAnEvent) {
    TempDir dir;
    Changes changes;
    FolderWatch watch(dir.path(), "status", changes.callback(), std::chrono::hours(1));
    ASSERT_EQ(watch.mode(), FolderWatch::Mode::inotify);
    const auto asked = std::chrono::steady_clock::now();
    watch.look_later(100ms);
    ASSERT_TRUE(changes.next());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
    EXPECT_FALSE(changes.next(300ms)) << "once";
}

int inotify_instances() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++n;
    }
    return n;
}

int threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Many watches, one thread and one inotify instance between them: a change
// in a folder reaches its own watches and no other, two watches of one
// folder (one descriptor to inotify) both, every path found leading
// elsewhere though the looks at them are spread over many intervals, and
// the last watch gone takes the instance with it.
TEST(FolderWatch, ManyWatchesShareOneThreadAndOneInotifyInstance) {
    constexpr int folders = 200;
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < folders; ++i) {
        paths.push_back(dir / ("site/group/lpt" + std::to_string(i)));
        fs::create_directories(paths.back());
    }
    std::vector<std::unique_ptr<Changes>> changes;
    std::vector<std::unique_ptr<FolderWatch>> watches;
    const auto watch = [&](const std::string& path) {
        changes.push_back(std::make_unique<Changes>());
        watches.push_back(
            std::make_unique<FolderWatch>(path, "status", changes.back()->callback(), 20ms));
    };
    watch(paths[0]);
    const int threads_with_one = threads();
    for (const std::string& path : paths) watch(path);  // the first folder twice
    EXPECT_EQ(threads(), threads_with_one);
    EXPECT_EQ(inotify_instances(), 1);
    for (const auto& w : watches) ASSERT_TRUE(reaches(*w, FolderWatch::Mode::inotify));

    for (int i = 0; i < folders; i += 2) write_file(paths[i] + "/status", "10\n");
    EXPECT_TRUE(changes[0]->next()) << "the first watch of the folder";
    for (int i = 0; i < folders; i += 2) EXPECT_TRUE(changes[i + 1]->next()) << paths[i];
    // A wrong report would come within this wait.
    std::this_thread::sleep_for(300ms);
    for (int i = 1; i < folders; i += 2) EXPECT_EQ(changes[i + 1]->count(), 0) << paths[i];

    // Nothing the parents' watches hear: only the looks at the paths tell.
    for (const auto& c : changes) c->forget();
    fs::rename(dir / "site", dir / "site.old");
    for (const std::string& path : paths) fs::create_directories(path);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const std::string& path = paths[i == 0 ? 0 : i - 1];
        EXPECT_TRUE(changes[i]->next()) << path;
        EXPECT_TRUE(reaches(*watches[i], FolderWatch::Mode::inotify)) << path;
    }
    std::this_thread::sleep_for(100ms);  // the new watches' own reports
    for (const auto& c : changes) c->forget();
    for (const std::string& path : paths) write_file(path + "/status", "28\n");
    for (std::size_t i = 0; i < watches.size(); ++i)
        EXPECT_TRUE(changes[i]->next()) << paths[i == 0 ? 0 : i - 1] << " in the new folder";

    watches.clear();
    EXPECT_EQ(inotify_instances(), 0);
}

// Watches destroyed one by one while their folders keep changing: once a
// destructor returns its callback is not running and never runs again, and
// the others go on being told.
TEST(FolderWatch, AWatchDestroyedWhileOthersFireIsCalledNoMore) {
    constexpr int folders = 16;
    TempDir dir;
    struct Calls {
        std::atomic<int> count{0};
        std::atomic<bool> inside{false};
    };
    std::vector<Calls> calls(folders);
    std::vector<std::unique_ptr<FolderWatch>> watches;
    for (int i = 0; i < folders; ++i) {
        const std::string path = dir / ("lpt" + std::to_string(i));
        fs::create_directory(path);
        watches.push_back(std::make_unique<FolderWatch>(path, "status", [&calls, i] {
            calls[i].inside = true;
            std::this_thread::sleep_for(1ms);  // long enough to be caught inside
            ++calls[i].count;
            calls[i].inside = false;
        }));
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int n = 0; writing; ++n)
            for (int i = 0; i < folders; ++i)
                write_file(dir / ("lpt" + std::to_string(i) + "/status"), std::to_string(n));
    });
    const auto told = [&](int i) {
        for (int tries = 0; tries < 1000 && calls[i].count == 0; ++tries)
            std::this_thread::sleep_for(10ms);
        return calls[i].count > 0;
    };
    std::vector<int> at_end(folders);
    for (int i = 0; i < folders; ++i) {
        EXPECT_TRUE(told(i)) << "watch " << i << " before its end";
        watches[i].reset();
        EXPECT_FALSE(calls[i].inside) << "watch " << i;
        at_end[i] = calls[i].count;
    }
    std::this_thread::sleep_for(100ms);
    writing = false;
    writer.join();
    for (int i = 0; i < folders; ++i) EXPECT_EQ(calls[i].count, at_end[i]) << "watch " << i;
}

// Where inotify has no watch left for the user (max_inotify_watches, set
// low in a user namespace of a child process), a folder is polled instead,
// without a word. Exit codes of the child: 0 as it should be, 77 when the
// namespace cannot be had here.
TEST(FolderWatch, AFolderInotifyHasNoRoomForIsPolled) {
    if (inotify_instances() != 0) {
        GTEST_SKIP() << "a watch is still running in this process";
    }
    TempDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto put = [](const char* path, const std::string& text) {
            std::ofstream file(path);
            file << text;
            file.close();
            return !file.fail();
        };
        const std::string map = "0 " + std::to_string(::geteuid()) + " 1";
        if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/uid_map", map) ||
            !put("/proc/sys/user/max_inotify_watches", "2"))
            ::_exit(77);
        // Both folders in one parent: its watch and the first folder's fill
        // the two.
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        Changes a, b;
        FolderWatch wa(dir / "a", "status", a.callback(), 20ms);
        FolderWatch wb(dir / "b", "status", b.callback(), 20ms);
        if (wa.mode() != FolderWatch::Mode::inotify) ::_exit(1);
        if (wb.mode() != FolderWatch::Mode::polling) ::_exit(2);
        write_file(dir / "b/status", "10\n");
        if (!b.next()) ::_exit(3);
        write_file(dir / "a/status", "10\n");
        if (!a.next()) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no user namespace with limits of its own for the child (unshare fails "
                        "in a child with threads, as under ThreadSanitizer)";
    }
    const char* const why[] = {"", "the first folder is not on inotify",
                               "the second folder is not polled", "the polled folder told nothing",
                               "the watched folder told nothing"};
    ASSERT_LT(WEXITSTATUS(status), 5);
    EXPECT_EQ(WEXITSTATUS(status), 0) << why[WEXITSTATUS(status)];
}

// A report that reads the same as the last tells nobody, however fresh its
// answer; the first answer ends a wait for it, from another thread.
TEST(ReportSlot, TellsOfWhatReadsDifferentlyAndOfTheFirstAnswer) {
    host::printers::ReportSlot slot;
    EXPECT_EQ(slot.load()->status, host::printers::st_timeout) << "nobody has answered";
    EXPECT_FALSE(slot.wait_answered(0));
    int told = 0;
    slot.notify([&] { ++told; });
    host::printers::Report r;
    r.status = 0x90;
    r.answered = true;
    std::thread([&] { slot.publish(r); }).join();
    EXPECT_TRUE(slot.wait_answered(5000));
    EXPECT_EQ(told, 1);
    r.answered_at += 1s;
    slot.publish(r);
    EXPECT_EQ(told, 1) << "only the time of the answer moved";
    EXPECT_EQ(slot.load()->answered_at, r.answered_at) << "yet it is kept";
    slot.update([](host::printers::Report& next) { next.fault = "connection refused"; });
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(slot.load()->up());
    EXPECT_EQ(slot.load()->status, 0x90) << "update keeps the rest";
    slot.notify({});
    slot.update([](host::printers::Report& next) { next.status = 0x10; });
    EXPECT_EQ(told, 2) << "nobody is told after the end";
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

// A device printer tells of a poll that answers differently and of a job
// that shows, and of nothing else.
TEST(DevicePrinterChanges, ADifferentAnswerOrAJobIsReported) {
    auto io = std::make_shared<testing_pc::FakeDeviceIo>();
    io->add("/dev/lp0", host::printers::lp_major, 0xDF);
    std::string error;
    const auto printer = host::printers::open_device_printer(io, "/dev/lp0", error);
    ASSERT_TRUE(printer) << error;
    int reports = 0;
    ASSERT_TRUE(printer->notify_changes([&] { ++reports; }));
    WorkerSteps::poll(*printer);  // the first answer: 90h after 01h
    EXPECT_EQ(reports, 1);
    WorkerSteps::poll(*printer);
    EXPECT_EQ(reports, 1) << "the same answer again";
    io->set_raw("/dev/lp0", 0x5F);  // busy
    WorkerSteps::poll(*printer);
    EXPECT_EQ(reports, 2);
    io->set_raw("/dev/lp0", 0xDF);
    WorkerSteps::poll(*printer);
    EXPECT_EQ(reports, 3);
    (void)WorkerSteps::send(*printer, testing_pc::test_line_bytes());
    EXPECT_EQ(reports, 3) << "a job the parallel port's lines do not show";
    EXPECT_TRUE(printer->notify_changes({}));
    io->set_raw("/dev/lp0", 0x5F);
    const int before = reports;
    WorkerSteps::poll(*printer);
    EXPECT_EQ(reports, before) << "nobody is told after the end";

    // A USB printer reads busy while a job of ours is in flight.
    io->add("/dev/usb/lp0", host::printers::usblp_major, 0x18);
    const auto usb = host::printers::open_device_printer(io, "/dev/usb/lp0", error);
    ASSERT_TRUE(usb) << error;
    WorkerSteps::poll(*usb);
    int usb_reports = 0;
    ASSERT_TRUE(usb->notify_changes([&] { ++usb_reports; }));
    (void)WorkerSteps::send(*usb, testing_pc::test_line_bytes());
    EXPECT_GE(usb_reports, 2) << "busy at the job's start, not busy at its end";
    EXPECT_TRUE(usb->notify_changes({}));
}

// A line that fails shows as an I/O error for a while; nothing polls a file
// printer, so its worker tells when the error stops showing.
TEST(FilePrinterChanges, ALineAndTheEndOfItsFailureAreReported) {
    TempDir dir;
    // The error shown half a second rather than 2 s.
    host::printers::FilePrinter port(dir.path() + "/missing/out",
                                     host::printers::FilePrinter::line_time_limit, 500ms);
    Changes changes;
    ASSERT_TRUE(port.notify_changes(changes.callback()));
    ASSERT_TRUE(port.print(testing_pc::test_line_bytes()));
    const auto report_with = [&](auto shows) {
        for (int i = 0; i < 10; ++i) {
            if (shows(port.status())) return true;
            if (!changes.next()) return false;
        }
        return shows(port.status());
    };
    EXPECT_TRUE(report_with([](std::uint8_t s) { return (s & host::printers::st_io_error) != 0; }))
        << "the failed line";
    EXPECT_TRUE(report_with([](std::uint8_t s) { return s == host::printers::st_ready; }))
        << "the error gone";
    EXPECT_EQ(port.log().failed, 1);
    EXPECT_TRUE(port.notify_changes({}));
}

// A demo printer schedules its own steps after a line: busy at once, the
// acknowledge, idle again; each is reported when it comes.
TEST(DemoPrinterChanges, EachStepAfterALineIsReported) {
    TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    host::printers::DemoPrinter printer(std::make_shared<host::printers::FileDescriptor>(fd),
                                        dir.path(), "lpt1.txt", host::printers::st_ready);
    Changes changes;
    ASSERT_TRUE(printer.notify_changes(changes.callback()));
    const std::vector<std::uint8_t> line{'x', '\r', '\n'};
    ASSERT_TRUE(printer.print(line));
    EXPECT_TRUE(changes.next()) << "busy";
    EXPECT_TRUE(changes.next()) << "acknowledge";
    EXPECT_TRUE(changes.next()) << "idle";
    EXPECT_EQ(printer.status(), host::printers::st_ready);
    EXPECT_TRUE(printer.notify_changes({}));
}

// Times given while the timer waits for an earlier one grow its list under
// the wait (a second line sent during the first one's steps); each still
// comes, in order of time, and the first is not lost.
TEST(ChangeTimer, TimesAddedDuringAWaitAllCome) {
    Changes changes;
    host::printers::ChangeTimer timer(changes.callback());
    const auto start = host::printers::ChangeTimer::Clock::now();
    timer.at(start + 150ms);
    std::this_thread::sleep_for(30ms);  // the timer is waiting for the first
    for (int i = 0; i < 16; ++i) timer.at(start + 200ms + i * 1ms);
    ASSERT_TRUE(changes.reached(17));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(changes.count(), 17);
}

std::int64_t realtime_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Polls the waker's descriptors as the front end does (bounded, so that a
// fault fails instead of hanging).
host::term::Waker::Events poll_waker(host::term::Waker& waker) {
    pollfd fds[host::term::Waker::fd_count];
    waker.poll_fds(fds);
    if (::poll(fds, host::term::Waker::fd_count, 10'000) <= 0) return {};
    return waker.handle(fds);
}

TEST(Waker, WakesAtTheArmedSecondAndAtAPrinterChange) {
    host::term::Waker waker;
    ASSERT_TRUE(waker.arm_second(realtime_us() + 20'000));
    EXPECT_TRUE(waker.second_armed());
    const host::term::Waker::Events at_second = poll_waker(waker);
    EXPECT_TRUE(at_second.second_reached);
    EXPECT_FALSE(waker.second_armed());

    testing_pc::VirtualHost host;
    pc::MachineConfig config;
    auto port = std::make_shared<testing_pc::TestPrinter>();
    config.printers[0] = port;
    pc::Machine machine(host, config);
    EXPECT_TRUE(waker.watch(machine));
    std::thread([&] { port->set_status(0x10); }).join();
    const host::term::Waker::Events changed = poll_waker(waker);
    EXPECT_TRUE(changed.printer_changed);
    EXPECT_TRUE(waker.take_printer_change());
    EXPECT_FALSE(waker.take_printer_change());
    waker.unwatch();
    port->set_status(0x90);
    EXPECT_FALSE(waker.take_printer_change()) << "nobody is told after unwatch";
}

// A port that cannot tell of its changes makes a wait for them poll.
TEST(Waker, APortThatCannotTellIsSaid) {
    struct Mute : testing_pc::TestPrinter {
        bool notify_changes(std::function<void()>) override { return false; }
    };
    host::term::Waker waker;
    testing_pc::VirtualHost host;
    pc::MachineConfig config;
    config.printers[0] = std::make_shared<testing_pc::TestPrinter>();
    config.printers[1] = std::make_shared<Mute>();
    pc::Machine machine(host, config);
    EXPECT_FALSE(waker.watch(machine));
    EXPECT_FALSE(waker.printers_can_tell());
}

}  // namespace
