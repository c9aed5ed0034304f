#pragma once

#include "bundle/Bundle.h"

namespace QuenmarkLogger::testing {

// A bundle shaped like the application's ("Talvion Orbis", com.talvion.macos.orbis, 2.3.4, build
// 567) for tests that install it as the main bundle before anything logs. Never destroyed, like
// any main bundle: static objects made earlier may still log while the process exits.
inline const platform::Bundle& applicationTestBundle() {
    static const auto* bundle = new platform::Bundle({{platform::Bundle::kNameKey, "Talvion Orbis"},
                                                      {platform::Bundle::kIdentifierKey, "com.talvion.macos.orbis"},
                                                      {platform::Bundle::kShortVersionKey, "2.3.4"},
                                                      {platform::Bundle::kBuildKey, "567"}});
    return *bundle;
}

}  // namespace QuenmarkLogger::testing
