/*
 * Asks the backend to opt the stored client identifier in and folds every outcome into one
 * completion, where an absent identifier stands for failure and an absent answer alone does not.
 */
#include "MQTT/MQTTDataSource.h"

#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/RequestOperations.h"

namespace orbis {

MQTTDataSource::MQTTDataSource(API& api, std::shared_ptr<AppSettings> appSettings)
    : api(api), appSettings(std::move(appSettings)) {}

void MQTTDataSource::optIn(OptInCompletion completion) {
    auto clientId = appSettings->defaults().string(AppSettings::Key::mqttClientId);
    if (!clientId) {
        if (completion) completion(std::nullopt, nullptr);
        return;
    }
    // Both handlers run after this call has returned, so they capture the completion by value, and
    // never this object.
    performWholeAnswer<MQTTOptInResponse>(*api.b2bManager, B2BEndpoint::mqttOptIn(*clientId))
        .done(
            [completion, clientId](const ResponsePtr<MQTTOptInResponse>& response) {
                std::shared_ptr<MQTTOptInResponse> answer;
                // The answer is copied into its own shared pointer, so the receiver can keep it
                // after the response is gone.
                if (response && response->data) answer = std::make_shared<MQTTOptInResponse>(*response->data);
                if (completion) completion(clientId, std::move(answer));
            },
            [completion](const ErrorPtr& error) {
                LOG_ERROR("[MQTT] OptIn request failed with error: " +
                          std::string(error ? error->what() : "unknown error"));
                if (completion) completion(std::nullopt, nullptr);
            });
}

}  // namespace orbis
