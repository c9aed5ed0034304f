/*
 * Shows desktop notifications through a notification server, in a style picked from the server's
 * capabilities. A chooser asks for these once, holds what is shown meanwhile, then creates one of
 * two notificators and forwards everything to it. Both build their requests through plainRequest,
 * so text is cleaned in one place. Each class keeps its data in a shared State that server
 * callbacks hold weakly, so an answer arriving after the notificator is gone does nothing. The
 * server itself is held by raw pointer and must outlive them.
 */
#include "Core/LocalNotificator.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "Logger/AppLogger.h"
#include "Shared/Localization.h"

namespace orbis {

using platform::localnotification::NotificationRequest;
using platform::localnotification::NotificationServer;

namespace local_notification_detail {

// Replaces byte for byte, so the length stays the same: "a\tb\n" becomes "a b\n" with line breaks
// kept and "a b " without. The unsigned cast matters where char is signed, since UTF-8 bytes from
// 0x80 up would otherwise be negative and count as below 0x20.
std::string withoutControlCharacters(const std::string& text, bool keepLineBreaks) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7f) && !(keepLineBreaks && c == '\n')) c = ' ';
    }
    return out;
}

}  // namespace local_notification_detail

namespace {

// Unknown capabilities list nothing, so a caller that must treat "unknown" differently from "not
// listed" tests for that itself.
bool lists(const std::optional<std::vector<std::string>>& capabilities, const std::string& capability) {
    return capabilities && std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end();
}

// Title and body as plain text for a server with `capabilities` (unknown: the body is escaped).
NotificationRequest plainRequest(const std::string& title, const std::string& body,
                                 const std::optional<std::vector<std::string>>& capabilities) {
    NotificationRequest request;
    request.appName = LocalNotificator::kAppName;
    request.summary = local_notification_detail::withoutControlCharacters(title, false);
    request.body = local_notification_detail::withoutControlCharacters(body, true);
    // Escaping is skipped only when the server has answered and its list lacks "body-markup". The
    // summary is not escaped in either case.
    if (!capabilities || lists(capabilities, "body-markup")) {
        request.body = platform::localnotification::escapeMarkup(request.body);
    }
    return request;
}

}  // namespace

// ---- ModernLocalNotificator ----

struct ModernLocalNotificator::State {
    NotificationServer* server = nullptr;
    std::optional<std::vector<std::string>> capabilities;
    std::vector<std::pair<std::string, std::string>> categoryActions;
    std::function<void()> showMainWindow;
    // The server's id of the one notification on screen (0: none yet).
    std::uint32_t currentId = 0;
    // True from handing a request to the server until its answer. In that span the new id is not
    // known yet, so another request could not name the notification it should replace.
    bool inFlight = false;
    // The latest notification shown while another was on its way; it replaces that one.
    std::optional<std::pair<std::string, std::string>> pending;

    // Sends one request and, once it is answered, the pending one if there is any, so at most one
    // request is under way. `self` is the weak reference to this same State, which the callback
    // needs because `this` alone would not tell whether the State still exists.
    void send(std::weak_ptr<State> self, const std::string& title, const std::string& body) {
        NotificationRequest request = plainRequest(title, body, capabilities);
        // Still 0 for the first notification, which asks the server for a new one; later requests
        // carry the last id received and so take that notification's place.
        request.replacesId = currentId;
        request.actions = categoryActions;
        request.hints["category"] = kCategoryIdentifier;
        // Set before the call, so that an answer delivered from inside notify() is not overwritten
        // afterwards.
        inFlight = true;
        server->notify(request, [self](std::optional<std::uint32_t> id, const std::string&) {
            auto state = self.lock();
            if (!state) return;
            state->inFlight = false;
            // A failed answer (no id, or 0) leaves the earlier id in place, and the next request
            // still tries to replace that notification.
            if (id && *id != 0) state->currentId = *id;
            if (state->pending) {
                // Taken out and cleared before sending, because the nested send() may be answered
                // at once and would otherwise find the same text pending again.
                auto next = std::move(*state->pending);
                state->pending.reset();
                state->send(self, next.first, next.second);
            }
        });
    }
};

ModernLocalNotificator::ModernLocalNotificator(NotificationServer& server,
                                               std::optional<std::vector<std::string>> capabilities)
    : state_(std::make_shared<State>()) {
    state_->server = &server;
    state_->capabilities = std::move(capabilities);
    std::weak_ptr<State> weak = state_;
    server.getCapabilities([weak](std::optional<std::vector<std::string>> capabilities, const std::string& error) {
        if (capabilities) {
            LOG_INFO("[ModernLocalNotificator] Authorization granted");
        } else {
            LOG_INFO("[ModernLocalNotificator] Authorization denied " + error);
        }
        // A denial keeps what was known: the body stays as the server last said it reads it.
        if (auto state = weak.lock(); state && capabilities) state->capabilities = std::move(capabilities);
    });
    // Must come before the first show(), as send() copies the buttons into each request.
    registerCategories();
    server.setActionHandler([weak](std::uint32_t id, const std::string& key) {
        auto state = weak.lock();
        // Reacts only to the notification last acknowledged; ids of replaced or foreign
        // notifications are ignored. The close button's key passes this test but matches nothing
        // below, so it runs no handler.
        if (!state || state->currentId == 0 || id != state->currentId) return;
        if ((key == kShowActionIdentifier || key == "default") && state->showMainWindow) state->showMainWindow();
    });
}

