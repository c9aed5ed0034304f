#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace OvpnBridgeKit {

// A list of weakly held objects: no duplicate check, iteration over a snapshot of the live
// entries in insertion order, removal of the first entry that holds the very same object.
template <typename T>
class PointerArray {
public:
    void add(const std::shared_ptr<T>& object) {
        std::lock_guard lock(mutex_);
        entries_.push_back(object);
    }
    void remove(const T* object) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (auto p = it->lock(); p && p.get() == object) {
                entries_.erase(it);
                return;
            }
        }
    }
    std::vector<std::shared_ptr<T>> allObjects() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<T>> live;
        std::erase_if(entries_, [](const std::weak_ptr<T>& w) { return w.expired(); });
        for (auto& w : entries_) {
            if (auto p = w.lock()) live.push_back(std::move(p));
        }
        return live;
    }

    PointerArray() = default;
    PointerArray(const PointerArray& other) : entries_(other.entries_) {}

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<T>> entries_;
};

}  // namespace OvpnBridgeKit
