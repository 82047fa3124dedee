// SPDX-License-Identifier: MIT
#include "host/common/change_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace host {

// Keeps raises in a non-blocking eventfd counter: three before a take() add up to 3, and one read
// clears them all.
ChangeSignal::ChangeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ChangeSignal::~ChangeSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void ChangeSignal::raise() const noexcept {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);  // a full counter is raised enough
}

bool ChangeSignal::take() const noexcept {
    std::uint64_t count = 0;
    return ::read(fd_, &count, sizeof count) == sizeof count && count > 0;
}

bool ChangeSignal::wait(int timeout_ms, int also_fd) const {
    pollfd p[2] = {{fd_, POLLIN, 0}, {also_fd, POLLIN, 0}};  // poll skips fd -1
    // A time-out, a poll interrupted by a signal handler and a readable also_fd alone give false
    // too, so the caller checks its own condition again.
    if (::poll(p, 2, timeout_ms) <= 0 || !(p[0].revents & POLLIN)) return false;
    return take();
}

}  // namespace host
