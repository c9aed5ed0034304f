#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

using Task = std::function<void()>;

// A queue of work items. Three kinds exist:
//  - the main queue: the Qt event loop of the process (QCoreApplication must exist for its work to
//    run; work posted before it exists waits and runs once the loop turns);
//  - serial queues: one thread each, work runs one item at a time in submission order;
//  - the global queue: a small pool of threads, no ordering between items.
// Every thread knows the label of the queue it serves; `currentLabel()` reads it (log lines print it).
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `task` and returns at once.
    virtual void async(Task task) = 0;
    // Runs `task` on the queue and returns when it has finished. Called from the queue's own thread
    // it runs inline instead of deadlocking.
    virtual void sync(const Task& task) = 0;
    // True when the calling thread is this queue's (or, for the global queue, one of its threads).
    virtual bool isCurrent() const = 0;

    static DispatchQueue& main();
    static DispatchQueue& global();

    // The label of the queue the calling thread serves: the main queue's label on the main thread,
    // a serial queue's label on its thread, "" on threads that serve no queue.
    static std::string currentLabel();
    static bool isMainThread();

    static constexpr const char* kMainLabel = "main-thread";
    static constexpr const char* kGlobalLabel = "global-queue";

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
    // Marks the calling thread as serving the queue with `label` (serial queue and pool threads).
    static void setCurrentThreadLabel(const std::string& label);

private:
    std::string label_;
};

// A serial queue on its own thread. The destructor runs what is already queued, then joins.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    void async(Task task) override;
    void sync(const Task& task) override;
    bool isCurrent() const override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Waits for a set of work items: enter before starting one, leave when it ends.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    // Queues `task` on `queue` inside the group.
    void async(DispatchQueue& queue, Task task);
    // Blocks until the group is empty or the timeout passes; true when the group emptied. When it
    // returns true, every notify() task registered before the group emptied is already queued.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    // Runs `task` on `queue` once the group is empty (at once when it already is).
    void notify(DispatchQueue& queue, Task task);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs exceptions-safe: a task that throws is reported to diagnostics, never taken down the thread.
void runGuarded(const Task& task, const std::string& where);

}  // namespace platform
