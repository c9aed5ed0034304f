/*
 * Builds a member from the backend's JSON and compares two members by content, looking through the
 * shared pointers they hold.
 */
#include "Shared/API/B2BUser.h"

#include "BackendClientKit/DecodingJson.h"

namespace orbis {
namespace {

template <typename T>
bool sameValue(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    // If either pointer is null, they match only when both are; past this line both can be
    // dereferenced.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

B2BUser decodeB2BUser(const BackendClientKit::Json& value) {
    namespace decoding = BackendClientKit::decoding;
    decoding::requireObject(value, "B2BUser");
    auto identifier = decoding::text(value, "identifier");
    // The helper reports absent text as none, so the one required field has to be turned into an
    // error here.
    if (!identifier) throw BackendClientKit::DecodingError("identifier: missing");
    return B2BUser{*identifier,
                   decoding::text(value, "name"),
                   decoding::text(value, "email"),
                   decoding::list<BackendClientKit::UserService>(value, "services"),
                   decoding::model<BackendClientKit::Location>(value, "location"),
                   decoding::text(value, "countryCode")};
}

bool B2BUser::operator==(const B2BUser& other) const {
    if (identifier != other.identifier || name != other.name || email != other.email) return false;
    // An absent list differs from an empty one.
    if (services.has_value() != other.services.has_value()) return false;
    if (services) {
        // The loop indexes both lists by this size, so lengths must match first. Order counts: the
        // same services rearranged compare unequal.
        if (services->size() != other.services->size()) return false;
        for (std::size_t i = 0; i < services->size(); ++i) {
            if (!sameValue((*services)[i], (*other.services)[i])) return false;
        }
    }
    return sameValue(location, other.location) && countryCode == other.countryCode;
}

}  // namespace orbis
