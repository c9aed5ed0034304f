/*
 * Checks the frame encoder and the incremental decoder in memory, without sockets. However the
 * bytes are cut up, the same frames must come out, and a length outside the permitted range must
 * throw before any payload arrives.
 */
#include <gtest/gtest.h>

#include "ipc/Frame.h"

using namespace platform::ipc;

TEST(Frame, ReassemblesFramesSplitAtEveryByte) {
    // The last payload is longer than the 4096-byte pieces, so it has to be assembled over many
    // feeds.
    std::string stream = encodeFrame("{\"a\":1}") + encodeFrame("second") + encodeFrame(std::string(70000, 'x'));
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameDecoder decoder;
        std::vector<std::string> out;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            decoder.feed(stream.data() + pos, std::min(chunk, stream.size() - pos), out);
        }
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0], "{\"a\":1}");
        EXPECT_EQ(out[1], "second");
        EXPECT_EQ(out[2].size(), 70000u);
        EXPECT_TRUE(decoder.idle());
    }
}

TEST(Frame, OversizedOrEmptyLengthIsRefusedFromTheHeaderAlone) {
    struct Case {
        const char* name;
        std::string header;
    };
    // The zero header is given an explicit size of 4, as a plain literal would end at its first
    // NUL.
    const Case cases[] = {
        {"4 GiB announced", std::string("\xff\xff\xff\xff", 4)},
        {"one byte over the maximum", [] {
             // The length is written high byte first.
             std::uint32_t n = kMaxFrameSize + 1;
             return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                static_cast<char>(n)};
         }()},
        {"zero length", std::string("\0\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        std::vector<std::string> out;
        // No payload follows: the refusal must come from the four header bytes.
        EXPECT_THROW(decoder.feed(c.header.data(), c.header.size(), out), FrameError);
    }
    // The encoder keeps the same limit, and the maximum itself is allowed.
    EXPECT_THROW(encodeFrame(std::string(kMaxFrameSize + 1, 'x')), FrameError);
    EXPECT_NO_THROW(encodeFrame(std::string(kMaxFrameSize, 'x')));
}
