// The phone country list: names from ICU in the locale asked for, the stable sort by the name
// without diacritics, decoding failures (empty list and an error line), and the shipped metadata.
#include <set>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/TextFolding.h"
#include "LoggerTestSupport.h"

namespace orbis {
namespace {

// Each test feeds JSON text to decodePhoneNumberCountries(), or a resource path to
// loadPhoneNumberCountries(), and reads the sorted list back. names() and codes() flatten that
// list to strings, so that a whole order is compared in one expectation. Small inline arrays pin
// down the sort, the folding and the refusals, while the last test runs the loader on its default
// path. A refusal is judged by two signs together, an empty list and a log line, because an empty
// array gives an empty list as well.
QStringList names(const PhoneNumberCountries& countries) {
    QStringList result;
    for (const auto& country : countries) result << country->country();
    return result;
}

// Region and code together tell apart entries that share a name, which names() cannot do.
QStringList codes(const PhoneNumberCountries& countries) {
    QStringList result;
    for (const auto& country : countries) result << country->region() + ":" + country->code();
    return result;
}

TEST(PhoneCountryList, NamesInTheLocaleSortedWithoutDiacriticsUnnamedFirst) {
    // "AA" is a private-use code: ICU has no name for it and would answer with the code.
    const QByteArray json = R"([
        {"region": "AL", "code": "355"},
        {"region": "AX", "code": "358", "comment": "other members are ignored"},
        {"region": "ZA", "code": "27"},
        {"region": "AF", "code": "93"},
        {"region": "AA", "code": "999"}
    ])";
    // With the diacritics folded, "Aland Islands" falls between "Afghanistan" and "Albania": "f"
    // is below "l", then "a" is below "b" in the third place. Compared unfolded, "Å" (U+00C5)
    // would come after "S" and put the islands last.
    const auto countries = decodePhoneNumberCountries(json, "en-US");
    EXPECT_EQ(names(countries), (QStringList{"", "Afghanistan", QString::fromUtf8("Åland Islands"), "Albania",
                                             "South Africa"}));
    EXPECT_EQ(countries[2]->region(), "AX");
    EXPECT_EQ(countries[2]->code(), "358");
    // The search text keeps the diacritics and holds the code without the "+" that the subtitle
    // adds.
    EXPECT_EQ(countries[2]->searchableText(), QString::fromUtf8("Åland Islands 358"));
    EXPECT_EQ(countries[2]->title(), QString::fromUtf8("Åland Islands"));
    EXPECT_EQ(countries[2]->subtitle(), "+358");

    // The locale argument names the regions; the order follows those names.
    EXPECT_EQ(names(decodePhoneNumberCountries(
                  R"([{"region": "DE", "code": "49"}, {"region": "AT", "code": "43"}])", "de-DE")),
              (QStringList{"Deutschland", QString::fromUtf8("Österreich")}));
}

// AF moves ahead of the three GB entries, and those stay as 44, 4, 440. Breaking ties by code
// would give 4, 44, 440, and an unstable sort could give any order.
TEST(PhoneCountryList, EqualNamesKeepTheFileOrderAndDuplicatesAreKept) {
    const QByteArray json = R"([
        {"region": "GB", "code": "44"},
        {"region": "AF", "code": "93"},
        {"region": "GB", "code": "4"},
        {"region": "GB", "code": "440"}
    ])";
    EXPECT_EQ(codes(decodePhoneNumberCountries(json, "en-US")),
              (QStringList{"AF:93", "GB:44", "GB:4", "GB:440"}));
}

TEST(PhoneCountryList, KeysCompareByCodePointsNotByCollation) {
    // Upper case sorts before every lower case; U+E000 before a supplementary-plane letter, which
    // UTF-16 code units would put the other way round.
    EXPECT_LT(compareCodePoints("Zambia", "aland"), 0);
    // U+10400 is stored as the surrogates D801 DC00. D801 is below E000, so comparing code units
    // would reverse this result.
    EXPECT_LT(compareCodePoints(QString::fromUtf16(u"\ue000"), QString::fromUcs4(U"\U00010400")), 0);
    EXPECT_EQ(foldDiacritics(QString::fromUtf8("Åland Curaçao São Tomé & Príncipe")),
              "Aland Curacao Sao Tome & Principe");
    EXPECT_EQ(foldDiacritics(QString::fromUtf8("ÅLAND")), "ALAND");  // letter case kept
}