// Takes the handler off the server, which outlives this object.
ModernLocalNotificator::~ModernLocalNotificator() { state_->server->setActionHandler({}); }

// Pairs of action key and button label. The labels are localized once, at construction, and the
// keys are what the action handler compares later.
void ModernLocalNotificator::registerCategories() {
    state_->categoryActions = {{kCloseActionIdentifier, localized("local_notification_close_title")},
                               {kShowActionIdentifier, localized("local_notification_show_title")}};
}

void ModernLocalNotificator::show(const std::string& title, const std::string& body) {
    // There is a single waiting slot and the newest text wins: with A on its way, showing B and
    // then C drops B, and C replaces A when A's answer arrives.
    if (state_->inFlight) {
        state_->pending = std::make_pair(title, body);
        return;
    }
    state_->send(state_, title, body);
}

void ModernLocalNotificator::setShowMainWindowHandler(std::function<void()> handler) {
    state_->showMainWindow = std::move(handler);
}

// ---- AncientLocalNotificator ----

struct AncientLocalNotificator::State {
    NotificationServer* server = nullptr;
    std::optional<std::vector<std::string>> capabilities;
    std::function<void()> showMainWindow;
    // Ids of acknowledged notifications, oldest first and at most 16; the 17th pushes out the
    // first. Unlike the modern notificator, several can be on screen and each stays clickable.
    std::vector<std::uint32_t> delivered;
};

AncientLocalNotificator::AncientLocalNotificator(NotificationServer& server,
                                                 std::optional<std::vector<std::string>> capabilities)
    : state_(std::make_shared<State>()) {
    state_->server = &server;
    state_->capabilities = std::move(capabilities);
    std::weak_ptr<State> weak = state_;
    server.setActionHandler([weak](std::uint32_t id, const std::string& key) {
        auto state = weak.lock();
        // These requests carry no buttons, so a click on the notification itself ("default") is
        // the one action that counts.
        if (!state || key != "default") return;
        auto it = std::find(state->delivered.begin(), state->delivered.end(), id);
        if (it == state->delivered.end()) return;
        // Forgotten before the handler runs, so each notification brings up the window at most
        // once.
        state->delivered.erase(it);
        if (state->showMainWindow) state->showMainWindow();
    });
}

AncientLocalNotificator::~AncientLocalNotificator() { state_->server->setActionHandler({}); }

void AncientLocalNotificator::show(const std::string& title, const std::string& body) {
    std::weak_ptr<State> weak = state_;
    state_->server->notify(plainRequest(title, body, state_->capabilities),
                           [weak](std::optional<std::uint32_t> id, const std::string&) {
                               auto state = weak.lock();
                               // Without a usable id a later click could not be matched, so
                               // nothing is recorded.
                               if (!state || !id || *id == 0) return;
                               state->delivered.push_back(*id);
                               // Only the latest few can still be on screen.
                               if (state->delivered.size() > 16) state->delivered.erase(state->delivered.begin());
                           });
}

void AncientLocalNotificator::setShowMainWindowHandler(std::function<void()> handler) {
    state_->showMainWindow = std::move(handler);
}

// ---- the choice ----

namespace {

// Holds notifications until the server's capabilities have chosen the notificator.
class ChoosingLocalNotificator final : public LocalNotificator {
public:
    explicit ChoosingLocalNotificator(NotificationServer& server) : state_(std::make_shared<State>()) {
        state_->server = &server;
        std::weak_ptr<State> weak = state_;
        // The answer may come during construction or much later; state_ and its server are already
        // set, so both work.
        server.getCapabilities([weak](std::optional<std::vector<std::string>> capabilities, const std::string&) {
            auto state = weak.lock();
            if (!state) return;
            if (!capabilities || lists(capabilities, "actions")) {
                // Its own question (the authorization) is answered later; until then the body
                // follows what these capabilities say of it.
                state->chosen = std::make_unique<ModernLocalNotificator>(*state->server, std::move(capabilities));
            } else {
                // Reached only with a real answer that lacks "actions", so the capabilities passed
                // on here are known.
                state->chosen = std::make_unique<AncientLocalNotificator>(*state->server, std::move(capabilities));
            }
            // The window handler goes in before the held notifications are shown, so a click on
            // the first of them already finds it.
            if (state->showMainWindow) state->chosen->setShowMainWindowHandler(state->showMainWindow);
            for (auto& [title, body] : state->held) state->chosen->show(title, body);
            state->held.clear();
        });
    }

    void show(const std::string& title, const std::string& body) override {
        if (state_->chosen) {
            state_->chosen->show(title, body);
        } else {
            state_->held.emplace_back(title, body);
        }
    }

    void setShowMainWindowHandler(std::function<void()> handler) override {
        // Kept here as well as forwarded, since the notificator that needs it may not exist yet;
        // the capabilities callback hands it over then.
        state_->showMainWindow = handler;
        if (state_->chosen) state_->chosen->setShowMainWindowHandler(std::move(handler));
    }

private:
    struct State {
        NotificationServer* server = nullptr;
        // Empty until the capabilities answer; while it is, show() appends to `held`.
        std::unique_ptr<LocalNotificator> chosen;
        std::deque<std::pair<std::string, std::string>> held;
        std::function<void()> showMainWindow;
    };
    std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<LocalNotificator> LocalNotificator::make(NotificationServer& server) {
    return std::make_shared<ChoosingLocalNotificator>(server);
}

}  // namespace orbis
