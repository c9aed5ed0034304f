#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::softwareupdate::testing {

// A stand-in for PackageKit on a private system bus that it starts itself: one connection that owns
// "org.freedesktop.PackageKit" and serves CreateTransaction and, on each transaction,
// SetHints, SearchFiles, GetUpdates and UpdatePackages. Each search or update answers with its
// Package signals and Finished (success), as PackageKit does. Its objects answer on a thread of
// their own. It records every call. Failing to start throws std::runtime_error.
class FakePackageKit {
  public:
    struct Call {
        std::string method;  // "CreateTransaction", "SetHints", "SearchFiles", "GetUpdates", "UpdatePackages"
        std::string transaction;             // the object path it was made on
        std::uint64_t bits = 0;              // the filter or the transaction flags
        std::vector<std::string> arguments;  // the file names, package ids or hints
    };

    // `ownName` false: a bus without PackageKit.
    explicit FakePackageKit(bool ownName = true);
    ~FakePackageKit();
    FakePackageKit(const FakePackageKit&) = delete;
    FakePackageKit& operator=(const FakePackageKit&) = delete;

    // The private bus's address, for the bus-address seam.
    const std::string& address() const;

    // SearchFiles for `file` finds the installed package `packageId` ("name;version;arch;data").
    void addInstalledFile(const std::string& file, const std::string& packageId);
    // What GetUpdates lists, as (info, package id); a finished UpdatePackages takes its ids off.
    void setUpdates(std::vector<std::pair<std::uint32_t, std::string>> updates);
    // While held, UpdatePackages answers its call but its transaction does not finish until
    // finishHeldUpdates().
    void holdUpdates(bool hold);
    void finishHeldUpdates();

    std::vector<Call> calls() const;
    // The calls of one method.
    std::vector<Call> calls(const std::string& method) const;

    // PackageKit's PK_INFO_ENUM_NORMAL (an ordinary update) and PK_INFO_ENUM_INSTALLED.
    static constexpr std::uint32_t kInfoNormal = 5;
    static constexpr std::uint32_t kInfoInstalled = 1;

  private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace platform::softwareupdate::testing
