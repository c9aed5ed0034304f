/*
 * Converts between wire text and Message values, and hands a call's arguments out by name and
 * type. Decoding bounds the nesting on the raw text, parses it, settles the message type and then
 * walks the remaining keys, throwing ProtocolError at the first one it does not accept.
 * ArgumentReader works on the decoded `args`: its getters note the keys they were asked for, and
 * finish() compares that list with the object, so it has to be called after the last getter.
 */
#include "ipc/Message.h"

#include <algorithm>

namespace platform::ipc {
namespace {
// Counted in bytes and inclusive: a selector of 256 bytes decodes, one of 257 does not.
constexpr std::size_t kMaxSelectorLength = 256;

// The JSON parser and the copies of a document recurse once per level: a frame of nested arrays
// would exhaust the reader thread's stack. The depth is measured on the raw text, before parsing.
void checkNesting(std::string_view payload) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : payload) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so `\"` does not end the
            // string, while in `\\"` the second backslash is the skipped one and the quote does
            // end it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The increment comes before the comparison: the 32nd open bracket passes and the 33rd
            // throws. An excess closing bracket is ignored below, because the unsigned depth would
            // wrap at zero; the parser is left to refuse such text.
            if (++depth > kMaxNestingDepth) throw ProtocolError("message nested too deeply");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}
}  // namespace

std::optional<ErrorCode> errorCodeFromInt(std::int64_t value) {
    // The bounds mirror the first and last ErrorCode enumerators, so a code added to the enum is
    // refused on arrival until the upper bound follows.
    if (value >= 1 && value <= 8) return static_cast<ErrorCode>(value);
    return std::nullopt;
}

Message decodeMessage(std::string_view payload) {
    checkNesting(payload);
    // With exceptions switched off, malformed text yields a discarded value, which lets it end in
    // the same ProtocolError as valid JSON that is not an object.
    nlohmann::json doc = nlohmann::json::parse(payload, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw ProtocolError("message is not a JSON object");
    Message m;
    // A missing type falls back to null and so fails the string check just as a mistyped one does.
    const auto& type = doc.value("type", nlohmann::json());
    if (!type.is_string()) throw ProtocolError("message has no type");
    if (type == "call") {
        m.type = Message::Type::call;
    } else if (type == "reply") {
        m.type = Message::Type::reply;
    } else {
        throw ProtocolError("unknown message type");
    }
    // The type had to be known before this loop, as it decides which keys are accepted: `selector`
    // in a reply or `error` in a call falls through to the unexpected-field branch.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        nlohmann::json& value = it.value();
        if (key == "type") continue;
        if (key == "id") {
            // The parser stores non-negative integers as unsigned, so -1, 1.0 and "1" are all
            // refused here.
            if (!value.is_number_unsigned()) throw ProtocolError("id is not an unsigned integer");
            m.id = value.get<std::uint64_t>();
        } else if (key == "selector" && m.type == Message::Type::call) {
            if (!value.is_string()) throw ProtocolError("selector is not a string");
            m.selector = value.get<std::string>();
            if (m.selector.empty() || m.selector.size() > kMaxSelectorLength) throw ProtocolError("bad selector");
        } else if (key == "args") {
            if (!value.is_object()) throw ProtocolError("args is not an object");
            // Moving spares a deep copy of the arguments. It leaves a null behind in `doc`, which
            // does no harm as each key is visited once.
            m.args = std::move(value);
        } else if (key == "error" && m.type == Message::Type::reply) {
            if (!value.is_object()) throw ProtocolError("error is not an object");
            RemoteError e;
            for (const auto& [ek, ev] : value.items()) {
                // The type test is part of each condition, so a known field with the wrong type,
                // such as a code sent as text, is reported as an unexpected one.
                if (ek == "code" && ev.is_number_integer()) {
                    auto code = errorCodeFromInt(ev.get<std::int64_t>());
                    if (!code) throw ProtocolError("unknown error code");
                    e.code = *code;
                } else if (ek == "message" && ev.is_string()) {
                    e.message = ev.get<std::string>();
                } else if (ek == "domain" && ev.is_string()) {
                    e.domain = ev.get<std::string>();
                } else if (ek == "domainCode" && ev.is_number_integer()) {
                    e.domainCode = ev.get<std::int64_t>();
                } else {
                    throw ProtocolError("unexpected error field: " + ek);
                }
            }
            // Asked of the JSON and not of `e`, whose code defaults to `failed` and would hide the
            // omission.
            if (!value.contains("code")) throw ProtocolError("error without code");
            m.error = e;
        } else {
            throw ProtocolError("unexpected field: " + key);
        }
    }
    // Absent keys never enter the loop's branches, so what is mandatory can be checked only after
    // it.
    if (m.type == Message::Type::call && m.selector.empty()) throw ProtocolError("call without selector");
    if (m.type == Message::Type::reply && m.id == 0 && !m.error) throw ProtocolError("reply without id");
    return m;
}

