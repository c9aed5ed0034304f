#pragma once

#include <cstdint>
#include <memory>

#include "BackendClientKit/ServerBundle.h"

namespace orbis {

// A look-up of stored server bundles by id, for decoding the stored application state and for
// the observers that reconnect to a bundle. The bundle storage answers it; the gateways data
// provider, once it exists, serves it over its storage.
class BundlesStorageProtocol {
public:
    virtual ~BundlesStorageProtocol() = default;
    // The first stored bundle, at any depth, with this id; null when none.
    virtual std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t id) const = 0;
};

}  // namespace orbis
