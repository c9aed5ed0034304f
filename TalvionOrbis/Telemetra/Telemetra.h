#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"
#include "Telemetra/TelemetraDevice.h"
#include "Telemetra/TelemetraEvent.h"
#include "time/Scheduler.h"

namespace orbis {

class API;

// Sends analytics events: each event becomes one form-encoded POST "/events" on the analytics host
// of the environment in force, 2.5 s after it was made. Nothing is queued, stored or retried: a
// failed send is logged once and the event is lost; the completion runs either way. Events may be
// made on any thread; the send, its promise and the completion run on the main queue.
class Telemetra {
  public:
    static constexpr std::chrono::milliseconds kSendDelay{2500};

    Telemetra(API& api, std::shared_ptr<const TelemetraDevice> device,
              platform::Scheduler& scheduler = platform::Scheduler::system());
    virtual ~Telemetra() = default;

    virtual void send(const TelemetraEvent& event);
    void sendEvent(std::string_view category, std::string_view action, std::optional<std::string> label = {},
                   std::optional<long long> value = {}, std::function<void()> completion = {});
    // Sends at once.
    void prepareRequest(const BackendClientKit::Json& params, std::function<void()> completion = {});

    // The parameters of one event: "platform", "cid", "ua", "geoid", "sr", "dh", "z", "vp", "t",
    // "ec", "ea", "el", "ev" (each only when present; "z" is new for every event).
    BackendClientKit::Json eventParameters(std::string_view category, std::string_view action,
                                           const std::optional<std::string>& label,
                                           const std::optional<long long>& value) const;

  protected:
    static void send(API& api, const BackendClientKit::Json& params, std::function<void()> completion);

    // eventParameters() in two parts: what is true at the moment of the event, and what is made
    // when it is sent ("cid", "z").
    BackendClientKit::Json momentParameters(std::string_view category, std::string_view action,
                                            const std::optional<std::string>& label,
                                            const std::optional<long long>& value) const;
    static void addSendingParameters(const TelemetraDevice& device, BackendClientKit::Json& params);

    API& api_;
    std::shared_ptr<const TelemetraDevice> device_;
    platform::Scheduler& scheduler_;
};

}  // namespace orbis
