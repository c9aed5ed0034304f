// The phone number formatter: what format() keeps, when it reports text without digits (0.1 s
// later on the injected scheduler), and the international number.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/PhoneNumberFormatterDelegate.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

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
    scheduler.advance(99ms);
    EXPECT_EQ(delegate.rejections, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(delegate.rejections, c.reported ? 1 : 0);
    if (c.reported) {
        EXPECT_EQ(delegate.from, &formatter);
    }
    scheduler.advance(10s);
    EXPECT_EQ(delegate.rejections, c.reported ? 1 : 0);
}

const QString kTwenty = "12345678901234567890";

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
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(1s);
    EXPECT_EQ(delegate.rejections, 0);
}

TEST(PhoneNumberFormatter, ADelegateGoneBeforeTheReportIsNotCalled) {
    platform::testing::ManualScheduler scheduler;
    PhoneNumberFormatter formatter(scheduler);
    auto delegate = std::make_unique<CountingDelegate>();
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
    EXPECT_EQ(formatter.internationalNumber(QString("0 1")), "+701");
    EXPECT_EQ(formatter.internationalNumber(std::nullopt), "");
    // The limit is not applied here, and nothing is reported.
    formatter.setMaxDigits(2);
    EXPECT_EQ(formatter.internationalNumber(QString("(912) 345-67")), "+791234567");
}

}  // namespace
}  // namespace orbis
