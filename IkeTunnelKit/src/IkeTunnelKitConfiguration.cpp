/*
 * Holds the library's process-wide settings behind one mutex: work queue, dispatch group, logger
 * and server validator. Setters replace the stored values, getters hand out copies, and a default
 * queue or validator is made on first request if none is set. The log functions fetch the logger
 * for each line, so a change of logger applies from the next line.
 */
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

#include <mutex>

namespace IkeTunnelKit {
namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<platform::DispatchQueue> queue;
    platform::DispatchGroup group;
    std::shared_ptr<IkeTunnelKitLogger> logger;
    std::shared_ptr<ServerValidator> serverValidator;
};

State& state() {
    static auto* s = new State();  // lives for the process: work may still be queued at exit
    return *s;
}

}  // namespace

void IkeTunnelKitConfiguration::set(std::shared_ptr<platform::DispatchQueue> serialQueue,
                                    platform::DispatchGroup dispatchGroup,
                                    std::shared_ptr<IkeTunnelKitLogger> logger) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A null queue keeps the current one, while the group and logger are always replaced; a null
    // logger therefore turns logging off.
    if (serialQueue) s.queue = std::move(serialQueue);
    s.group = std::move(dispatchGroup);
    s.logger = std::move(logger);
}

void IkeTunnelKitConfiguration::set(std::shared_ptr<platform::DispatchQueue> serialQueue,
                                    platform::DispatchGroup dispatchGroup) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (serialQueue) s.queue = std::move(serialQueue);
    s.group = std::move(dispatchGroup);
}

void IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger> logger) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.logger = std::move(logger);
}

void IkeTunnelKitConfiguration::set(std::shared_ptr<ServerValidator> serverValidator) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.serverValidator = std::move(serverValidator);
}

std::shared_ptr<ServerValidator> IkeTunnelKitConfiguration::serverValidator() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Kept once made, so callers share one validator until another is set; setting null makes the
    // next call create a new default. The lock is held during creation, so make must not call back
    // into this class.
    if (!s.serverValidator) s.serverValidator = ServerValidator::make();
    return s.serverValidator;
}

std::shared_ptr<platform::DispatchQueue> IkeTunnelKitConfiguration::serialQueue() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Storing the default matters: a new queue per call would lose the serial order between
    // callers.
    if (!s.queue) s.queue = std::make_shared<platform::SerialQueue>(kDefaultQueueLabel);
    return s.queue;
}

platform::DispatchGroup IkeTunnelKitConfiguration::dispatchGroup() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.group;
}

std::shared_ptr<IkeTunnelKitLogger> IkeTunnelKitConfiguration::logger() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.logger;
}

void IkeTunnelKitConfiguration::info(const std::string& text) {
    // The lock is already released here, so a logger may itself use this configuration, and the
    // local pointer keeps it alive if it is replaced meanwhile.
    if (auto l = logger()) l->info(text);
}

void IkeTunnelKitConfiguration::debug(const std::string& text) {
    if (auto l = logger()) l->debug(text);
}

void IkeTunnelKitConfiguration::error(const std::string& text) {
    if (auto l = logger()) l->error(text);
}

}  // namespace IkeTunnelKit
