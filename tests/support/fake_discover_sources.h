// SPDX-License-Identifier: MIT
// fake_discover_sources.h - the device files, CUPS server and DNS-SD browse
// that --discover asks, as a test sets them: answers given in advance, and
// sources that hang until the test lets them go.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "host/discover/discover.h"

namespace testing_pc {

class FakeDeviceFiles final : public host::discover::DeviceFiles {
public:
    struct File {
        int open_error = 0;  // errno of the open, 0 when it opens
        std::string group;
    };
    std::map<std::string, File> files;

    bool exists(const std::string& path) const override { return files.count(path) > 0; }
    int open_error(const std::string& path) const override { return files.at(path).open_error; }
    std::string group(const std::string& path) const override { return files.at(path).group; }
};

// Holds whoever calls wait() until release(), as a server that accepts and
// never answers.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
};

class FakeCupsSource final : public host::discover::CupsSource {
public:
    host::discover::CupsAnswer answer;
    Gate gate;

    host::discover::CupsAnswer ask() override {
        gate.wait();
        return answer;
    }
};

class FakeNetworkSource final : public host::discover::NetworkSource {
public:
    host::discover::NetworkAnswer answer;
    Gate gate;

    host::discover::NetworkAnswer browse(host::discover::Clock::time_point until) override {
        {
            std::lock_guard lock(mutex_);
            until_given = until;
        }
        gate.wait();
        return answer;
    }
    host::discover::Clock::time_point until() {
        std::lock_guard lock(mutex_);
        return until_given;
    }

private:
    std::mutex mutex_;
    host::discover::Clock::time_point until_given{};
};

}  // namespace testing_pc
