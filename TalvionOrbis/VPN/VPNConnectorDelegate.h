#pragma once

namespace orbis {

// Told how a connect run ended (the connection manager). Main thread.
class VPNConnectorDelegate {
public:
    virtual ~VPNConnectorDelegate() = default;
    // The run connected or was stopped.
    virtual void connectorDidFinish() = 0;
    // The run ended with an error inside a try.
    virtual void connectorDidFail() = 0;
};

}  // namespace orbis
