/*
 * Chooses a row's image name from its type and resolves it through the lookup given at
 * construction.
 */
#include "Main/GatewayItem.h"

namespace orbis {

std::string GatewayItem::imageName() const {
    switch (type_) {
        case GatewayItemType::organization:
            return "ServerImage";
        case GatewayItemType::shared:
            if (bundle_ && bundle_->identifier) {
                // Identifier "de" asks for "de_flag"; a flag the lookup lacks falls back to the
                // generic image.
                std::string flag = *bundle_->identifier + "_flag";
                if (images_(flag)) return flag;
            }
            return "ServerWithoutFlagImage";
        case GatewayItemType::header:
            return {};
    }
    return {};
}

std::optional<QImage> GatewayItem::image() const {
    const std::string name = imageName();
    if (name.empty()) return std::nullopt;
    return images_(name);
}

}  // namespace orbis
