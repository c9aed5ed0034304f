#pragma once

#include <string>

#include "Core/DataUpdateManagers/TypedDataUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"

namespace orbis {

// The pattern the five data-update managers share: they fetch only while a member is signed in;
// sign-in and sign-out each start a new session (a fetch still running for the old one is
// disowned: its answer is dropped, whoever's token it carried); a sign-in drops the kept
// completion, invalidates and fetches, even while the old session's fetch runs; a sign-out
// empties the stored rows (the validity stays; a timed refresh that fires while signed out
// fetches nothing) and posts nothing. After a successful fetch the subclass's notification is posted and its log line
// written, but only while a member is signed in: data that arrives after a sign-out is neither
// stored nor announced.
template <typename Data, typename Storage>
class MemberDataUpdateManager : public TypedDataUpdateManager<Data, Storage> {
  public:
    using Base = TypedDataUpdateManager<Data, Storage>;
    using Environment = DataUpdateManager::Environment;

    bool canUpdate() const override { return userSessionManager_.currentUser().has_value(); }
    UserSessionManager& userSessionManager() const { return userSessionManager_; }

  protected:
    MemberDataUpdateManager(DataUpdateManager::Identifier identifier, API& api, Storage& storage, Database& database,
                            UserSessionManager& userSessionManager, Environment environment)
        : Base(identifier, api, storage, database, std::move(environment)), userSessionManager_(userSessionManager) {}

    void setUp() override {
        DataUpdateManager::setUp();
        this->observe(NotificationName::didLoginNotification, [this](const platform::Notification&) {
            this->beginSession();
            this->setOnUpdateCallback(nullptr);
            this->invalidate();
            this->update();
        });
        this->observe(NotificationName::didLogoutNotification, [this](const platform::Notification&) {
            this->beginSession();
            this->replaceRows(std::nullopt);
        });
    }

    void onDataUpdated() override {
        DataUpdateManager::onDataUpdated();
        if (!canUpdate()) return;
        announce();
        const std::string line = logLine();
        if (!line.empty()) DataUpdateManager::logDataUpdated(line);
    }

    // Posts the change notification.
    virtual void announce() = 0;
    // The Info line after an update; empty for none.
    virtual std::string logLine() const = 0;

  private:
    UserSessionManager& userSessionManager_;
};

}  // namespace orbis
