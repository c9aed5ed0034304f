#pragma once

#include "bundle/Bundle.h"

namespace orbis {

// The languages of one bundle. The core factory makes one over the main bundle for the life of the
// process; the preferences hold it for the language choice, which the application does not offer
// yet, so it has no operations.
class LanguageManager {
  public:
    explicit LanguageManager(const platform::Bundle& bundle = platform::Bundle::main()) : bundle_(bundle) {}

    const platform::Bundle& bundle() const { return bundle_; }

  private:
    const platform::Bundle& bundle_;
};

}  // namespace orbis
