#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MQTT/MQTTOptInResponse.h"

namespace orbis {

// Where the push service gets the broker's address and credentials.
class MQTTServiceDataSource {
  public:
    // The client identifier that was sent and the backend's answer. Both are absent together when
    // no opt-in was made or it failed; the answer alone is absent when the backend answered without
    // a body.
    using OptInCompletion =
        std::function<void(std::optional<std::string> clientId, std::shared_ptr<MQTTOptInResponse> response)>;

    virtual ~MQTTServiceDataSource() = default;
    virtual void optIn(OptInCompletion completion) = 0;
};

}  // namespace orbis
