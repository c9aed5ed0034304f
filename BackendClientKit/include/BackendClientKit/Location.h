#pragma once

#include <optional>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// A geographic point, in degrees. Every field optional; nothing is range-checked.
class Location {
  public:
    std::optional<double> latitude;   // "latitude"
    std::optional<double> longitude;  // "longitude"

    Location(std::optional<double> latitude, std::optional<double> longitude);
    // Decoding constructor; DecodingError unless `value` is an object whose fields have their types.
    explicit Location(const Json& value);
    virtual ~Location() = default;
    Location(const Location&) = default;
    Location& operator=(const Location&) = default;

    bool operator==(const Location& other) const;
};

}  // namespace BackendClientKit
