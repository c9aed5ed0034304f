#pragma once

#include <memory>

#include "Core/AppSettings.h"
#include "MQTT/MQTTServiceDataSource.h"

namespace orbis {

class API;

// The push opt-in over the backend: POST /notifications/tokens on the API host with the stored
// "mqttClientId". Holds no state of its own; main queue only.
class MQTTDataSource final : public MQTTServiceDataSource {
  public:
    MQTTDataSource(API& api, std::shared_ptr<AppSettings> appSettings);

    // Without a stored client identifier the completion runs at once with neither value and no
    // request goes out. Otherwise, once the request settles (on the main queue): the identifier
    // and the decoded answer (absent for an empty answer); or, when the request failed, the line
    // "[MQTT] OptIn request failed with error: <description>" at error level and neither value.
    void optIn(OptInCompletion completion) override;

    API& api;
    const std::shared_ptr<AppSettings> appSettings;
};

}  // namespace orbis
