#pragma once

#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// What the backend sees of the member's current public address.
class IPInsight {
  public:
    std::optional<std::string> ip;           // "ip"
    std::optional<std::string> country;      // "country"
    std::optional<std::string> countryCode;  // "country_code"
    std::optional<std::string> city;         // "city"
    std::optional<std::string> isp;          // "isp"
    std::optional<bool> isProtected;         // "protected" (a C++ keyword, hence the name)
    std::optional<double> longitude;         // "longitude"
    std::optional<double> latitude;          // "latitude"

    // Longitude before latitude, as the fields are declared.
    IPInsight(std::optional<std::string> ip, std::optional<std::string> country,
              std::optional<std::string> countryCode, std::optional<std::string> city,
              std::optional<std::string> isp, std::optional<bool> isProtected,
              std::optional<double> longitude, std::optional<double> latitude);
    explicit IPInsight(const Json& value);
    virtual ~IPInsight() = default;
    IPInsight(const IPInsight&) = default;
    IPInsight& operator=(const IPInsight&) = default;

    bool operator==(const IPInsight& other) const;
};

}  // namespace BackendClientKit
