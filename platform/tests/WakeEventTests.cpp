#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <thread>

#include "dispatch/WakeEvent.h"

using platform::WakeEvent;

TEST(WakeEvent, AWakeFromAnotherThreadEndsAPollAndTheDescriptorGoesWithTheEvent) {
    int fd = -1;
    {
        WakeEvent event;
        fd = event.fd();
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // never inherited by a program the helper runs
        std::thread waker([&] { event.wake(); });
        pollfd entry{fd, POLLIN, 0};
        // Bounded only so that a missing wake fails rather than hangs.
        EXPECT_EQ(::poll(&entry, 1, 10'000), 1);
        EXPECT_NE(entry.revents & POLLIN, 0);
        waker.join();
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(WakeEvent, WakesBeforeADrainComeOutAsOneAndTheDrainClearsThem) {
    WakeEvent event;
    EXPECT_FALSE(event.pending());
    EXPECT_FALSE(event.drain());
    for (int i = 0; i < 3; ++i) event.wake();
    EXPECT_TRUE(event.pending());
    EXPECT_TRUE(event.pending());  // looking leaves it there
    EXPECT_TRUE(event.drain());
    EXPECT_FALSE(event.pending());
    EXPECT_FALSE(event.drain());
    event.wake();
    EXPECT_TRUE(event.drain());
}

TEST(WakeEvent, AWakeOnAFullCounterNeitherBlocksNorChangesErrno) {
    WakeEvent event;
    // The largest count an eventfd holds: one more would block a blocking descriptor.
    const std::uint64_t full = std::numeric_limits<std::uint64_t>::max() - 1;
    ASSERT_EQ(::write(event.fd(), &full, sizeof full), static_cast<ssize_t>(sizeof full));
    errno = EINTR;
    event.wake();
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(event.drain());
    EXPECT_FALSE(event.pending());
}
