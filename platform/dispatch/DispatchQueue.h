#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

using Task = std::function<void()>;

// A queue of work items. Three kinds exist:
//  - the main queue: the Qt event loop of the process (QCoreApplication must exist for its work to
//    run; work posted before it exists is handed to the application as it is made and runs once
//    its loop turns). `sync` from another thread fails at once, without running the task, when no
//    QCoreApplication exists or its event loop has ended (after `aboutToQuit`), and a waiting
//    `sync` fails when the application goes away before its task ran: it never waits for ever;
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
    // Runs `task` on the queue and returns when it has finished: true. Called from the queue's own
    // thread it runs inline instead of deadlocking. False when the queue cannot run it (the main
    // queue without a running event loop, see MainQueue below): the task has not run and never will.
    virtual bool sync(const Task& task) = 0;
    // True when the calling thread is this queue's (or, for the global queue, one of its threads).
    virtual bool isCurrent() const = 0;

    static DispatchQueue& main();
    static DispatchQueue& global();

    // The label of the queue the calling thread serves: the main queue's label on the main thread,
    // a serial queue's label on its thread, "" on threads that serve no queue.
    static std::string currentLabel();
    // The same without a copy; valid on the calling thread until its label changes.
    static std::string_view currentLabelView();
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
// The queue may be destroyed from one of its own tasks (its last owner released there): the
// destructor then returns at once and the thread, which owns the state it works on, runs what is
// left and ends by itself.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    void async(Task task) override;
    bool sync(const Task& task) override;
    bool isCurrent() const override;

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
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
