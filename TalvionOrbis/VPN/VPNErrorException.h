#pragma once

#include <stdexcept>
#include <string>

#include "VPN/VPNError.h"

namespace orbis {

// A VPNError thrown by the parts of a connect run; what() is the case name.
class VPNErrorException : public std::runtime_error {
public:
    explicit VPNErrorException(VPNError error) : std::runtime_error(std::string(caseName(error))), error_(error) {}
    VPNError error() const { return error_; }

private:
    VPNError error_;
};

}  // namespace orbis
