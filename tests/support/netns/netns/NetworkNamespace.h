#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netns/Process.h"
#include "testing/TestSupport.h"

namespace orbis::testsupport {

// Why namespace tests cannot run here (not root, no `ip`, namespaces refused), or none when they can.
// The answer is worked out once per process by creating and removing a probe namespace.
std::optional<std::string> netnsUnavailableReason();

// In a test body or SetUp(): skips the test cleanly when namespaces are unavailable.
#define ORBIS_SKIP_WITHOUT_NETNS()                                                         \
    do {                                                                                    \
        if (auto orbisNetnsReason = ::orbis::testsupport::netnsUnavailableReason()) {       \
            GTEST_SKIP() << "network namespaces unavailable: " << *orbisNetnsReason;        \
        }                                                                                   \
    } while (0)

// A name unique to this process and call: the prefix, the pid and a counter. Short enough for an
// interface name (15 characters) when the prefix has at most 3 characters.
std::string uniqueName(const std::string& prefix);

// A network namespace that exists for the object's life. The name carries the pid, so tests that
// run at the same time on this machine never meet. The destructor stops what the fixture started
// in it, deletes the namespace and removes /etc/netns/NAME.
class NetworkNamespace {
public:
    // `tag` is a short word that appears in the name for readability ("srv", "cli").
    explicit NetworkNamespace(const std::string& tag = "ns");
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }

    // Runs a command inside the namespace (with the /etc/netns bind mounts, see RunOptions).
    CommandResult run(const std::vector<std::string>& argv, RunOptions options = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Starts a long-running command inside the namespace; the caller owns (and so stops) it.
    std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& argv,
                                             const std::filesystem::path& logFile, RunOptions options = {}) const;
    // Same as run(), but throws with the command's output when it fails.
    std::string runOrThrow(const std::vector<std::string>& argv, RunOptions options = {}) const;

    // The folder whose files shadow /etc inside the namespace: /etc/netns/NAME.
    std::filesystem::path etcDirectory() const;
    // Writes /etc/netns/NAME/<file> (created with the folder when missing); commands run in the
    // namespace see it as /etc/<file>. The host's /etc/<file> must exist for the bind to happen.
    void writeEtcFile(const std::string& file, const std::string& contents, unsigned mode = 0644) const;
    // The namespace's own resolv.conf.
    void setResolvConf(const std::string& contents) const { writeEtcFile("resolv.conf", contents); }
    std::string readEtcFile(const std::string& file) const;

private:
    std::string name_;
};

// Two namespaces joined by a veth pair with a /30 between them (10.2xx.x.x, inside the namespaces
// only). Both ends and the loopback devices are up; there are no default routes.
class NamespacePair {
public:
    // `subnetIndex` picks the /30: 10.201.<index / 64>.<(index % 64) * 4>. The addresses exist only
    // inside the two namespaces, so a fixed index is fine for concurrent tests.
    explicit NamespacePair(unsigned subnetIndex = 0);

    NetworkNamespace& left() { return *left_; }
    NetworkNamespace& right() { return *right_; }
    const std::string& leftAddress() const { return leftAddress_; }    // e.g. 10.201.0.1
    const std::string& rightAddress() const { return rightAddress_; }  // e.g. 10.201.0.2
    const std::string& leftDevice() const { return leftDevice_; }
    const std::string& rightDevice() const { return rightDevice_; }
    // Adds a default route in one namespace through the other end (a namespace with a "primary
    // interface").
    void addDefaultRouteOnLeft() const;
    void addDefaultRouteOnRight() const;

private:
    std::unique_ptr<NetworkNamespace> left_;
    std::unique_ptr<NetworkNamespace> right_;
    std::string leftAddress_, rightAddress_, leftDevice_, rightDevice_;
};

// A throwaway folder (mode 0700) removed with everything in it when the object goes.
using TemporaryDirectory = platform::testing::TemporaryDirectory;

}  // namespace orbis::testsupport
