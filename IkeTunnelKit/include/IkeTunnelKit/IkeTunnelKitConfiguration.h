#pragma once

#include <memory>

#include "IkeTunnelKit/IkeTunnelKitLogger.h"
#include "dispatch/DispatchQueue.h"

namespace IkeTunnelKit {

// What the library works on: the serial queue its work runs on, the dispatch group that work is
// entered into, and the optional logger. The application sets them once before using the library;
// until then the library uses a serial queue of its own, a fresh group and no logger.
class IkeTunnelKitConfiguration {
public:
    // Replaces the three for all later library work. No result, no failure; an empty queue keeps
    // the library's own queue, an empty logger silences the library.
    static void set(std::shared_ptr<platform::DispatchQueue> serialQueue, platform::DispatchGroup dispatchGroup,
                    std::shared_ptr<IkeTunnelKitLogger> logger);

    static std::shared_ptr<platform::DispatchQueue> serialQueue();
    static platform::DispatchGroup dispatchGroup();
    static std::shared_ptr<IkeTunnelKitLogger> logger();

    // Library lines go through these: dropped while no logger is set.
    static void info(const std::string& text);
    static void debug(const std::string& text);
    static void error(const std::string& text);
};

}  // namespace IkeTunnelKit
