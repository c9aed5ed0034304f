#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender's identity, compared by address only
    UserInfo userInfo;

    // The user-info value under `key` as T, or nullptr when absent or of another type.
    template <typename T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// In-process notifications by name. Delivery is synchronous on the posting thread, in the order
// the observers were added. An observer removed while a post is under way is not called after
// removeObserver() returns (unless it is the observer currently running).
class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `object` nullptr observes every sender; otherwise only posts with that object.
    ObserverId addObserver(std::string name, const void* object, Handler handler);
    void removeObserver(ObserverId id);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

private:
    struct Entry {
        ObserverId id;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId lastId_ = 0;
};

// Removes its observer when destroyed; movable, so it can live in the observing object.
class Observation {
public:
    Observation() = default;
    Observation(NotificationCenter& center, NotificationCenter::ObserverId id) : center_(&center), id_(id) {}
    Observation(Observation&& other) noexcept { *this = std::move(other); }
    Observation& operator=(Observation&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            id_ = other.id_;
            other.center_ = nullptr;
        }
        return *this;
    }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { reset(); }

    void reset() {
        if (center_ != nullptr) center_->removeObserver(id_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

// Convenience: observe and return the RAII handle.
inline Observation observe(NotificationCenter& center, std::string name, const void* object,
                           NotificationCenter::Handler handler) {
    return Observation(center, center.addObserver(std::move(name), object, std::move(handler)));
}

}  // namespace platform
