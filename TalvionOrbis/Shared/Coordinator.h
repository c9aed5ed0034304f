#pragma once

namespace orbis {

// Something the application starts to run a part of the interface (onboarding, two-factor,
// preferences).
class Coordinator {
  public:
    virtual ~Coordinator() = default;
    virtual void start() = 0;
};

}  // namespace orbis
