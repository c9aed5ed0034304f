#include "dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <future>

#include "diagnostics/Diagnostics.h"

namespace platform {
namespace {

// Captured while the shared library loads, which happens on the process's main thread.
const std::thread::id gMainThreadId = std::this_thread::get_id();
thread_local std::string tCurrentLabel;
thread_local const DispatchQueue* tCurrentQueue = nullptr;

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(kMainLabel) {}

    void async(Task task) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
            return;
        }
        flushPending(app);
        QMetaObject::invokeMethod(
            app, [t = std::move(task)] { runGuarded(t, "main queue"); }, Qt::QueuedConnection);
    }

    void sync(const Task& task) override {
        if (isMainThread()) {
            runGuarded(task, "main queue");
            return;
        }
        std::promise<void> done;
        async([&] {
            runGuarded(task, "main queue");
            done.set_value();
        });
        done.get_future().wait();
    }

    bool isCurrent() const override { return isMainThread(); }

private:
    void flushPending(QCoreApplication* app) {
        std::vector<Task> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
        }
        for (auto& t : pending) {
            QMetaObject::invokeMethod(
                app, [t = std::move(t)] { runGuarded(t, "main queue"); }, Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::vector<Task> pending_;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue(kGlobalLabel) {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    // The pool lives for the process; its threads are detached at exit so that static destruction
    // never waits for work that is still queued.
    ~GlobalQueue() override {
        for (auto& t : threads_) t.detach();
    }

    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

    void sync(const Task& task) override { runGuarded(task, label()); }

    bool isCurrent() const override { return tCurrentQueue == this; }

private:
    void run() {
        setCurrentThreadLabel(label());
        tCurrentQueue = this;
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            runGuarded(task, label());
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
};

}  // namespace

void runGuarded(const Task& task, const std::string& where) {
    try {
        if (task) task();
    } catch (const std::exception& e) {
        diagnostics::report(diagnostics::Severity::error,
                            "[unexpected] task on " + where + " threw: " + e.what());
    } catch (...) {
        diagnostics::report(diagnostics::Severity::error, "[unexpected] task on " + where + " threw");
    }
}

DispatchQueue& DispatchQueue::main() {
    static MainQueue* queue = new MainQueue();  // never destroyed: work may arrive during exit
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static GlobalQueue* queue = new GlobalQueue();
    return *queue;
}

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

std::string DispatchQueue::currentLabel() {
    if (isMainThread()) return kMainLabel;
    return tCurrentLabel;
}

void DispatchQueue::setCurrentThreadLabel(const std::string& label) { tCurrentLabel = label; }

SerialQueue::SerialQueue(std::string label) : DispatchQueue(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // destroyed from its own work item
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        runGuarded(task, label());
        return;
    }
    std::promise<void> done;
    async([&] {
        runGuarded(task, label());
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

void SerialQueue::run() {
    setCurrentThreadLabel(label());
    tCurrentQueue = this;
    // Name the thread too (15 characters at most), so debuggers and `top -H` show it.
    pthread_setname_np(pthread_self(), label().substr(0, 15).c_str());
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping and drained
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runGuarded(task, label());
    }
}

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<DispatchQueue*, Task>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) {
            diagnostics::report(diagnostics::Severity::error, "[unexpected] DispatchGroup::leave without enter");
            return;
        }
        if (--state_->count != 0) return;
        // The notifications are queued before the lock goes: a wait() that sees the group empty
        // (woken or not) finds them already on their queues. Queuing never runs a task inline.
        auto fire = std::move(state_->notifications);
        state_->notifications.clear();
        for (auto& [queue, task] : fire) queue->async(std::move(task));
    }
    state_->cv.notify_all();
}

void DispatchGroup::async(DispatchQueue& queue, Task task) {
    enter();
    queue.async([self = *this, t = std::move(task)]() mutable {
        runGuarded(t, "dispatch group");
        self.leave();
    });
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (timeout == std::chrono::milliseconds::max()) {
        state_->cv.wait(lock, [&] { return state_->count == 0; });
        return true;
    }
    return state_->cv.wait_for(lock, timeout, [&] { return state_->count == 0; });
}

void DispatchGroup::notify(DispatchQueue& queue, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count != 0) {
            state_->notifications.emplace_back(&queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

}  // namespace platform
