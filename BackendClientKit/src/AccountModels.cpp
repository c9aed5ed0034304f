// The account models: Tokens, User, Service, UserService, UserServicesCredentials, IPInsight.
#include "BackendClientKit/DecodingJson.h"
#include "BackendClientKit/IPInsight.h"
#include "BackendClientKit/Service.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/User.h"
#include "BackendClientKit/UserService.h"
#include "BackendClientKit/UserServicesCredentials.h"

namespace BackendClientKit {

using namespace decoding;

// Inside each parenthesis the name means the parameter, outside it the member, so the strings are
// moved out of the by-value parameters, not copied.
Tokens::Tokens(std::optional<std::int64_t> userId, std::optional<std::string> token,
               std::optional<std::string> refreshToken)
    : userId(userId), token(std::move(token)), refreshToken(std::move(refreshToken)) {}

// The fields begin empty and are filled one by one from their keys; an exception on the way leaves
// no half-filled Tokens, because construction never completes.
Tokens::Tokens(const Json& value) {
    // Comes before the lookups because they read keys, which only a JSON object has.
    requireObject(value, "Tokens");
    userId = integer(value, "user_id");
    token = text(value, "token");
    // The key differs from the member's name and must match the one encode() writes, or the value
    // would not survive a round trip.
    refreshToken = text(value, "renew_token");
}

nlohmann::ordered_json Tokens::encode() const {
    // Starting from an explicit object makes three empty fields give {}, where a
    // default-constructed JSON value would stay null. Insertion order is kept, so the order of the
    // ifs is the order of the keys: userId 7 and token "a" give {"user_id":7,"token":"a"}.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (userId) out["user_id"] = *userId;
    if (token) out["token"] = *token;
    if (refreshToken) out["renew_token"] = *refreshToken;
    return out;
}

// Two empty optionals are equal and an empty one differs from any value, so tokens built without a
// userId are unequal to the same tokens with userId 7.
bool Tokens::operator==(const Tokens& other) const {
    return userId == other.userId && token == other.token && refreshToken == other.refreshToken;
}

User::User(std::optional<std::int64_t> id, std::optional<std::string> username)
    : id(id), username(std::move(username)) {}

User::User(const Json& value) {
    requireObject(value, "User");
    id = integer(value, "id");
    username = text(value, "username");
}

bool User::operator==(const User& other) const {
    return id == other.id && username == other.username;
}

Service::Service(std::optional<std::int64_t> id, std::optional<std::int64_t> parentId,
                 std::optional<std::string> name, std::optional<std::string> identifier)
    : id(id), parentId(parentId), name(std::move(name)), identifier(std::move(identifier)) {}

Service::Service(const Json& value) {
    requireObject(value, "Service");
    id = integer(value, "id");
    parentId = integer(value, "parent_id");
    name = text(value, "name");
    identifier = text(value, "identifier");
}

bool Service::operator==(const Service& other) const {
    return id == other.id && parentId == other.parentId && name == other.name &&
           identifier == other.identifier;
}

// The Service is held by shared pointer: copies of a UserService point to the same Service, and a
// change made through one shows in the other.
UserService::UserService(std::optional<std::int64_t> id, std::optional<Date> expiresAt,
                         std::optional<bool> ignoreExpiresAt, std::shared_ptr<Service> service)
    : id(id), expiresAt(expiresAt), ignoreExpiresAt(ignoreExpiresAt), service(std::move(service)) {}

UserService::UserService(const Json& value) {
    requireObject(value, "UserService");
    id = integer(value, "id");
    expiresAt = date(value, "expires_at");
    // Read independently of expires_at: a set flag leaves expiresAt as it was decoded.
    ignoreExpiresAt = boolean(value, "ignore_expires_at");
    service = model<Service>(value, "service");
}

// The services go through samePointee because == on shared pointers compares addresses, and two
// identical services decoded separately would then differ.
bool UserService::operator==(const UserService& other) const {
    return id == other.id && expiresAt == other.expiresAt && ignoreExpiresAt == other.ignoreExpiresAt &&
           samePointee(service, other.service);
}

UserServicesCredentials::UserServicesCredentials(std::optional<std::int64_t> id,
                                                 std::optional<std::string> username,
                                                 std::optional<std::string> password)
    : id(id), username(std::move(username)), password(std::move(password)) {}

UserServicesCredentials::UserServicesCredentials(const Json& value) {
    requireObject(value, "UserServicesCredentials");
    id = integer(value, "id");
    username = text(value, "username");
    password = text(value, "password");
}

bool UserServicesCredentials::operator==(const UserServicesCredentials& other) const {
    return id == other.id && username == other.username && password == other.password;
}

IPInsight::IPInsight(std::optional<std::string> ip, std::optional<std::string> country,
                     std::optional<std::string> countryCode, std::optional<std::string> city,
                     std::optional<std::string> isp, std::optional<bool> isProtected,
                     std::optional<double> longitude, std::optional<double> latitude)
    : ip(std::move(ip)),
      country(std::move(country)),
      countryCode(std::move(countryCode)),
      city(std::move(city)),
      isp(std::move(isp)),
      isProtected(isProtected),
      longitude(longitude),
      latitude(latitude) {}

IPInsight::IPInsight(const Json& value) {
    requireObject(value, "IPInsight");
    ip = text(value, "ip");
    country = text(value, "country");
    countryCode = text(value, "country_code");
    city = text(value, "city");
    isp = text(value, "isp");
    // The key is a C++ keyword, hence the member's different name.
    isProtected = boolean(value, "protected");
    longitude = number(value, "longitude");
    latitude = number(value, "latitude");
}

// Coordinates compare exactly, with no tolerance: 52.5 and 52.5000001 make two results unequal,
// and a NaN is unequal even to itself.
bool IPInsight::operator==(const IPInsight& other) const {
    return ip == other.ip && country == other.country && countryCode == other.countryCode &&
           city == other.city && isp == other.isp && isProtected == other.isProtected &&
           longitude == other.longitude && latitude == other.latitude;
}

}  // namespace BackendClientKit
