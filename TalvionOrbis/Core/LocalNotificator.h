#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localnotification/NotificationServer.h"

namespace orbis {

// Tells the member about a connection change with a desktop notification. show() returns at once;
// the notification server answers later, and its answer only writes log lines. A click on the
// notification (or its "Show" button) calls the show-main-window handler.
//
// Outside text (a gateway's name, the server's texts) goes in as plain text: control characters
// become blanks (the body keeps its line breaks), and the body's markup characters are escaped
// unless the server is known to read the body as plain text.
class LocalNotificator {
public:
    virtual ~LocalNotificator() = default;
    virtual void show(const std::string& title, const std::string& body) = 0;
    // Brings up the main window; set by the coordinator once that window exists.
    virtual void setShowMainWindowHandler(std::function<void()> handler) = 0;

    // The application name the notifications carry.
    static constexpr const char* kAppName = "Talvion Orbis";

    // Chooses by the server's capabilities, asked once: ModernLocalNotificator when they list
    // "actions" or when no server answers (notifications are still handed over, as after a
    // refused permission), AncientLocalNotificator otherwise. Notifications shown before the
    // answer are held and shown, in order, once it is there. `server` must outlive the result.
    static std::shared_ptr<LocalNotificator> make(platform::localnotification::NotificationServer& server);
};

// The notificator with two buttons. Its "authorisation" is whether a notification server answers
// (asked when it is made): "[ModernLocalNotificator] Authorization granted", else
// "[ModernLocalNotificator] Authorization denied " and the error text. One notification at a time:
// each replaces the previous one, as one fixed request identifier does.
class ModernLocalNotificator final : public LocalNotificator {
public:
    static constexpr const char* kCategoryIdentifier = "modern_category_identifier";
    static constexpr const char* kRequestIdentifier = "modern_request_identifier";
    static constexpr const char* kCloseActionIdentifier = "close_button";
    static constexpr const char* kShowActionIdentifier = "show_button";

    // `capabilities`: the server's, when already known (its own question's answer replaces them).
    explicit ModernLocalNotificator(platform::localnotification::NotificationServer& server,
                                    std::optional<std::vector<std::string>> capabilities = std::nullopt);
    ~ModernLocalNotificator() override;

    void show(const std::string& title, const std::string& body) override;
    void setShowMainWindowHandler(std::function<void()> handler) override;

private:
    struct State;
    void registerCategories();
    std::shared_ptr<State> state_;
};

// The notificator with title and body only; a click brings up the main window.
class AncientLocalNotificator final : public LocalNotificator {
public:
    // `capabilities`: the server's, when known (the body is escaped unless "body-markup" is missing).
    AncientLocalNotificator(platform::localnotification::NotificationServer& server,
                            std::optional<std::vector<std::string>> capabilities);
    ~AncientLocalNotificator() override;

    void show(const std::string& title, const std::string& body) override;
    void setShowMainWindowHandler(std::function<void()> handler) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace local_notification_detail {
// Control characters (C0 and DEL) as blanks; `keepLineBreaks` keeps "\n".
std::string withoutControlCharacters(const std::string& text, bool keepLineBreaks);
}  // namespace local_notification_detail

}  // namespace orbis
