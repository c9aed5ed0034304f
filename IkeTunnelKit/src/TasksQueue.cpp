/*
 * Runs asynchronous tasks in the order they were appended, one at a time. start() performs the
 * head and loops while tasks complete at once; otherwise it returns, and the task's completion
 * calls it again. Appending alone starts nothing.
 */
#include "IkeTunnelKit/TasksQueue.h"

namespace IkeTunnelKit {

void TasksQueue::Task::perform(Completion completion) {
    Work work;
    {
        std::lock_guard lock(lock_);
        // A repeated call is ignored, and its completion is not called.
        if (inProgress_ || isComplete_) return;
        inProgress_ = true;
        work = task_;
    }
    // Shared by copies of the callback, so a work that reports twice still completes once.
    auto once = std::make_shared<std::once_flag>();
    work([this, once, completion = std::move(completion)] {
        std::call_once(*once, [&] {
            {
                std::lock_guard lock(lock_);
                inProgress_ = false;
                isComplete_ = true;
            }
            if (completion) completion();
        });
    });
}

bool TasksQueue::Task::inProgress() const {
    std::lock_guard lock(lock_);
    return inProgress_;
}

bool TasksQueue::Task::isComplete() const {
    std::lock_guard lock(lock_);
    return isComplete_;
}

bool TasksQueue::isEmpty() const {
    std::lock_guard lock(lock_);
    return tasks_.empty();
}

void TasksQueue::appendTask(Work work) {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::make_shared<Task>(std::move(work)));
}

void TasksQueue::start() {
    // Recursive: a completion called inside the work removes the head under the same lock.
    std::lock_guard lock(lock_);
    if (running_) return;
    running_ = true;
    while (!tasks_.empty()) {
        // This copy keeps the task alive when its completion pops it during perform().
        auto head = tasks_.front();
        if (head->inProgress()) break;  // its completion resumes the queue
        head->perform([this, head] {
            std::lock_guard inner(lock_);
            if (!tasks_.empty() && tasks_.front() == head) tasks_.pop_front();
            // While running_ is true, the loop in start() picks up the next task itself.
            if (!running_) start();  // completed after start() returned
        });
        if (!tasks_.empty() && tasks_.front() == head) break;  // not completed yet
    }
    running_ = false;
}

}  // namespace IkeTunnelKit
