#pragma once

#include <stdexcept>
#include <string>

namespace orbis {

// Why a broker connection ended or never came about. `code` is libmosquitto's error number
// (MOSQ_ERR_…), 0 when the library gave none.
class MQTTConnectionError : public std::runtime_error {
  public:
    enum class Kind {
        certificateRejected,  // the pin check refused the broker's key during the handshake
        connectionFailed,     // the connection could not be made or broke
    };

    MQTTConnectionError(Kind kind, int code, const std::string& text)
        : std::runtime_error(text), kind_(kind), code_(code) {}

    Kind kind() const { return kind_; }
    int code() const { return code_; }

  private:
    Kind kind_;
    int code_;
};

}  // namespace orbis