// The name becomes the suffix of the generated test, so it must be unique and made of letters,
// digits or underscores.
struct BadFile {
    const char* name;
    QByteArray json;
};

class PhoneCountryListBadFile : public ::testing::TestWithParam<BadFile> {};

// One bad element discards the whole list: ElementNotAnObject and OneElementWithoutCode start with
// a correct GB entry, and still nothing is returned.
TEST_P(PhoneCountryListBadFile, GivesTheEmptyListAndLogsAnError) {
    const auto countries = decodePhoneNumberCountries(GetParam().json, "en-US");
    EXPECT_TRUE(countries.empty());
    EXPECT_NE(testing::logFileContent().find("Cannot decode the phone number metadata"), std::string::npos);
}

// nationalPrefix, lengths and main may be absent, but when present they are checked as strictly as
// region and code. An unknown member such as "comment" is ignored instead.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneCountryListBadFile,
    ::testing::Values(BadFile{"NotJson", "region=GB code=44"},
                      BadFile{"Truncated", R"([{"region": "GB", "co)"},
                      BadFile{"TopLevelObject", R"({"region": "GB", "code": "44"})"},
                      BadFile{"ElementNotAnObject", R"([{"region": "GB", "code": "44"}, "AF"])"},
                      BadFile{"OneElementWithoutCode",
                              R"([{"region": "GB", "code": "44"}, {"region": "AF"}])"},
                      BadFile{"NumericCode", R"([{"region": "GB", "code": 44}])"},
                      BadFile{"NullRegion", R"([{"region": null, "code": "44"}])"},
                      BadFile{"NumericNationalPrefix", R"([{"region": "GB", "code": "44", "nationalPrefix": 0}])"},
                      BadFile{"NationalPrefixNotDigits",
                              R"([{"region": "GB", "code": "44", "nationalPrefix": "0?"}])"},
                      BadFile{"LengthsNotAnArray", R"([{"region": "GB", "code": "44", "lengths": 10}])"},
                      BadFile{"LengthOutOfRange", R"([{"region": "GB", "code": "44", "lengths": [10, 0]}])"},
                      BadFile{"MainNotABoolean", R"([{"region": "GB", "code": "44", "main": "yes"}])"},
                      BadFile{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened is logged as "Cannot read", content that cannot be used as "Cannot
// decode", so the log tells the two apart.
TEST(PhoneCountryList, AMissingFileGivesTheEmptyListAndLogsAnError) {
    EXPECT_TRUE(loadPhoneNumberCountries("en-US", ":/orbis/resources/NoSuchMetadata.json").empty());
    EXPECT_NE(testing::logFileContent().find("Cannot read the phone number metadata"), std::string::npos);
}

TEST(PhoneCountryList, AnEmptyArrayIsAnEmptyListWithoutError) {
    EXPECT_TRUE(decodePhoneNumberCountries("[]", "en-US").empty());
}

TEST(PhoneCountryList, TheShippedMetadataNamesEveryRegionOnceWithACodeOfOneToThreeDigits) {
    const auto countries = loadPhoneNumberCountries("en-US");
    // A failed load gives an empty list, and the loop below would then check nothing and pass, so
    // the test stops here.
    ASSERT_GE(countries.size(), 200u);
    const QRegularExpression code("^[0-9]{1,3}$");
    std::set<QString> regions;
    for (const auto& country : countries) {
        SCOPED_TRACE(country->region().toStdString());
        EXPECT_FALSE(country->country().isEmpty());
        EXPECT_TRUE(code.match(country->code()).hasMatch()) << country->code().toStdString();
        // insert() returns false in second when the set already holds the region.
        EXPECT_TRUE(regions.insert(country->region()).second) << "listed twice";
    }
    const QStringList all = names(countries);
    const auto afghanistan = all.indexOf("Afghanistan");
    // indexOf() gives -1 for a missing name, and the lookups below would then read positions 0 and
    // 1.
    ASSERT_GE(afghanistan, 0);
    EXPECT_EQ(all.value(afghanistan + 1), QString::fromUtf8("Åland Islands"));
    EXPECT_EQ(all.value(afghanistan + 2), "Albania");
    EXPECT_TRUE(all.contains("United Kingdom"));
    EXPECT_TRUE(all.contains("United States"));
}

}  // namespace
}  // namespace orbis
