/*
 * Converts between a flat key and value map and the bytes of a binary property list. Encoding
 * builds each object as its own byte string, lays them out behind the header, and ends with an
 * offset table and a 32-byte trailer. Decoding goes the other way: the trailer gives the place of
 * the offset table, and the table turns the reference numbers in the dictionary into positions of
 * keys and values. One malformed reference makes the whole result empty, so a caller never gets
 * half a dictionary.
 */
#include "BinaryPropertyList.h"

#include <cstring>

#include <QString>

namespace BackendClientKit::plist {
namespace {

// The array also holds a terminating zero, so the header's length is written as sizeof kMagic - 1,
// which is 8.
constexpr char kMagic[] = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// Writes the low `size` bytes, highest first: 0x1234 with size 2 gives 12 34. Higher bytes are
// dropped silently, so the caller has to pick a size that is wide enough.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Picks the narrowest form. The marker's low nibble is the exponent of the byte count, so 0x10 to
// 0x13 announce 1, 2, 4 and 8 bytes; 300 becomes 11 01 2C.
void appendInteger(std::vector<std::uint8_t>& out, std::int64_t value) {
    // 1, 2 and 4-byte integers are unsigned; negative values take 8 bytes.
    if (value >= 0 && value <= 0xFF) {
        out.push_back(0x10);
        appendBigEndian(out, static_cast<std::uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xFFFF) {
        out.push_back(0x11);
        appendBigEndian(out, static_cast<std::uint64_t>(value), 2);
    } else if (value >= 0 && value <= 0xFFFFFFFFLL) {
        out.push_back(0x12);
        appendBigEndian(out, static_cast<std::uint64_t>(value), 4);
    } else {
        // The cast to unsigned keeps the two's complement bits: -1 is written as eight FF bytes,
        // and the cast back in Reader::object() restores it.
        out.push_back(0x13);
        appendBigEndian(out, static_cast<std::uint64_t>(value), 8);
    }
}

// The low nibble holds counts up to 14; 15 says that an integer object with the count follows. A
// 20-character ASCII text therefore starts with 5F 10 14.
void appendMarker(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t count) {
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(type | count));
    } else {
        out.push_back(static_cast<std::uint8_t>(type | 0x0F));
        appendInteger(out, static_cast<std::int64_t>(count));
    }
}

void appendString(std::vector<std::uint8_t>& out, const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        appendMarker(out, 0x50, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    const QString utf16 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The count is in UTF-16 units, neither bytes nor characters: a character outside the basic
    // plane counts as two and is written as its surrogate pair.
    appendMarker(out, 0x60, static_cast<std::size_t>(utf16.size()));
    for (QChar c : utf16) appendBigEndian(out, c.unicode(), 2);
}

// Keeps only a reference to the bytes, so they must outlive the reader. read() has to come first:
// the private methods depend on the sizes and offsets it takes from the trailer.
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& data) : data_(data) {}

    std::optional<Dictionary> read() {
        // The least is 8 + 32 = 40 bytes. Without this check the subtraction that finds the
        // trailer could wrap below zero.
        if (data_.size() < sizeof kMagic - 1 + kTrailerSize) return std::nullopt;
        if (std::memcmp(data_.data(), kMagic, sizeof kMagic - 1) != 0) return std::nullopt;
        const std::size_t trailer = data_.size() - kTrailerSize;
        // The trailer's first six bytes are skipped. Then come the width of an offset and the
        // width of a reference, one byte each, and three 8-byte numbers: object count, index of
        // the top object, position of the offset table.
        offsetSize_ = data_[trailer + 6];
        refSize_ = data_[trailer + 7];
        auto objects = bigEndian(trailer + 8, 8);
        auto top = bigEndian(trailer + 16, 8);
        auto table = bigEndian(trailer + 24, 8);
        if (!objects || !top || !table || offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 ||
            refSize_ > 8) {
            return std::nullopt;
        }
        objectCount_ = *objects;
        tableOffset_ = *table;
        // Dividing the room by the width, instead of multiplying the count, keeps a huge count
        // from overflowing the check. With 10 bytes between table and trailer and 2-byte offsets,
        // at most 5 objects pass.
        if (*top >= objectCount_ || tableOffset_ >= trailer ||
            objectCount_ > (trailer - tableOffset_) / offsetSize_) {
            return std::nullopt;
        }
        auto start = objectOffset(*top);
        if (!start || *start >= data_.size()) return std::nullopt;
        const std::uint8_t marker = data_[*start];
        if ((marker & 0xF0) != 0xD0) return std::nullopt;
        std::size_t position = *start + 1;
        auto count = length(marker, position);
        // The object count is already limited by the size of the data, so this bound also keeps
        // the reference arithmetic in the loop from overflowing.
        if (!count || *count > objectCount_) return std::nullopt;
        Dictionary dictionary;
        for (std::uint64_t i = 0; i < *count; ++i) {
            // All key references come before all value references. With 3 entries and 1-byte
            // references, the first value's reference lies 3 bytes after the first key's.
            auto keyRef = bigEndian(position + i * refSize_, refSize_);
            auto valueRef = bigEndian(position + (*count + i) * refSize_, refSize_);
            if (!keyRef || !valueRef) return std::nullopt;
            auto key = object(*keyRef);
            if (!key || !std::holds_alternative<std::string>(*key)) return std::nullopt;
            auto value = object(*valueRef);
            if (!value) return std::nullopt;
            // If a key occurs twice, the later value wins.
            dictionary[std::get<std::string>(*key)] = *value;
        }
        return dictionary;
    }

