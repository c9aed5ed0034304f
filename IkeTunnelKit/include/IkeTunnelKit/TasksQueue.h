#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace IkeTunnelKit {

// A first-in-first-out list of pending work. Appending starts nothing; start() runs the tasks in
// order, each only after the one before has called its completion. A task whose completion has
// not been called yet stays at the head: start() returns and the next start() (or that
// completion) carries on from there.
class TasksQueue {
  public:
    using Completion = std::function<void()>;
    using Work = std::function<void(Completion)>;

    class Task {
      public:
        explicit Task(Work block) : task_(std::move(block)) {}
        // Runs the work once, unless it is already running or done; `completion` runs when the
        // work calls its own completion (once).
        void perform(Completion completion);
        bool inProgress() const;
        bool isComplete() const;

      private:
        mutable std::mutex lock_;
        bool inProgress_ = false;
        bool isComplete_ = false;
        Work task_;
    };

    bool isEmpty() const;
    void appendTask(Work work);
    void start();

  private:
    mutable std::recursive_mutex lock_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool running_ = false;
};

}  // namespace IkeTunnelKit
