/*
 * Puts a length header in front of a payload, and rebuilds payloads from a byte stream. The
 * decoder alternates between collecting the header and collecting the announced number of payload
 * bytes; what is incomplete stays in its members between calls, so one stream's chunks must go to
 * the same decoder in order of arrival.
 */
#include "ipc/Frame.h"

#include <algorithm>

namespace platform::ipc {

std::string encodeFrame(std::string_view payload, std::size_t maxFrameSize) {
    if (payload.empty()) throw FrameError("empty frame");
    if (payload.size() > maxFrameSize) throw FrameError("frame of " + std::to_string(payload.size()) +
                                                        " bytes exceeds the maximum of " +
                                                        std::to_string(maxFrameSize));
    // The cast keeps the length intact only while maxFrameSize fits in 32 bits. A payload of 300
    // bytes gets the header bytes 0, 0, 1, 44.
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(kFrameHeaderSize + payload.size());
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.append(payload);
    return out;
}

void FrameDecoder::feed(const char* data, std::size_t size, std::vector<std::string>& out) {
    std::size_t pos = 0;
    while (pos < size) {
        if (!inBody_) {
            // With 3 header bytes buffered and 10 bytes left in the chunk, this takes 1 and leaves
            // 9 for the payload.
            const std::size_t take = std::min(kFrameHeaderSize - header_.size(), size - pos);
            header_.append(data + pos, take);
            pos += take;
            if (header_.size() < kFrameHeaderSize) return;
            // Without the step through unsigned char, a byte of 0xc8 would widen to 0xffffffc8
            // where char is signed and corrupt the length.
            const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header_[i])); };
            expected_ = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
            header_.clear();
            if (expected_ == 0) throw FrameError("empty frame");
            if (expected_ > max_) {
                throw FrameError("announced frame of " + std::to_string(expected_) +
                                 " bytes exceeds the maximum of " + std::to_string(max_));
            }
            body_.clear();
            body_.reserve(expected_);
            inBody_ = true;
        }
        const std::size_t take = std::min(expected_ - body_.size(), size - pos);
        body_.append(data + pos, take);
        pos += take;
        if (body_.size() == expected_) {
            out.push_back(std::move(body_));
            // A moved-from string has unspecified content, so a fresh one replaces it.
            body_ = std::string();
            inBody_ = false;
        }
    }
}

}  // namespace platform::ipc
