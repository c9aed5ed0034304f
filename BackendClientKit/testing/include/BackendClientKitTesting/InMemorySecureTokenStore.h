/*
 * Stands in for the protected store in tests, keeping items in a map under the pair of service and
 * account. Its methods take the same mutex, and read hands out a copy, so a result stays valid
 * after later writes.
 */
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "BackendClientKit/SecureTokenStore.h"

namespace BackendClientKit::testing {

// A protected store in memory, with settable failures. Thread-safe.
class InMemorySecureTokenStore final : public SecureTokenStore {
  public:
    // Counts the read whether or not an item is found.
    std::optional<std::vector<std::uint8_t>> read(const std::string& service,
                                                  const std::string& account) override {
        std::lock_guard guard(mutex_);
        ++reads;
        auto it = items_.find({service, account});
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    bool write(const std::string& service, const std::string& account,
               const std::vector<std::uint8_t>& data) override {
        std::lock_guard guard(mutex_);
        // A refused write leaves an earlier item under the same key as it was.
        if (failWrites) return false;
        items_[{service, account}] = data;
        return true;
    }
    bool remove(const std::string& service, const std::string& account) override {
        std::lock_guard guard(mutex_);
        // Removing an item that is not there succeeds as well.
        items_.erase({service, account});
        return true;
    }
    bool contains(const std::string& service, const std::string& account) const {
        std::lock_guard guard(mutex_);
        return items_.count({service, account}) > 0;
    }

    bool failWrites = false;
    int reads = 0;

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
};

}  // namespace BackendClientKit::testing
