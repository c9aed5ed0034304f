#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace IkeTunnelKit {

// A list of observers held weakly: an observer that goes away drops out by itself. No duplicate
// check (an object added twice is seen twice); iteration walks a snapshot of the live entries in
// insertion order, so adding or removing during a walk does not change that walk; removal takes
// the first entry holding the very same object. Entries may hold objects of other types than T:
// iteration skips them and removal never matches them.
template <typename T>
class PointerArray {
public:
    // Adds an entry for `object` (any type; only those that are a T are ever seen).
    template <typename U>
    void add(const std::shared_ptr<U>& object) {
        Entry e;
        e.object = object;
        e.as = [](const std::shared_ptr<void>& p) -> std::shared_ptr<T> {
            auto typed = std::static_pointer_cast<U>(p);
            if constexpr (std::is_convertible_v<U*, T*>) {
                return typed;
            } else if constexpr (std::is_polymorphic_v<U> && std::is_polymorphic_v<T>) {
                return std::dynamic_pointer_cast<T>(typed);
            } else {
                return nullptr;
            }
        };
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(e));
    }

    // Removes the first entry that holds `object` itself; nothing when there is none.
    void remove(const T* object) {
        std::lock_guard lock(mutex_);
        eliminateNils();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            auto live = it->object.lock();
            if (!live) continue;
            auto typed = it->as(live);
            if (typed && typed.get() == object) {
                entries_.erase(it);
                return;
            }
        }
    }

    // The live objects that are a T, in insertion order, as they are now; dead entries are dropped.
    std::vector<std::shared_ptr<T>> snapshot() {
        std::lock_guard lock(mutex_);
        eliminateNils();
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : entries_) {
            if (auto live = e.object.lock()) {
                if (auto typed = e.as(live)) out.push_back(std::move(typed));
            }
        }
        return out;
    }

    // Entries held, including those whose object has gone since the last compaction.
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // Range-for over a snapshot.
    class Iterator {
    public:
        explicit Iterator(std::vector<std::shared_ptr<T>> sequence) : sequence_(std::move(sequence)) {}
        // The next element, or nullptr at the end.
        std::shared_ptr<T> next() {
            std::shared_ptr<T> result = current_ < sequence_.size() ? sequence_[current_] : nullptr;
            ++current_;
            return result;
        }
        auto begin() const { return sequence_.begin(); }
        auto end() const { return sequence_.end(); }

    private:
        std::vector<std::shared_ptr<T>> sequence_;
        std::size_t current_ = 0;
    };
    Iterator makeIterator() { return Iterator(snapshot()); }

private:
    struct Entry {
        std::weak_ptr<void> object;
        std::shared_ptr<T> (*as)(const std::shared_ptr<void>&) = nullptr;
    };
    void eliminateNils() {
        std::erase_if(entries_, [](const Entry& e) { return e.object.expired(); });
    }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace IkeTunnelKit
