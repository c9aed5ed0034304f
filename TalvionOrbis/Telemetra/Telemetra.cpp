#include "Telemetra/Telemetra.h"

#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/B2BException.h"
#include "Shared/StringUtilities.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

using BackendClientKit::Json;

Telemetra::Telemetra(API& api, std::shared_ptr<const TelemetraDevice> device, platform::Scheduler& scheduler)
    : api_(api), device_(std::move(device)), scheduler_(scheduler) {}

void Telemetra::send(const TelemetraEvent& event) {
    sendEvent(categoryText(event.category()), actionText(event.action()), event.label(), std::nullopt,
              event.category() == TelemetraCategory::vpn ? event.completion() : std::function<void()>());
}

Json Telemetra::eventParameters(std::string_view category, std::string_view action,
                                const std::optional<std::string>& label,
                                const std::optional<long long>& value) const {
    Json params = momentParameters(category, action, label, value);
    addSendingParameters(*device_, params);
    return params;
}

Json Telemetra::momentParameters(std::string_view category, std::string_view action,
                                 const std::optional<std::string>& label,
                                 const std::optional<long long>& value) const {
    Json params = Json::object();
    params["platform"] = "macos";
    params["ua"] = device_->systemVersion();
    auto country = device_->storedCountryCode();
    if (!country || country->empty()) country = device_->wifiCountryCode();
    if (country && !country->empty()) params["geoid"] = *country;
    if (auto screen = device_->mainScreenSize()) params["sr"] = screen->text();
    if (auto identifier = device_->bundleIdentifier()) params["dh"] = *identifier;
    if (auto window = device_->mainWindowSize()) params["vp"] = window->text();
    params["t"] = "event";
    params["ec"] = std::string(category);
    params["ea"] = std::string(action);
    if (label) params["el"] = *label;
    if (value) params["ev"] = *value;
    return params;
}

void Telemetra::addSendingParameters(const TelemetraDevice& device, Json& params) {
    if (auto cid = device.serialNumber()) params["cid"] = *cid;
    params["z"] = randomAlphanumericString(16);
}

void Telemetra::sendEvent(std::string_view category, std::string_view action,
                          std::optional<std::string> label, std::optional<long long> value,
                          std::function<void()> completion) {
    // What the event tells of its moment is taken now; the device's identifier (a keyed hash) and
    // the event's token are added when it is sent. The first event is made at launch, and the
    // first hash and random draw start the crypto library: not on the way to the first window.
    auto params = momentParameters(category, action, label, value);
    scheduler_.after(kSendDelay, platform::DispatchQueue::main(),
                     // The event outlives this object (helpers are made per event); the API lives as long
                     // as the process.
                     [api = &api_, device = device_, params = std::move(params),
                      completion = std::move(completion)]() mutable {
                         addSendingParameters(*device, params);
                         send(*api, params, std::move(completion));
                     });
}

void Telemetra::prepareRequest(const Json& params, std::function<void()> completion) {
    send(api_, params, std::move(completion));
}

void Telemetra::send(API& api, const Json& params, std::function<void()> completion) {
    api.sendTelemetra(params)
        .ensure([completion = std::move(completion)] {
            if (completion) completion();
        })
        .catchError([](const ErrorPtr& error) {
            appLogger().error("[Telemetra] " + std::string(error ? error->what() : "unknown error"), 0,
                              __FILE__, "prepareRequest(_:completion:)", static_cast<unsigned>(__LINE__), {},
                              {}, true);
        });
}

}  // namespace orbis
