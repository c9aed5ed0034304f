#pragma once

namespace platform {
class Bundle;
}

namespace QuenmarkLogger {

// The library's own code bundle (name "QuenmarkLogger", its identifier, version and build), which
// the library's own lines carry.
const platform::Bundle& libraryBundle();

}  // namespace QuenmarkLogger
