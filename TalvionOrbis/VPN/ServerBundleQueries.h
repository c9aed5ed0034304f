#pragma once

#include <optional>

#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/ServerProtocol.h"
#include "VPN/Server.h"

namespace orbis {

// The servers a bundle offers, per technology, in the bundle's order. Technologies whose
// identifier names none of the three, or that have no addresses, are skipped; so are addresses
// without an id or an address, and every address when the bundle has no id. A technology listed
// twice gets one list, the first entry's servers first. None when no technology got that far; a
// list may be empty.
std::optional<ServerLists> servers(const BackendClientKit::ServerBundle& bundle);

// With a technology: whether the bundle's first technology of that name has addresses (later
// ones of the same name are not looked at). Without one (the automatic choice): whether any of
// its technologies has addresses, whatever its name.
bool supports(const BackendClientKit::ServerBundle& bundle, std::optional<BackendClientKit::ServerProtocol> technology);

}  // namespace orbis
