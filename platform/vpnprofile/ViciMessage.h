#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::vpnprofile::vici {

// charon's control protocol (VICI) as bytes: messages of named values, lists and sections, wrapped
// in packets with a 32-bit length. Decoding is strict and bounded: a packet longer than
// kMaxPacketSize, sections nested deeper than kMaxNesting, a truncated element, an unknown element
// type, an unbalanced section or list, or trailing bytes all throw CodecError. Nothing is allocated
// for a packet before its length has been checked.
inline constexpr std::size_t kMaxPacketSize = 512 * 1024;  // charon's own limit
inline constexpr std::size_t kMaxNesting = 16;
inline constexpr std::size_t kMaxKeyLength = 255;     // one length byte
inline constexpr std::size_t kMaxValueLength = 65535;  // two length bytes

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One message: an ordered list of entries, each a value, a list of values or a nested section.
// Keys may repeat on the wire; lookups find the first.
class Message {
public:
    struct Entry;

    Message& set(std::string key, std::string value);
    Message& setList(std::string key, std::vector<std::string> items);
    Message& setSection(std::string key, Message section);

    const std::string* value(std::string_view key) const;
    const std::vector<std::string>* list(std::string_view key) const;
    const Message* section(std::string_view key) const;
    // The value under `key`, or `fallback` when there is none.
    std::string text(std::string_view key, std::string fallback = {}) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    bool operator==(const Message& other) const;

private:
    const Entry* find(std::string_view key) const;
    std::vector<Entry> entries_;
};

struct Message::Entry {
    enum class Kind { value, list, section };
    std::string key;
    Kind kind = Kind::value;
    std::string value;
    std::vector<std::string> items;
    std::vector<Message> section;  // exactly one element for Kind::section

    bool operator==(const Entry& other) const = default;
};

// A message body without the packet header. Throws CodecError for keys or values over the limits
// or sections nested deeper than kMaxNesting.
std::string encode(const Message& message);
Message decode(std::string_view bytes);

// Packet types; the named ones carry a command or event name before the message.
enum class PacketType : std::uint8_t {
    cmdRequest = 0,
    cmdResponse = 1,
    cmdUnknown = 2,
    eventRegister = 3,
    eventUnregister = 4,
    eventConfirm = 5,
    eventUnknown = 6,
    event = 7,
};

bool hasName(PacketType type);

struct Packet {
    PacketType type = PacketType::cmdRequest;
    std::string name;  // command or event name (named types only)
    Message message;

    bool operator==(const Packet& other) const = default;
};

// The whole packet including the 4-byte big-endian length.
std::string encodePacket(const Packet& packet);
// The packet body after the length header (the length already checked against kMaxPacketSize).
Packet decodePacket(std::string_view body);
// The body length announced by a 4-byte header; throws CodecError when it is 0 or over the limit.
std::size_t packetLength(const unsigned char header[4]);

}  // namespace platform::vpnprofile::vici
