#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::localnotification {

// One desktop notification as the session's notification server takes it. The texts are handed
// over as they are: whoever fills them decides about markup.
struct NotificationRequest {
    std::string appName;
    // The id of an earlier notification this one replaces; 0 for a new one.
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    // Action key and its title, in display order.
    std::vector<std::pair<std::string, std::string>> actions;
    // Text hints ("category", "desktop-entry", ...).
    std::map<std::string, std::string> hints;
    // Milliseconds; -1 lets the server decide.
    std::int32_t expireTimeout = -1;
};

// The session's notification server (org.freedesktop.Notifications). Every call returns at once;
// its answer comes later on the thread that made the object (its event loop), and never comes
// when the object is destroyed before.
class NotificationServer {
public:
    // The server's capabilities, or none with the error text when it did not answer.
    using CapabilitiesHandler = std::function<void(std::optional<std::vector<std::string>> capabilities, std::string error)>;
    // The id the server gave the notification, or none with the error text.
    using NotifyHandler = std::function<void(std::optional<std::uint32_t> id, std::string error)>;
    // The member chose `actionKey` ("default" for a click on the notification) on notification `id`.
    using ActionHandler = std::function<void(std::uint32_t id, const std::string& actionKey)>;

    virtual ~NotificationServer() = default;

    virtual void getCapabilities(CapabilitiesHandler handler) = 0;
    virtual void notify(const NotificationRequest& request, NotifyHandler handler = {}) = 0;
    virtual void setActionHandler(ActionHandler handler) = 0;
};

// org.freedesktop.Notifications over QtDBus. Only signals from the current owner of the name
// count. A call the server does not answer within `timeout` fails with the bus's timeout error.
class DBusNotificationServer final : public NotificationServer {
public:
    // `busAddress` empty: the session bus; otherwise a D-Bus address (a private bus in tests). Make
    // it on the thread whose event loop is to deliver the answers (the main thread).
    explicit DBusNotificationServer(const std::string& busAddress = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~DBusNotificationServer() override;
    DBusNotificationServer(const DBusNotificationServer&) = delete;
    DBusNotificationServer& operator=(const DBusNotificationServer&) = delete;

    void getCapabilities(CapabilitiesHandler handler) override;
    void notify(const NotificationRequest& request, NotifyHandler handler = {}) override;
    void setActionHandler(ActionHandler handler) override;

    class Receiver;

private:
    std::unique_ptr<Receiver> receiver_;
};

// `text` with &, <, > and quotes as entities, for a body the server reads as markup.
std::string escapeMarkup(const std::string& text);

}  // namespace platform::localnotification
