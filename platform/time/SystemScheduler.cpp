/*
 * Implements the process's real scheduler: a detached thread sleeps until the earliest timer is
 * due, then hands its task to the timer's queue. Tasks never run on the timer thread itself. The
 * mutex guards the timer map and the id counter; after() wakes the thread so it can look again.
 */
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "time/Scheduler.h"

namespace platform {
namespace {

// Timers wait on the monotonic clock so that a change of the wall clock does not move them.
class SystemScheduler final : public Scheduler {
public:
    // thread_ is declared last, so the mutex, the condition and the map exist before run() uses
    // them.
    SystemScheduler() : thread_([this] { run(); }) { thread_.detach(); }

    TimePoint now() const override { return WallClock::now(); }

    TimerId after(Duration delay, DispatchQueue& queue, Task task) override {
        if (delay < Duration::zero()) delay = Duration::zero();
        auto due = std::chrono::steady_clock::now() + delay;
        TimerId id;
        {
            std::lock_guard lock(mutex_);
            id = ++lastId_;
            // The id in the key keeps timers with equal due times apart and in the order they were
            // set.
            timers_.emplace(std::make_pair(due, id), Entry{&queue, std::move(task)});
        }
        cv_.notify_one();
        return id;
    }

    bool cancel(TimerId id) override {
        std::lock_guard lock(mutex_);
        // The map is sorted by due time, so finding an id takes a full scan.
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.second == id) {
                timers_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Entry {
        // Not owned: the queue must outlive the timer.
        DispatchQueue* queue;
        Task task;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                // After any wake the loop starts over, as an earlier timer may have come in or
                // this one been cancelled.
                cv_.wait_until(lock, first->first.first);
                continue;
            }
            Entry entry = std::move(first->second);
            timers_.erase(first);
            // Released so that after() and cancel() aren't held up while the task is handed over.
            lock.unlock();
            entry.queue->async(std::move(entry.task));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<std::chrono::steady_clock::time_point, TimerId>, Entry> timers_;
    TimerId lastId_ = 0;
    std::thread thread_;
};

}  // namespace

Scheduler& Scheduler::system() {
    static SystemScheduler* scheduler = new SystemScheduler();  // lives for the process
    return *scheduler;
}

}  // namespace platform
