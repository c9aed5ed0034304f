// The text form of SSIDs: UTF-8 names stay as they are, other bytes are escaped, and every name
// comes back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "wifi/SsidText.h"

namespace platform::wifi {
namespace {

using namespace std::string_literals;

TEST(SsidText, ShowsUtf8NamesAsTheyAreAndEscapesEverythingElse) {
    struct Case {
        const char* name;
        std::string ssid;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "office", "office"},
        {"empty", "", ""},
        {"UTF-8 with a backslash", "caf\xc3\xa9 \\ 5G", "caf\xc3\xa9 \\ 5G"},
        {"a NUL byte is UTF-8", "a\0b"s, "a\0b"s},
        {"Latin-1", "caf\xe9", "caf\\xe9"},
        {"backslash beside a bad byte", "a\\b\xff", "a\\\\b\\xff"},
        {"valid sequences kept among bad bytes", "\xc3\xa9\x80", "\xc3\xa9\\x80"},
        {"overlong NUL", "\xc0\x80", "\\xc0\\x80"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"truncated sequence", "ab\xe2\x82", "ab\\xe2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ssidDisplayText(c.ssid), c.text);
        EXPECT_TRUE(isUtf8(ssidDisplayText(c.ssid)));
        EXPECT_EQ(ssidFromDisplayText(c.text), c.ssid);
    }
}

// Decoding counts only if encoding the result gives the same text again. \x41\xe9 would decode to
// A and e9, which is shown as A\xe9, so the text is taken literally.
TEST(SsidText, TextThatIsNoExactDisplayFormReadsAsItself) {
    for (const std::string text : {"\\x41\\xe9", "\\xE9", "\\q", "tail\\", "\\x4", "\\\\", "a\\\\b"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ssidFromDisplayText(text), text);
    }
}

TEST(SsidText, EveryShortNameComesBackByteForByte) {
    // All names of one and two bytes, and three-byte names around the multi-byte leads.
    auto check = [](const std::string& ssid) {
        const auto text = ssidDisplayText(ssid);
        // ASSERT leaves only this lambda, so the loops go on after a failed name.
        ASSERT_TRUE(isUtf8(text)) << text;
        ASSERT_EQ(ssidFromDisplayText(text), ssid) << text;
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            check({static_cast<char>(a), static_cast<char>(b)});
            // With 80 as the third byte, e0 a0 80 is a complete character, e0 80 80 is overlong
            // and f0 90 80 is cut short.
            if (a >= 0xE0 && a <= 0xF4) check({static_cast<char>(a), static_cast<char>(b), '\x80'});
        }
    }
}

}  // namespace
}  // namespace platform::wifi