  private:
    std::optional<std::uint64_t> bigEndian(std::size_t at, std::size_t size) const {
        // The position is tested before it is subtracted, so `at + size` is never computed
        // unchecked and cannot wrap. More than 8 bytes would not fit the result.
        if (size == 0 || size > 8 || at > data_.size() || data_.size() - at < size) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | data_[at + i];
        return value;
    }

    std::optional<std::size_t> objectOffset(std::uint64_t ref) const {
        if (ref >= objectCount_) return std::nullopt;
        auto offset = bigEndian(static_cast<std::size_t>(tableOffset_ + ref * offsetSize_), offsetSize_);
        // An object must start after the header and before the offset table, so its marker byte
        // can be read without a further check.
        if (!offset || *offset < sizeof kMagic - 1 || *offset >= tableOffset_) return std::nullopt;
        return static_cast<std::size_t>(*offset);
    }

    // The count of a marker's low nibble, or of the integer that follows when it is 0xF.
    std::optional<std::uint64_t> length(std::uint8_t marker, std::size_t& position) const {
        if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
        if (position >= data_.size() || (data_[position] & 0xF0) != 0x10) return std::nullopt;
        // An exponent above 3 gives a size over 8, which bigEndian() refuses. `position` moves
        // past the integer only on success.
        const std::size_t size = std::size_t{1} << (data_[position] & 0x0F);
        auto value = bigEndian(position + 1, size);
        if (!value) return std::nullopt;
        position += 1 + size;
        return value;
    }

    // An integer, a text or (monostate) another kind of object; none for a malformed reference.
    std::optional<Value> object(std::uint64_t ref) const {
        auto start = objectOffset(ref);
        if (!start) return std::nullopt;
        const std::uint8_t marker = data_[*start];
        std::size_t position = *start + 1;
        switch (marker & 0xF0) {
            case 0x10: {
                const int exponent = marker & 0x0F;
                if (exponent > 3) return std::nullopt;
                const std::size_t size = std::size_t{1} << exponent;
                auto value = bigEndian(position, size);
                if (!value) return std::nullopt;
                // Only the 8-byte form can come out negative: a single byte FF is read as 255.
                return Value(static_cast<std::int64_t>(*value));
            }
            case 0x50: {
                auto count = length(marker, position);
                // The text has to end before the offset table. `position` is tested first because
                // the subtraction is unsigned.
                if (!count || position > tableOffset_ || *count > tableOffset_ - position)
                    return std::nullopt;
                return Value(std::string(reinterpret_cast<const char*>(data_.data() + position), *count));
            }
            case 0x60: {
                auto count = length(marker, position);
                if (!count || position > tableOffset_ || *count > (tableOffset_ - position) / 2)
                    return std::nullopt;
                QString text;
                text.reserve(static_cast<qsizetype>(*count));
                for (std::uint64_t i = 0; i < *count; ++i) {
                    text.append(QChar(
                        static_cast<char16_t>((data_[position + 2 * i] << 8) | data_[position + 2 * i + 1])));
                }
                return Value(text.toStdString());
            }
            default:
                // Containers are not followed, so objects that refer to each other in a circle
                // cannot cause endless recursion.
                return Value(std::monostate{});
        }
    }

    const std::vector<std::uint8_t>& data_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableOffset_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode(const Dictionary& dictionary) {
    // Objects: the dictionary, then its keys, then its values.
    std::vector<std::vector<std::uint8_t>> objects(1);
    const std::size_t count = dictionary.size();
    const std::size_t objectCount = 1 + 2 * count;
    // One-byte references serve up to 255 objects, that is 127 entries: 1 + 2 * 127 = 255.
    const int refSize = objectCount <= 0xFF ? 1 : 2;
    appendMarker(objects[0], 0xD0, count);
    // A reference is an index into `objects`. With two entries the keys are 1 and 2 and the values
    // 3 and 4, so the two loops below must append in exactly this order; both walk the same sorted
    // map, which keeps the pairs together.
    for (std::size_t i = 0; i < count; ++i) appendBigEndian(objects[0], 1 + i, refSize);
    for (std::size_t i = 0; i < count; ++i) appendBigEndian(objects[0], 1 + count + i, refSize);
    for (const auto& [key, value] : dictionary) {
        objects.emplace_back();
        appendString(objects.back(), key);
    }
    for (const auto& [key, value] : dictionary) {
        objects.emplace_back();
        if (std::holds_alternative<std::int64_t>(value)) {
            appendInteger(objects.back(), std::get<std::int64_t>(value));
        } else if (std::holds_alternative<std::string>(value)) {
            appendString(objects.back(), std::get<std::string>(value));
        } else {
            objects.back().push_back(0x00);  // null
        }
    }

    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic - 1);
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::uint64_t tableOffset = out.size();
    // Every object starts before the table, so a width that holds the table's position holds each
    // offset too.
    const int offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
    for (auto offset : offsets) appendBigEndian(out, offset, offsetSize);
    // Six zero bytes, two widths and three 8-byte numbers make up the 32 bytes that Reader::read()
    // expects, in the same order. The top object is index 0, the dictionary.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

std::optional<Dictionary> decode(const std::vector<std::uint8_t>& data) {
    return Reader(data).read();
}

}  // namespace BackendClientKit::plist
