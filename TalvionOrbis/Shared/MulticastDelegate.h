#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace orbis {

// A weak reference to a delegate; empty once the delegate is gone.
template <typename T>
class WeakWrapper {
public:
    explicit WeakWrapper(const std::shared_ptr<T>& value) : value(value) {}
    std::weak_ptr<T> value;
};

// An ordered list of weakly held delegates. Used on the main thread only.
template <typename T>
class MulticastDelegate {
public:
    // The same delegate added twice is held (and called) twice.
    void add(const std::shared_ptr<T>& delegate) { weakDelegates.emplace_back(delegate); }

    // Calls `block` once for every live delegate, in order, and drops the wrappers of gone ones.
    void invoke(const std::function<void(T&)>& block) {
        std::vector<WeakWrapper<T>> live;
        live.reserve(weakDelegates.size());
        for (auto& wrapper : weakDelegates) {
            if (auto delegate = wrapper.value.lock()) {
                live.push_back(wrapper);
                block(*delegate);
            }
        }
        weakDelegates = std::move(live);
    }

    std::vector<WeakWrapper<T>> weakDelegates;
};

}  // namespace orbis
