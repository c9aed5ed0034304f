#include "Shared/API/B2BUser.h"

namespace orbis {
namespace {

template <typename T>
bool sameValue(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

bool B2BUser::operator==(const B2BUser& other) const {
    if (identifier != other.identifier || name != other.name || email != other.email) return false;
    if (services.has_value() != other.services.has_value()) return false;
    if (services) {
        if (services->size() != other.services->size()) return false;
        for (std::size_t i = 0; i < services->size(); ++i) {
            if (!sameValue((*services)[i], (*other.services)[i])) return false;
        }
    }
    return sameValue(location, other.location) && countryCode == other.countryCode;
}

}  // namespace orbis
