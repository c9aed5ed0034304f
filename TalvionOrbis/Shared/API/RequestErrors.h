#pragma once

#include <stdexcept>

namespace orbis {

// A request could not be made from what the caller holds (no stored organization identifier).
class RequestError : public std::runtime_error {
  public:
    enum class Case { incorrectPayload };
    explicit RequestError(Case c = Case::incorrectPayload)
        : std::runtime_error("RequestError.incorrectPayload"), case_(c) {}
    Case kind() const { return case_; }
    bool operator==(const RequestError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

// An answer without a body where one is required, or with one that does not decode.
class ResponseError : public std::runtime_error {
  public:
    enum class Case { noResponseData, invalidResponseData };
    explicit ResponseError(Case c)
        : std::runtime_error(c == Case::noResponseData ? "ResponseError.noResponseData"
                                                       : "ResponseError.invalidResponseData"),
          case_(c) {}
    Case kind() const { return case_; }
    bool operator==(const ResponseError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

}  // namespace orbis
