// Fuzz target: what the helper reads from a caller before any permission check, the frame
// decoder and the message decoder, over arbitrary bytes. Besides not crashing (deep nesting once
// overflowed the reader's stack), a decoded call must carry a selector and an object of arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc/Frame.h"
#include "ipc/Message.h"

using namespace platform::ipc;

namespace {
void decode(const std::string& payload) {
    try {
        Message m = decodeMessage(payload);
        if (m.type == Message::Type::call && m.selector.empty()) std::abort();
        if (!m.args.is_object()) std::abort();
    } catch (const ProtocolError&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    decode(bytes);  // the payload on its own
    FrameDecoder decoder;
    std::vector<std::string> frames;
    try {
        // Fed in two pieces, as a stream may split it anywhere.
        decoder.feed(bytes.data(), size / 2, frames);
        decoder.feed(bytes.data() + size / 2, size - size / 2, frames);
    } catch (const FrameError&) {
    }
    for (const auto& f : frames) decode(f);
    return 0;
}
