/*
 * Checks the bit arithmetic behind log levels. A flag is a single bit and a level is a mask of the
 * flags it lets through, so filtering is a bit test. The tables cover the step from a flag to a
 * level, the names of levels, and the filter itself, including raw values that match no named
 * constant.
 */
#include <gtest/gtest.h>

#include "QuenmarkLogger/LogLevel.h"

namespace QuenmarkLogger {
namespace {

TEST(LogLevel, CeilingOfAFlagIsDecidedByItsLowestFlagBit) {
    struct Case {
        LogLevel::RawValue flag;
        LogLevel expected;
    };
    // For 6, which is 2 + 4, the lowest bit is 2, so the result is warning; 24 is 8 + 16 and gives
    // debug. Bit 32 belongs to no flag: alone it gives all, like 0, and in 48 it is ignored in
    // favour of 16.
    const Case cases[] = {
        {1, LogLevel::error},   {2, LogLevel::warning}, {4, LogLevel::info},   {8, LogLevel::debug},
        {16, LogLevel::verbose}, {6, LogLevel::warning}, {24, LogLevel::debug}, {31, LogLevel::error},
        {0, LogLevel::all},      {32, LogLevel::all},     {48, LogLevel::verbose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(LogLevel::ceilLogFlag(static_cast<LogFlag>(c.flag)), c.expected);
    }
    // Every bit is set, not just the five flag bits.
    EXPECT_EQ(LogLevel::all.rawValue(), ~LogLevel::RawValue{0});
}

TEST(LogLevel, SevenLevelsHaveNamesOthersAreDescribedByValue) {
    struct Case {
        LogLevel level;
        const char* description;
        bool named;
    };
    // Names go by exact value: 5 combines the bits 1 and 4, and 63 contains all five flags plus
    // 32, yet neither has a name.
    const Case cases[] = {
        {LogLevel::off, "Off", true},         {LogLevel::error, "Error", true},
        {LogLevel::warning, "Warning", true}, {LogLevel::info, "Info", true},
        {LogLevel::debug, "Debug", true},     {LogLevel::verbose, "Verbose", true},
        {LogLevel::all, "All", true},         {LogLevel{5}, "Custom (5)", false},
        {LogLevel{63}, "Custom (63)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.level.description(), c.description);
        EXPECT_EQ(c.level.name().has_value(), c.named);
    }
}

TEST(LogLevel, AFlagPassesWhenItsBitIsInTheLevel) {
    struct Case {
        LogLevel level;
        LogFlag flag;
        bool passes;
    };
    // Levels are cumulative, so a more severe flag passes a more detailed level but not the
    // reverse: warning lets error through, while info drops debug.
    const Case cases[] = {
        {LogLevel::info, LogFlag::debug, false},   {LogLevel::info, LogFlag::info, true},
        {LogLevel::error, LogFlag::error, true},   {LogLevel::warning, LogFlag::error, true},
        {LogLevel::verbose, LogFlag::error, true}, {LogLevel::all, LogFlag::error, true},
        {LogLevel::off, LogFlag::error, false},    {LogLevel::verbose, LogFlag::verbose, true},
        {LogLevel::debug, LogFlag::verbose, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.description() + " / " + std::to_string(static_cast<int>(c.flag)));
        EXPECT_EQ(c.level.allows(c.flag), c.passes);
    }
}

}  // namespace
}  // namespace QuenmarkLogger
