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
// What the calling thread serves: a serial queue's state or the global queue (identity only).
thread_local const void* tCurrentQueue = nullptr;

// The main queue hands work to the QCoreApplication's event loop. Its state follows the
// application: alive from the application's constructor (a start-up routine, so work queued before
// it is handed over at once, without waiting for a later call) until its destruction; ended from
// `aboutToQuit` on.
class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(kMainLabel) {}

    void async(Task task) override {
        std::lock_guard lock(mutex_);
        if (app_ == nullptr) {
            pending_.push_back(std::move(task));
            return;
        }
        post(std::move(task));
    }

    bool sync(const Task& task) override {
        if (isMainThread()) {
            runGuarded(task, "main queue");
            return true;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->task = &task;
        {
            std::lock_guard lock(mutex_);
            if (app_ == nullptr || loopEnded_) {
                diagnostics::report(diagnostics::Severity::error,
                                    "[unexpected] main queue sync without a running event loop; the work did not run");
                return false;
            }
            waiters_.push_back(waiter);
            post([waiter] { waiter->run(); });
        }
        const bool ran = waiter->wait();
        std::lock_guard lock(mutex_);
        std::erase(waiters_, waiter);
        return ran;
    }

    bool isCurrent() const override { return isMainThread(); }

    static void onApplicationDestroying();

    // Start-up routine of every QCoreApplication: on the main thread, inside its constructor.
    void applicationStarted(QCoreApplication* app) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { loopGone(false); });
        qAddPostRoutine(onApplicationDestroying);  // consumed by each application's destructor
        std::lock_guard lock(mutex_);
        app_ = app;
        loopEnded_ = false;
        for (auto& t : pending_) post(std::move(t));
        pending_.clear();
    }

private:
    // One sync call from another thread, shared with its work item, which may be delivered (or
    // dropped with the application) after the call has returned.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        bool abandoned = false;
        const Task* task = nullptr;  // the caller's; valid until finished or abandoned

        void run() {
            std::lock_guard lock(mutex);  // held while the task runs: nobody gives up half way
            if (abandoned) return;
            runGuarded(*task, "main queue");
            finished = true;
            cv.notify_all();
        }
        void abandon() {
            std::lock_guard lock(mutex);
            if (finished) return;
            abandoned = true;
            cv.notify_all();
        }
        bool wait() {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return finished || abandoned; });
            return finished;
        }
    };

    // Called with mutex_ held.
    void post(Task task) {
        QMetaObject::invokeMethod(
            app_, [t = std::move(task)] { runGuarded(t, "main queue"); }, Qt::QueuedConnection);
    }

    // The loop has ended (or the application is being destroyed): every waiting sync fails, and its
    // work item, should it still be delivered, does nothing.
    void loopGone(bool applicationDestroyed) {
        std::lock_guard lock(mutex_);
        loopEnded_ = true;
        if (applicationDestroyed) app_ = nullptr;
        for (const auto& waiter : waiters_) waiter->abandon();
    }

    std::mutex mutex_;
    QCoreApplication* app_ = nullptr;
    bool loopEnded_ = false;
    std::vector<Task> pending_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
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

    bool sync(const Task& task) override {
        runGuarded(task, label());
        return true;
    }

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

namespace {

MainQueue& mainQueue() {
    static MainQueue* queue = new MainQueue();  // never destroyed: work may arrive during exit
    return *queue;
}

void onApplicationConstructed() { mainQueue().applicationStarted(QCoreApplication::instance()); }

void MainQueue::onApplicationDestroying() { mainQueue().loopGone(true); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(onApplicationConstructed)

DispatchQueue& DispatchQueue::main() { return mainQueue(); }

DispatchQueue& DispatchQueue::global() {
    static GlobalQueue* queue = new GlobalQueue();
    return *queue;
}

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

std::string DispatchQueue::currentLabel() { return std::string(currentLabelView()); }

std::string_view DispatchQueue::currentLabelView() {
    if (isMainThread()) return kMainLabel;
    return tCurrentLabel;
}

void DispatchQueue::setCurrentThreadLabel(const std::string& label) { tCurrentLabel = label; }

struct SerialQueue::State {
    explicit State(std::string label) : label(std::move(label)) {}
    const std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label)
    : DispatchQueue(label), state_(std::make_shared<State>(std::move(label))) {
    // The thread holds the state itself, never `this`: the queue may be destroyed from its own task.
    thread_ = std::thread([state = state_] { run(state); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // destroyed from its own work item: the thread finishes on its own
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

bool SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        runGuarded(task, label());
        return true;
    }
    std::promise<void> done;
    async([&] {
        runGuarded(task, label());
        done.set_value();
    });
    done.get_future().wait();
    return true;
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == state_.get(); }

void SerialQueue::run(const std::shared_ptr<State>& state) {
    setCurrentThreadLabel(state->label);
    tCurrentQueue = state.get();
    // Name the thread too (15 characters at most), so debuggers and `top -H` show it.
    pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
    for (;;) {
        Task task;
        {
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // stopping and drained
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        runGuarded(task, state->label);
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
