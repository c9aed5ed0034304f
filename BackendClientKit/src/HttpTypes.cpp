/*
 * Gives the HTTP layer a case-blind string ordering, the method names sent on the wire, and two
 * exception types. Each exception composes its what() text in the constructor and stores its kind
 * beside it, so code can branch on the kind and leave the text to people. HttpError takes its
 * leading words from toString, so a new kind needs its words there too.
 */
#include "BackendClientKit/HttpTypes.h"
#include "BackendClientKit/Errors.h"

#include <algorithm>
#include <cctype>

namespace BackendClientKit {

// Strings that differ only in letter case are equivalent here, so an ordered map using this keeps
// "Content-Type" and "content-type" as one entry.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
        // be negative, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string methodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::options:
            return "OPTIONS";
        case HttpMethod::get:
            return "GET";
        case HttpMethod::head:
            return "HEAD";
        case HttpMethod::post:
            return "POST";
        case HttpMethod::put:
            return "PUT";
        case HttpMethod::patch:
            return "PATCH";
        case HttpMethod::del:
            return "DELETE";
        case HttpMethod::trace:
            return "TRACE";
        case HttpMethod::connect:
            return "CONNECT";
    }
    // Reached when the value matches no case above, for example an integer cast to the enum.
    return "GET";
}

// An empty detail leaves the kind's words alone: timedOut gives "timed out", and with the detail
// "30 s" it gives "timed out: 30 s".
HttpError::HttpError(Kind kind, std::string detail, std::optional<int> statusCode)
    : std::runtime_error(std::string(toString(kind)) + (detail.empty() ? "" : ": " + detail)),
      kind_(kind),
      statusCode_(statusCode) {}

ResponseDecodingError::ResponseDecodingError(Kind kind, std::string detail)
    : std::runtime_error("answer does not decode: " + detail), kind_(kind) {}

const char* toString(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::invalidURL:
            return "invalid URL";
        case HttpError::Kind::unacceptableStatus:
            return "unacceptable status";
        case HttpError::Kind::connectionFailed:
            return "connection failed";
        case HttpError::Kind::connectionLost:
            return "connection lost";
        case HttpError::Kind::truncatedAnswer:
            return "truncated answer";
        case HttpError::Kind::answerTooLarge:
            return "answer too large";
        case HttpError::Kind::timedOut:
            return "timed out";
        case HttpError::Kind::tlsFailure:
            return "TLS failure";
        case HttpError::Kind::cancelled:
            return "cancelled";
        case HttpError::Kind::other:
            return "network error";
    }
    return "network error";
}

}  // namespace BackendClientKit
