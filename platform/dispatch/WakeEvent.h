#pragma once

namespace platform {

// Wakes a thread that sleeps in poll(): an eventfd, readable from the first wake() until drain().
// Wakes given before the sleeper drains come out as one. Owns the descriptor (close-on-exec,
// non-blocking) and closes it when it goes.
class WakeEvent {
public:
    // Throws std::system_error ("eventfd: …") when the kernel gives no descriptor.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // The descriptor to poll for POLLIN.
    int fd() const { return fd_; }
    // Makes fd() readable. Any thread, and safe in a signal handler (errno is kept); never blocks:
    // a counter too full to add to is readable already.
    void wake() const noexcept;
    // Makes fd() unreadable until the next wake(); whether there was a wake to clear.
    bool drain() const noexcept;
    // Whether a wake is waiting, leaving it there.
    bool pending() const noexcept;

private:
    int fd_;
};

}  // namespace platform
