// The phone number formatter: what format() keeps, when it reports text without digits (0.1 s
// later on the injected scheduler), and the international number in E.164, from real numbers typed
// as members type them, against the shipped metadata.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/PhoneNumberFormatterDelegate.h"
#include "Common/Views/Picker/PhoneInputModel.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// The tests follow a text from entry to the number sent. format() filters it and schedules a
// report if there was text but no digit in it, and internationalNumber() joins the current
// country's code to the digits. The later tests go through PhoneInputModel, whose format() can
// also recognise a typed or pasted country code and switch the country. Where reports matter, time
// moves only through advance(), and CountingDelegate keeps their number and the formatter that
// sent the last one.
struct CountingDelegate : PhoneNumberFormatterDelegate {
    int rejections = 0;
    PhoneNumberFormatter* from = nullptr;
    void phoneNumberFormatterDidRejectInput(PhoneNumberFormatter& formatter) override {
        ++rejections;
        from = &formatter;
    }
};

struct FormatCase {
    const char* name;
    std::optional<QString> text;
    std::optional<int> maxDigits;
    QString expected;
    // True when the text is not empty and has no ASCII digit. Digits lost to the limit are no
    // rejection, so "12" with a limit of 0 gives "" and no report.
    bool reported;
};

class FormatterFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatterFormat, KeepsAsciiDigitsUpToTheLimitAndReportsTextWithoutDigitsLater) {
    const FormatCase& c = GetParam();
    platform::testing::ManualScheduler scheduler;
    PhoneNumberFormatter formatter(scheduler);
    CountingDelegate delegate;
    formatter.setDelegate(&delegate);
    formatter.setMaxDigits(c.maxDigits);

