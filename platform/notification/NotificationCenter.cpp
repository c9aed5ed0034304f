/*
 * Hands each posted notification to the matching observers in the order they were added. post()
 * copies the matches under the mutex and calls the handlers after releasing it, so a handler may
 * itself add, remove or post.
 */
#include "notification/NotificationCenter.h"

#include "dispatch/DispatchQueue.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so it stays usable while static objects are being destroyed.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, const void* object,
                                                               Handler handler) {
    std::lock_guard lock(mutex_);
    ObserverId id = ++lastId_;
    // Copies of an entry share the handler and the alive flag, so post() sees a removal made after
    // it took its copies.
    entries_.push_back(Entry{id, std::move(name), object, std::make_shared<Handler>(std::move(handler)),
                             std::make_shared<bool>(true)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id == id) {
            *it->alive = false;
            entries_.erase(it);
            return;
        }
    }
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Entry> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            // An observer with a null object hears every sender of that name.
            if (e.name == notification.name && (e.object == nullptr || e.object == notification.object)) {
                matching.push_back(e);
            }
        }
    }
    for (const auto& e : matching) {
        {
            std::lock_guard lock(mutex_);
            // Skips an observer removed by an earlier handler of this same post.
            if (!*e.alive) continue;
        }
        runGuarded([&] { (*e.handler)(notification); }, "notification " + notification.name);
    }
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace platform
