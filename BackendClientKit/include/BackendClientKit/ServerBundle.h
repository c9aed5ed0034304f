#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/Technology.h"

namespace BackendClientKit {

// One bundle of the server catalogue: a named group that may hold further bundles and offers VPN
// technologies. The catalogue is a tree ("private" and "shared" bundles of type "filtration" at
// the top).
class ServerBundle {
  public:
    // Bundles nested deeper than this are refused when decoded: the catalogue is a few levels deep,
    // and an unbounded recursion on outside input could exhaust the stack.
    static constexpr int kMaximumDepth = 32;

    std::optional<std::int64_t> id;                                        // "id"
    std::optional<std::string> identifier;                                 // "identifier"
    std::optional<std::string> name;                                       // "name"
    std::optional<std::string> type;                                       // "type"
    std::optional<std::vector<std::shared_ptr<Technology>>> technologies;  // "technologies"
    std::optional<std::vector<std::shared_ptr<ServerBundle>>> bundles;     // "bundles"

    ServerBundle(std::optional<std::int64_t> id, std::optional<std::string> identifier,
                 std::optional<std::string> name, std::optional<std::string> type,
                 std::optional<std::vector<std::shared_ptr<Technology>>> technologies,
                 std::optional<std::vector<std::shared_ptr<ServerBundle>>> bundles);
    // Decoding constructor: the bundle itself is depth 1; a bundle at depth 33 fails the decode.
    explicit ServerBundle(const Json& value);
    virtual ~ServerBundle() = default;
    ServerBundle(const ServerBundle&) = default;
    ServerBundle& operator=(const ServerBundle&) = default;

    bool operator==(const ServerBundle& other) const;

  private:
    ServerBundle(const Json& value, int depth);
};

}  // namespace BackendClientKit
