#pragma once

#include <stdexcept>
#include <string>

namespace orbis {

// An error known by its domain and code, with the text a member may be shown.
class DomainError : public std::runtime_error {
  public:
    DomainError(std::string domain, long code, std::string localizedDescription)
        : std::runtime_error(localizedDescription),
          domain_(std::move(domain)),
          code_(code),
          localizedDescription_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return localizedDescription_; }

  private:
    std::string domain_;
    long code_;
    std::string localizedDescription_;
};

}  // namespace orbis
