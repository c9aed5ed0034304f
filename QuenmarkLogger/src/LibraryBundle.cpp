/*
 * Describes the library itself as a bundle, built on first use from compile-time values and never
 * destroyed, so references to it hold through process exit.
 */
#include "QuenmarkLogger/LibraryBundle.h"

#include "bundle/Bundle.h"

namespace QuenmarkLogger {

const platform::Bundle& libraryBundle() {
    static const auto* bundle = new platform::Bundle({
        {platform::Bundle::kNameKey, "QuenmarkLogger"},
        {platform::Bundle::kIdentifierKey, QUENMARK_LOGGER_IDENTIFIER},
        {platform::Bundle::kShortVersionKey, QUENMARK_LOGGER_VERSION},
        {platform::Bundle::kBuildKey, QUENMARK_LOGGER_BUILD},
    });
    return *bundle;
}

}  // namespace QuenmarkLogger
