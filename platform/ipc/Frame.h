#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ipc {

// Largest payload one frame may carry. A peer that announces more is cut off before anything is
// allocated for the payload: the length is checked as soon as its four bytes have arrived.
inline constexpr std::size_t kMaxFrameSize = 256 * 1024;
inline constexpr std::size_t kFrameHeaderSize = 4;

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Payload preceded by its length as a 32-bit big-endian integer. Throws FrameError when the
// payload is empty or larger than `maxFrameSize`.
std::string encodeFrame(std::string_view payload, std::size_t maxFrameSize = kMaxFrameSize);

// Reassembles frames from a byte stream that may split them anywhere.
class FrameDecoder {
public:
    explicit FrameDecoder(std::size_t maxFrameSize = kMaxFrameSize) : max_(maxFrameSize) {}

    // Consumes `size` bytes and appends every completed payload to `out`. Throws FrameError on a
    // zero or oversized length; the decoder is then unusable (the connection must be dropped).
    void feed(const char* data, std::size_t size, std::vector<std::string>& out);

    // True between frames (no partial header or payload buffered).
    bool idle() const { return header_.empty() && !inBody_; }

private:
    std::size_t max_;
    std::string header_;
    std::string body_;
    std::size_t expected_ = 0;
    bool inBody_ = false;
};

}  // namespace platform::ipc
