/*
 * Keeps handlers in the order they were added and calls them outside the lock, so a handler may
 * call add() or remove() without deadlock.
 */
#include "power/PowerEventHandlers.h"

#include <algorithm>

namespace platform::power {

PowerEventSource::HandlerId PowerEventHandlers::add(PowerEventSource::Handler handler) {
    std::lock_guard lock(mutex_);
    entries_.push_back({++lastId_, std::make_shared<PowerEventSource::Handler>(std::move(handler)),
                        std::make_shared<bool>(true)});
    return lastId_;
}

void PowerEventHandlers::remove(PowerEventSource::HandlerId id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    *it->alive = false;
    entries_.erase(it);
}

void PowerEventHandlers::deliver(PowerEvent event) const {
    std::vector<Entry> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = entries_;
    }
    for (const auto& entry : snapshot) {
        // The copies share `alive` with the list, so a removal by an earlier handler takes effect
        // here. Empty handlers are skipped, since calling one would throw.
        if (*entry.alive && *entry.handler) (*entry.handler)(event);
    }
}

std::size_t PowerEventHandlers::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace platform::power
