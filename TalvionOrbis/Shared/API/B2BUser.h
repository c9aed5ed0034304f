#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/Location.h"
#include "BackendClientKit/UserService.h"

namespace orbis {

// The signed-in member as the backend describes it.
struct B2BUser {
    std::string identifier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::vector<std::shared_ptr<BackendClientKit::UserService>>> services;
    std::shared_ptr<BackendClientKit::Location> location;  // null = none
    std::optional<std::string> countryCode;

    // Every field; the location and the services compare by value.
    bool operator==(const B2BUser& other) const;
};

// The backend's member object: "identifier" (required text), "name", "email", "services" (list of
// user services), "location" and "countryCode", each optional. DecodingError otherwise.
B2BUser decodeB2BUser(const BackendClientKit::Json& value);

}  // namespace orbis

template <>
struct BackendClientKit::JsonDecoding<orbis::B2BUser> {
    static orbis::B2BUser decode(const Json& value) { return orbis::decodeB2BUser(value); }
};
