/*
 * Turns Message trees into VICI bytes and back. Encoding walks the entries depth first, and
 * encodePacket puts the packet type, the name where the type has one, and the length in front. For
 * the way back, packetLength reads the header to tell how long the body is, then decodePacket
 * takes type and name off that body and leaves the rest to decode. Both directions apply the same
 * size and nesting limits and report a breach as CodecError. No state outlives a call.
 */
#include "vpnprofile/ViciMessage.h"

namespace platform::vpnprofile::vici {
namespace {

// The type byte that opens an element on the wire. decode compares raw input bytes with these
// numbers, so they are part of the protocol and cannot be renumbered.
enum Element : std::uint8_t {
    sectionStart = 1,
    sectionEnd = 2,
    keyValue = 3,
    listStart = 4,
    listItem = 5,
    listEnd = 6,
};

// Writes one length byte and then the characters, without a terminator: "eap" becomes 03 65 61 70.
// An empty key is refused because the reading side refuses it too. Packet names go through here as
// well.
void putKey(std::string& out, const std::string& key) {
    if (key.empty() || key.size() > kMaxKeyLength) throw CodecError("VICI key length out of range: " + std::to_string(key.size()));
    out.push_back(static_cast<char>(key.size()));
    out += key;
}

// The length goes high byte first, so a value of 300 bytes starts with 01 2c. An empty value is
// legal and is just 00 00.
void putValue(std::string& out, const std::string& value) {
    if (value.size() > kMaxValueLength) throw CodecError("VICI value too long: " + std::to_string(value.size()));
    out.push_back(static_cast<char>((value.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(value.size() & 0xff));
    out += value;
}

// Appends to `out` and calls itself for sections; `depth` is the number of sections already open
// around `message`, 0 for the root. When it throws, `out` holds a partial encoding that must be
// dropped.
void encodeInto(std::string& out, const Message& message, std::size_t depth) {
    for (const auto& e : message.entries()) {
        switch (e.kind) {
            case Message::Entry::Kind::value:
                out.push_back(static_cast<char>(keyValue));
                putKey(out, e.key);
                putValue(out, e.value);
                break;
            case Message::Entry::Kind::list:
                out.push_back(static_cast<char>(listStart));
                putKey(out, e.key);
                // Items carry no key of their own, so an empty list is only the start byte, the
                // key and the end byte.
                for (const auto& item : e.items) {
                    out.push_back(static_cast<char>(listItem));
                    putValue(out, item);
                }
                out.push_back(static_cast<char>(listEnd));
                break;
            case Message::Entry::Kind::section:
                // Sixteen sections inside one another pass and a seventeenth throws, the same
                // boundary as in decode, so what is encoded here can be read back.
                if (depth + 1 > kMaxNesting) throw CodecError("VICI sections nested too deeply");
                out.push_back(static_cast<char>(sectionStart));
                putKey(out, e.key);
                // front() relies on the one element setSection stores; an Entry of this kind with
                // an empty vector would be undefined behaviour.
                encodeInto(out, e.section.front(), depth + 1);
                out.push_back(static_cast<char>(sectionEnd));
                break;
        }
    }
}

// A cursor over borrowed bytes, which must outlive it. Reads call need() before pos_ moves, so
// pos_ stays within the input and a short input throws instead of reading past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool atEnd() const { return pos_ >= bytes_.size(); }
    std::uint8_t byte() {
        need(1);
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }
    std::string take(std::size_t n) {
        need(n);
        std::string s(bytes_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    std::string key() {
        const std::size_t n = byte();
        if (n == 0) throw CodecError("VICI message has an empty key");
        return take(n);
    }
    std::string value() {
        // The high byte is read in a statement of its own, because the order of two byte() calls
        // within one expression is not fixed.
        const std::size_t hi = byte();
        const std::size_t n = (hi << 8) | byte();
        return take(n);
    }

private:
    void need(std::size_t n) const {
        // Compares with the bytes left rather than adding n to pos_, so the sum cannot overflow;
        // the subtraction cannot wrap since pos_ is at most the size.
        if (bytes_.size() - pos_ < n) throw CodecError("VICI message truncated");
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

// Appends without looking for the key: setting the same key twice keeps both entries, and lookups
// still return the first. Lengths are not checked until the message is encoded.
Message& Message::set(std::string key, std::string value) {
    Entry e;
    e.key = std::move(key);
    e.kind = Entry::Kind::value;
    e.value = std::move(value);
    entries_.push_back(std::move(e));
    return *this;
}

Message& Message::setList(std::string key, std::vector<std::string> items) {
    Entry e;
    e.key = std::move(key);
    e.kind = Entry::Kind::list;
    e.items = std::move(items);
    entries_.push_back(std::move(e));
    return *this;
}

Message& Message::setSection(std::string key, Message section) {
    Entry e;
    e.key = std::move(key);
    e.kind = Entry::Kind::section;
    e.section.push_back(std::move(section));
    entries_.push_back(std::move(e));
    return *this;
}

// The result points into entries_, so adding another entry to this message can invalidate it, and
// with it what value(), list() and section() return.
const Message::Entry* Message::find(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// Null means either no such key or a first entry of another kind; a later entry with the same key
// and the right kind is not looked at.
const std::string* Message::value(std::string_view key) const {
    const auto* e = find(key);
    return e && e->kind == Entry::Kind::value ? &e->value : nullptr;
}

const std::vector<std::string>* Message::list(std::string_view key) const {
    const auto* e = find(key);
    return e && e->kind == Entry::Kind::list ? &e->items : nullptr;
}

const Message* Message::section(std::string_view key) const {
    const auto* e = find(key);
    return e && e->kind == Entry::Kind::section ? &e->section.front() : nullptr;
}

// Returns a copy, so the text stays valid when the message changes. A value that is present but
// empty is returned as it is, without the fallback.
std::string Message::text(std::string_view key, std::string fallback) const {
    const auto* v = value(key);
    return v ? *v : std::move(fallback);
}

// Order counts: the same entries in a different order compare unequal.
bool Message::operator==(const Message& other) const { return entries_ == other.entries_; }

std::string encode(const Message& message) {
    std::string out;
    encodeInto(out, message, 0);
    if (out.size() > kMaxPacketSize) throw CodecError("VICI message too large");
    return out;
}

// Keeps the open sections on a stack instead of recursing. The bytes 01 01 61 03 01 62 00 01 63 02
// open section "a", set "b" to "c" in it and close it into the root.
Message decode(std::string_view bytes) {
    if (bytes.size() > kMaxPacketSize) throw CodecError("VICI message too large");
    Reader in(bytes);
    Message root;
    // The path of open sections; each is moved into its parent when it closes.
    std::vector<std::pair<std::string, Message>> open;
    // Must be called anew after `open` changes, since the reference it returned before may then be
    // stale.
    auto current = [&]() -> Message& { return open.empty() ? root : open.back().second; };
    while (!in.atEnd()) {
        const auto type = in.byte();
        switch (type) {
            case sectionStart: {
                if (open.size() + 1 > kMaxNesting) throw CodecError("VICI sections nested too deeply");
                auto key = in.key();
                open.emplace_back(std::move(key), Message());
                break;
            }
            case sectionEnd: {
                if (open.empty()) throw CodecError("VICI section end without a section");
                // The finished section is moved out and popped first, so that current() then names
                // its parent.
                auto done = std::move(open.back());
                open.pop_back();
                current().setSection(std::move(done.first), std::move(done.second));
                break;
            }
            case keyValue: {
                auto key = in.key();
                current().set(std::move(key), in.value());
                break;
            }
            case listStart: {
                auto key = in.key();
                std::vector<std::string> items;
                // Only a listEnd byte leaves the loop normally; input that stops before it throws
                // from in.byte().
                for (;;) {
                    const auto t = in.byte();
                    if (t == listEnd) break;
                    if (t != listItem) throw CodecError("VICI list holds an element that is not an item");
                    items.push_back(in.value());
                }
                current().setList(std::move(key), std::move(items));
                break;
            }
            case listItem:
            case listEnd:
                throw CodecError("VICI list element outside a list");
            default:
                throw CodecError("VICI element of unknown type " + std::to_string(type));
        }
    }
    if (!open.empty()) throw CodecError("VICI section not closed");
    return root;
}

bool hasName(PacketType type) {
    return type == PacketType::cmdRequest || type == PacketType::eventRegister || type == PacketType::eventUnregister ||
           type == PacketType::event;
}

std::string encodePacket(const Packet& packet) {
    std::string body;
    body.push_back(static_cast<char>(packet.type));
    if (hasName(packet.type)) putKey(body, packet.name);
    // encode limits the message alone; the check below also counts the type byte and the name.
    body += encode(packet.message);
    if (body.size() > kMaxPacketSize) throw CodecError("VICI packet too large");
    std::string out;
    const auto n = static_cast<std::uint32_t>(body.size());
    // The length covers the body but not these four bytes: a body of 300 bytes is preceded by 00
    // 00 01 2c.
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    return out + body;
}

Packet decodePacket(std::string_view body) {
    if (body.empty()) throw CodecError("VICI packet is empty");
    if (body.size() > kMaxPacketSize) throw CodecError("VICI packet too large");
    const auto type = static_cast<std::uint8_t>(body[0]);
    // Checked before the cast, so that packet.type is one of the named types; this works because
    // they run from 0 to 7 without a gap.
    if (type > static_cast<std::uint8_t>(PacketType::event)) throw CodecError("VICI packet of unknown type " + std::to_string(type));
    Packet packet;
    packet.type = static_cast<PacketType>(type);
    std::size_t pos = 1;
    if (hasName(packet.type)) {
        if (body.size() < 2) throw CodecError("VICI packet truncated");
        const std::size_t n = static_cast<std::uint8_t>(body[1]);
        if (n == 0) throw CodecError("VICI packet has an empty name");
        // Type and name length take two bytes, so a name of 4 characters needs a body of at least
        // 6 and the message starts at offset 6.
        if (body.size() < 2 + n) throw CodecError("VICI packet truncated");
        packet.name = std::string(body.substr(2, n));
        pos = 2 + n;
    }
    packet.message = decode(body.substr(pos));
    return packet;
}

std::size_t packetLength(const unsigned char header[4]) {
    // Each byte is widened before the shift, since a plain unsigned char would become an int and a
    // high first byte could reach its sign bit.
    const std::size_t n = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
                          std::size_t{header[3]};
    if (n == 0 || n > kMaxPacketSize) throw CodecError("VICI packet length out of range: " + std::to_string(n));
    return n;
}

}  // namespace platform::vpnprofile::vici
