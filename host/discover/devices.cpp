// SPDX-License-Identifier: MIT
// devices.cpp - the printer devices that exist, and why one that exists
// cannot be opened: most often a user not yet in the group owning it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/discover/discover.h"

namespace host::discover {

namespace {

class SystemDeviceFiles final : public DeviceFiles {
public:
    bool exists(const std::string& path) const override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    // The same open as the device backend's, so that the answer is the one
    // the port would get. O_NONBLOCK: a parallel printer that is off must
    // not hold us.
    int open_error(const std::string& path) const override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    std::string group(const std::string& path) const override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        std::vector<char> buffer(4096);
        struct group entry {};
        struct group* found = nullptr;
        int error = 0;
        while ((error = ::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found)) ==
                   ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (error != 0 || !found || !found->gr_name) return {};
        return found->gr_name;
    }
};

}  // namespace

std::shared_ptr<const DeviceFiles> system_device_files() {
    return std::make_shared<SystemDeviceFiles>();
}

std::vector<Device> find_devices(const DeviceFiles& files) {
    std::vector<std::string> candidates;
    for (int i = 0; i < 3; ++i) candidates.push_back("/dev/lp" + std::to_string(i));
    for (int i = 0; i < 16; ++i) candidates.push_back("/dev/usb/lp" + std::to_string(i));
    std::vector<Device> found;
    for (const auto& path : candidates) {
        if (!files.exists(path)) continue;
        Device device{path, {}};
        if (const int error = files.open_error(path); error != 0) {
            device.problem = "cannot be opened (" + std::string(std::strerror(error)) + ")";
            if (error == EACCES || error == EPERM) {
                // Membership counts from the next login on.
                if (const std::string group = files.group(path); !group.empty())
                    device.problem += ": join the group " + group + " and log in again";
            }
        }
        found.push_back(std::move(device));
    }
    return found;
}

}  // namespace host::discover