std::string encodeMessage(const Message& m) {
    nlohmann::json doc;
    doc["type"] = m.type == Message::Type::call ? "call" : "reply";
    // Id 0 is left out, and the decoder's default of 0 restores it.
    if (m.id != 0) doc["id"] = m.id;
    if (m.type == Message::Type::call) doc["selector"] = m.selector;
    // An error takes the place of the result: when both are set, `args` is not sent.
    if (m.error) {
        nlohmann::json e{{"code", static_cast<int>(m.error->code)}, {"message", m.error->message}};
        // `domainCode` travels only together with a domain; without one the receiver reads 0.
        if (!m.error->domain.empty()) {
            e["domain"] = m.error->domain;
            e["domainCode"] = m.error->domainCode;
        }
        doc["error"] = e;
    } else {
        // The decoder refuses `args` that is not an object, so a null or other value goes out as
        // `{}`.
        doc["args"] = m.args.is_object() ? m.args : nlohmann::json::object();
    }
    // Invalid UTF-8 in a text is replaced rather than thrown: a log chunk must not end a connection.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only a reference is kept, so the JSON object must outlive the reader.
ArgumentReader::ArgumentReader(const nlohmann::json& args) : args_(args) {
    if (!args_.is_object()) throw ArgumentError("arguments are not an object");
}

const nlohmann::json& ArgumentReader::lookup(const std::string& key) {
    // Noted before the search and before the caller's type check: finish() is about keys nobody
    // asked for, not about bad values.
    seen_.push_back(key);
    auto it = args_.find(key);
    if (it == args_.end()) throw ArgumentError("missing argument: " + key);
    return *it;
}

std::string ArgumentReader::string(const std::string& key, std::size_t maxLength) {
    const auto& v = lookup(key);
    if (!v.is_string()) throw ArgumentError("argument is not a string: " + key);
    // Borrowing the stored string lets the length be checked before anything is copied.
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > maxLength) throw ArgumentError("argument too long: " + key);
    return s;
}

std::optional<std::string> ArgumentReader::optionalString(const std::string& key, std::size_t maxLength) {
    if (!args_.contains(key) || args_.at(key).is_null()) {
        // An explicit null counts as absent. The key is noted here because lookup() is not reached
        // on this path, and finish() would otherwise refuse the null as unexpected.
        seen_.push_back(key);
        return std::nullopt;
    }
    return string(key, maxLength);
}

std::vector<std::string> ArgumentReader::stringList(const std::string& key, std::size_t maxCount,
                                                    std::size_t maxLength) {
    const auto& v = lookup(key);
    if (!v.is_array()) throw ArgumentError("argument is not a list: " + key);
    // Both limits are inclusive, and the count is checked before any entry is copied. An empty
    // list is valid and gives an empty vector.
    if (v.size() > maxCount) throw ArgumentError("list too long: " + key);
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) throw ArgumentError("list entry is not a string: " + key);
        const auto& s = item.get_ref<const std::string&>();
        if (s.size() > maxLength) throw ArgumentError("list entry too long: " + key);
        out.push_back(s);
    }
    return out;
}

std::int64_t ArgumentReader::integer(const std::string& key) {
    const auto& v = lookup(key);
    if (!v.is_number_integer()) throw ArgumentError("argument is not an integer: " + key);
    return v.get<std::int64_t>();
}

void ArgumentReader::finish() const {
    for (const auto& [key, value] : args_.items()) {
        // Asking for the same key twice only adds a duplicate to `seen_`, which does not affect
        // this search.
        if (std::find(seen_.begin(), seen_.end(), key) == seen_.end()) {
            throw ArgumentError("unexpected argument: " + key);
        }
    }
}

}  // namespace platform::ipc