    EXPECT_EQ(formatter.format(c.text), c.expected);
    // Never at once: the input writes the emptied text back before the report arrives.
    EXPECT_EQ(delegate.rejections, 0);
    // Stopping at 99 ms and then adding 1 ms fixes the delay at exactly 100 ms.
    scheduler.advance(99ms);
    EXPECT_EQ(delegate.rejections, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(delegate.rejections, c.reported ? 1 : 0);
    if (c.reported) {
        EXPECT_EQ(delegate.from, &formatter);
    }
    // A long further wait shows that the report is not repeated.
    scheduler.advance(10s);
    EXPECT_EQ(delegate.rejections, c.reported ? 1 : 0);
}

const QString kTwenty = "12345678901234567890";

// The Arabic-Indic and fullwidth characters are digits in Unicode, but they are dropped like
// letters and, standing alone, cause a report. An absent text and an empty one both give ""
// without a report.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatterFormat,
    ::testing::Values(FormatCase{"LettersAmidDigits", QString("12a3"), std::nullopt, "123", false},
                      FormatCase{"LettersOnly", QString("abc"), std::nullopt, "", true},
                      FormatCase{"EmptyText", QString(""), std::nullopt, "", false},
                      FormatCase{"NoText", std::nullopt, std::nullopt, "", false},
                      FormatCase{"ArabicIndicThree", QString::fromUtf16(u"\u0663"), std::nullopt, "", true},
                      FormatCase{"FullwidthDigitsAreNotAscii", QString::fromUtf16(u"\uff11\uff12"),
                                 std::nullopt, "", true},
                      FormatCase{"PastedNumber", QString("+4 (2) 7-0"), std::nullopt, "4270", false},
                      FormatCase{"TwentyDigitsLimitFifteen", kTwenty, 15, "123456789012345", false},
                      FormatCase{"LimitZero", QString("12"), 0, "", false},
                      FormatCase{"NegativeLimitCountsAsZero", QString("12"), -3, "", false},
                      FormatCase{"FewerDigitsThanTheLimit", QString("0 1"), 15, "01", false},
                      FormatCase{"NoLimit", kTwenty + kTwenty, std::nullopt, kTwenty + kTwenty, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first text is due at 100 ms and the second, formatted at 50 ms, at 150 ms. A second
// rejection neither replaces the first nor restarts its delay.
TEST(PhoneNumberFormatter, EachRejectedTextIsReportedOnce) {
    platform::testing::ManualScheduler scheduler;
    PhoneNumberFormatter formatter(scheduler);
    CountingDelegate delegate;
    formatter.setDelegate(&delegate);
    formatter.format(QString("a"));
    scheduler.advance(50ms);
    formatter.format(QString("ab"));
    scheduler.advance(50ms);
    EXPECT_EQ(delegate.rejections, 1);
    scheduler.advance(50ms);
    EXPECT_EQ(delegate.rejections, 2);
}

TEST(PhoneNumberFormatter, AFormatterGoneBeforeItsReportReportsNothing) {
    platform::testing::ManualScheduler scheduler;
    CountingDelegate delegate;
    {
        PhoneNumberFormatter formatter(scheduler);
        formatter.setDelegate(&delegate);
        formatter.format(QString("abc"));
        EXPECT_EQ(scheduler.pendingCount(), 1u);
    }
    // Destroying the formatter withdraws the waiting task itself, so nothing is left that could
    // run against a dead object.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(1s);
    EXPECT_EQ(delegate.rejections, 0);
}

TEST(PhoneNumberFormatter, ADelegateGoneBeforeTheReportIsNotCalled) {
    platform::testing::ManualScheduler scheduler;
    PhoneNumberFormatter formatter(scheduler);
    auto delegate = std::make_unique<CountingDelegate>();
    // The formatter gets a plain pointer and the test keeps the ownership, so the formatter has to
    // notice by itself when the delegate is destroyed.
    formatter.setDelegate(delegate.get());
    formatter.format(QString("abc"));
    delegate.reset();
    scheduler.advance(1s);  // would crash on a dangling delegate
    EXPECT_EQ(formatter.delegate(), nullptr);
}

TEST(PhoneNumberFormatter, InternationalNumberIsPlusCodeAndDigits) {
    PhoneNumberFormatter formatter;
    EXPECT_EQ(formatter.internationalNumber(QString("0 1")), "");  // no country
    formatter.setCurrentCountry(std::make_shared<PhoneNumberCountry>("RU", "7", "Russia"));
    // This country is built from region, code and name alone, so no leading digit is taken as a
    // national prefix and the 0 stays.
    EXPECT_EQ(formatter.internationalNumber(QString("0 1")), "+701");
    EXPECT_EQ(formatter.internationalNumber(std::nullopt), "");
    // The limit is not applied here, and nothing is reported.
    formatter.setMaxDigits(2);
    // Applying the limit of 2 would leave only "91" after the code; all nine digits are expected.
    EXPECT_EQ(formatter.internationalNumber(QString("(912) 345-67")), "+791234567");
}

// A number as a member enters it with a country selected, what the input shows after the edit,
// the country it ends with and the number sent.
struct NumberCase {
    const char* name;
    const char* selected;
    const char* typed;
    // What is shown may keep a leading national digit that is missing from the number sent:
    // "07700900123" goes out as "+447700900123".
    const char* shown;
    const char* country;
    const char* sent;
};

class RealNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RealNumbers, GoOutInE164) {
    const NumberCase& c = GetParam();
    // Being static, the list is loaded once and shared by the rows that run in the same process.
    static const PhoneNumberCountries countries = loadPhoneNumberCountries("en-US");
    ASSERT_FALSE(countries.empty());
    PhoneInputModel model(countries, std::make_shared<PhoneNumberFormatter>(), 15, QString(c.selected));
    // Stops the row if the selected region is not in the metadata, before the pointer is
    // dereferenced below.
    ASSERT_TRUE(model.phoneNumberCountry());
    // This has to come first, because format() may switch the country that the lines below read.
    const QString shown = model.format(QString::fromUtf8(c.typed));
    EXPECT_EQ(shown, QString(c.shown));
    EXPECT_EQ(model.phoneNumberCountry()->region(), QString(c.country));
    EXPECT_EQ(model.formatter()->internationalNumber(shown), QString(c.sent));
    EXPECT_TRUE(model.formatter()->isPossibleNumber(shown));
}

// Jersey shares code 44 with GB, so a pasted +44 keeps it selected. With RU, "8 (912) 345-67-89"
// has eleven digits and loses its 8, while "800 123-45-67" is already a full ten and keeps it. A
// leading 1 in a US number is not doubled. Italy's 0 belongs to the number and is sent. In
// GB_with_00 the 0044 is consumed as the code, and the bracketed 0 stays visible but is not sent.
INSTANTIATE_TEST_SUITE_P(
    PhoneNumberFormatter, RealNumbers,
    ::testing::Values(
        NumberCase{"GB_national", "GB", "07700 900123", "07700900123", "GB", "+447700900123"},
        NumberCase{"GB_without_trunk_prefix", "GB", "7700 900123", "7700900123", "GB", "+447700900123"},
        NumberCase{"GB_pasted_international", "GB", "+44 7700 900123", "7700900123", "GB", "+447700900123"},
        NumberCase{"GB_pasted_over_US", "US", "+44 7700 900123", "7700900123", "GB", "+447700900123"},
        NumberCase{"GB_with_00", "FR", "0044 (0)7700-900123", "07700900123", "GB", "+447700900123"},
        NumberCase{"GB_pasted_over_Jersey_keeps_Jersey", "JE", "+44 7797 123456", "7797123456", "JE",
                   "+447797123456"},
        NumberCase{"DE_landline", "DE", "030 1234567", "0301234567", "DE", "+49301234567"},
        NumberCase{"DE_mobile", "DE", "0151 2345 6789", "015123456789", "DE", "+4915123456789"},
        NumberCase{"FR_mobile", "FR", "06 12 34 56 78", "0612345678", "FR", "+33612345678"},
        NumberCase{"NL_mobile", "NL", "06-12345678", "0612345678", "NL", "+31612345678"},
        NumberCase{"AU_mobile", "AU", "0412 345 678", "0412345678", "AU", "+61412345678"},
        NumberCase{"JP_mobile", "JP", "090-1234-5678", "09012345678", "JP", "+819012345678"},
        NumberCase{"RU_trunk_8", "RU", "8 (912) 345-67-89", "89123456789", "RU", "+79123456789"},
        NumberCase{"RU_toll_free_without_trunk", "RU", "800 123-45-67", "8001234567", "RU", "+78001234567"},
        NumberCase{"RU_pasted", "GB", "+7 912 345-67-89", "9123456789", "RU", "+79123456789"},
        NumberCase{"US_with_1", "US", "1 (202) 555-0143", "12025550143", "US", "+12025550143"},
        NumberCase{"US_without_1", "US", "(202) 555-0143", "2025550143", "US", "+12025550143"},
        NumberCase{"US_pasted", "GB", "+1 202-555-0143", "2025550143", "US", "+12025550143"},
        NumberCase{"IT_landline_keeps_its_0", "IT", "06 1234 5678", "0612345678", "IT", "+390612345678"},
        NumberCase{"IT_mobile", "IT", "312 345 6789", "3123456789", "IT", "+393123456789"},
        NumberCase{"IN_mobile_with_0", "IN", "098765 43210", "09876543210", "IN", "+919876543210"},
        NumberCase{"IN_mobile", "IN", "98765-43210", "9876543210", "IN", "+919876543210"}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(PhoneNumberFormatter, APlusWaitsForItsCodeAndLengthsDecideWhatIsPossible) {
    const PhoneNumberCountries countries = loadPhoneNumberCountries("en-US");
    PhoneInputModel model(countries, std::make_shared<PhoneNumberFormatter>(), 15, QString("US"));
    // The code is being typed: the "+" stays and nothing is refused.
    EXPECT_EQ(model.format("+"), "+");
    EXPECT_EQ(model.format("+4"), "+4");
    EXPECT_EQ(model.phoneNumberCountry()->region(), "US");
    // Text that still starts with an unfinished code is kept in the field but does not count as a
    // number.
    EXPECT_FALSE(model.formatter()->isPossibleNumber(u"+4"));
    // The code complete: the country changes and the field empties, ready for the number.
    EXPECT_EQ(model.format("+44"), "");
    // GB is chosen although JE has the same code, because the country selected before, US, does
    // not use 44.
    EXPECT_EQ(model.phoneNumberCountry()->region(), "GB");
    // The code has moved from the field to the button, which is why the field is now empty.
    EXPECT_EQ(model.buttonTitle(), "+44");
    // Lengths the region's numbers cannot have.
    EXPECT_FALSE(model.formatter()->isPossibleNumber(u"7700 9001"));
    // Without the leading 0 this has eleven digits, one more than 7700 900123; the line before has
    // only eight.
    EXPECT_FALSE(model.formatter()->isPossibleNumber(u"07700 9001234"));
    // Eleven digits with the leading 0, ten without it, so the length fits.
    EXPECT_TRUE(model.formatter()->isPossibleNumber(u"01632 960983"));
    PhoneNumberFormatter bare;
    EXPECT_FALSE(bare.isPossibleNumber(u"2025550143")) << "no country, no number";
}

}  // namespace
}  // namespace orbis
