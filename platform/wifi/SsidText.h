#pragma once

#include <string>
#include <string_view>

namespace platform::wifi {

// An SSID is up to 32 arbitrary bytes. These turn one into text (to show it, or to use it where
// only text fits, such as a JSON object key) and back, without losing a byte.

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view bytes);

// The SSID itself when it is UTF-8. Otherwise every byte that does not belong to a well-formed
// UTF-8 sequence becomes "\xNN" (two lower-case hex digits) and every backslash "\\", so that no
// two names that are not UTF-8 give the same text.
std::string ssidDisplayText(std::string_view ssid);

// The SSID whose display text this is: the bytes behind the escapes when the text is exactly the
// display text of a name that is not UTF-8; otherwise the text itself. A UTF-8 name that is itself
// written exactly like such a display text (say the six characters \xe9ab) reads as those bytes.
std::string ssidFromDisplayText(std::string_view text);

}  // namespace platform::wifi
