#pragma once

#include <memory>

#include "IkeTunnelKit/IkeTunnelKitLogger.h"
#include "IkeTunnelKit/ServerValidator.h"
#include "dispatch/DispatchQueue.h"

namespace IkeTunnelKit {

// What the library works on: the serial queue its work runs on, the dispatch group that work is
// entered into, the optional logger, and the server certificate checker of every profile write. The application sets them once before using the library;
// until then the library uses its own serial queue kDefaultQueueLabel, a fresh group and no logger.
// Queue and group are to be replaced only while no library work runs.
class IkeTunnelKitConfiguration {
public:
    static constexpr const char* kDefaultQueueLabel = "IkeTunnelKit.VPNOperationQueue";

    // Replaces the three for all later library work. No result, no failure; an empty queue keeps
    // the current queue, an empty logger silences the library.
    static void set(std::shared_ptr<platform::DispatchQueue> serialQueue, platform::DispatchGroup dispatchGroup,
                    std::shared_ptr<IkeTunnelKitLogger> logger);
    // Replaces queue and group only; the logger stays.
    static void set(std::shared_ptr<platform::DispatchQueue> serialQueue, platform::DispatchGroup dispatchGroup);
    // Replaces the logger only (empty: nothing is logged); queue and group stay.
    static void set(std::shared_ptr<IkeTunnelKitLogger> logger);

    // Replaces the server checker for all later checks (the application's, with a root of its own).
    static void set(std::shared_ptr<ServerValidator> serverValidator);

    static std::shared_ptr<platform::DispatchQueue> serialQueue();
    static platform::DispatchGroup dispatchGroup();
    static std::shared_ptr<IkeTunnelKitLogger> logger();
    // One validator for the process, made on first use with the built-in root and the system
    // scheduler unless one was set.
    static std::shared_ptr<ServerValidator> serverValidator();

    // Library lines go through these: dropped while no logger is set.
    static void info(const std::string& text);
    static void debug(const std::string& text);
    static void error(const std::string& text);
};

}  // namespace IkeTunnelKit
