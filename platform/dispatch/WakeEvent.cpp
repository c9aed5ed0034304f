/*
 * Keeps the wake state in the kernel's eventfd counter: wake() adds one, drain() reads the sum and
 * resets it to zero, and pending() polls with no timeout and leaves it alone.
 */
#include "dispatch/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::wake() const noexcept {
    const int saved = errno;
    const std::uint64_t one = 1;
    // EAGAIN: the counter is at its limit, so the descriptor is readable already.
    (void)!::write(fd_, &one, sizeof one);
    errno = saved;
}

bool WakeEvent::drain() const noexcept {
    std::uint64_t count = 0;
    ssize_t n;
    do {
        // After three wakes one read returns 3 and clears them all; with none it fails with
        // EAGAIN, giving false.
        n = ::read(fd_, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof count);
}

bool WakeEvent::pending() const noexcept {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace platform
