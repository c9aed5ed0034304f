// The country search over the shipped country list in en-US, the query cleaned of "+": which items
// it keeps and in which order; then ranking details on small lists, and hostile queries.
#include <memory>

#include <gtest/gtest.h>

#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/TextFolding.h"

namespace orbis {
namespace {

struct Item final : Searchable {
    explicit Item(QString text) : text_(std::move(text)) {}
    QString searchableText() const override { return text_; }
    QString text_;
};

SearchableList items(const QStringList& texts) {
    SearchableList list;
    for (const auto& text : texts) list.push_back(std::make_shared<Item>(text));
    return list;
}

QStringList texts(const SearchableList& list) {
    QStringList result;
    for (const auto& item : list) result << item->searchableText();
    return result;
}

class CountrySearchOverTheList : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto countries = loadPhoneNumberCountries("en-US");
        list_ = new SearchableList(countries.begin(), countries.end());
    }
    static void TearDownTestSuite() {
        delete list_;
        list_ = nullptr;
    }
    QStringList find(const QString& query) const { return texts(search_.search(*list_, query)); }

    static SearchableList* list_;
    CountrySearch search_{{"+"}};
};

SearchableList* CountrySearchOverTheList::list_ = nullptr;

TEST_F(CountrySearchOverTheList, APlusAloneIsTheWholeListInOrder) {
    ASSERT_FALSE(list_->empty());
    const SearchableList found = search_.search(*list_, "+");
    EXPECT_EQ(found, *list_);  // the same objects, in the same order
    EXPECT_EQ(search_.search(*list_, ""), *list_);
}

TEST_F(CountrySearchOverTheList, ACodeFindsItsCountriesAlphabeticallyBeforeLongerCodesContainingIt) {
    EXPECT_EQ(find("+44"),
              (QStringList{"Guernsey 44", "Isle of Man 44", "Jersey 44", "United Kingdom 44", "Angola 244"}));
    EXPECT_EQ(find("44"), find("+44"));
    EXPECT_EQ(find("4+4"), find("44"));  // every "+" goes, wherever it stands
}

TEST_F(CountrySearchOverTheList, WordsStartingWithTheQueryComeFirst) {
    const QStringList un = find("un");
    ASSERT_GE(un.size(), 4);
    EXPECT_EQ(un.mid(0, 3),
              (QStringList{"United Arab Emirates 971", "United Kingdom 44", "United States 1"}));
    EXPECT_GT(un.indexOf("Tunisia 216"), un.indexOf("United Kingdom 44"));
    // The score-0 rest keeps the alphabetical order, and folding lets "Réunion" in.
    const QStringList rest = un.mid(3);
    QStringList sorted = rest;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return compareCodePoints(foldDiacritics(a), foldDiacritics(b)) < 0;
    });
    EXPECT_EQ(rest, sorted);
    EXPECT_TRUE(rest.contains(QString::fromUtf8("Réunion 262")));
    // Letter case of the query changes nothing.
    EXPECT_EQ(find("UN"), un);
    EXPECT_EQ(find("uN"), un);
}

TEST_F(CountrySearchOverTheList, DiacriticsAreFoldedInItemAndQuery) {
    const QString aland = QString::fromUtf8("Åland Islands 358");
    // Folded item text: found, but no word starts with "aland" unfolded (score 0).
    EXPECT_EQ(find("aland"), (QStringList{aland, "New Zealand 64"}));
    EXPECT_EQ(CountrySearch::prefixScore(aland, "aland"), 0);
    // The query is folded too, so a query with the diacritic finds it (score 1), composed or not.
    EXPECT_EQ(find(QString::fromUtf8("åland")), (QStringList{aland, "New Zealand 64"}));
    EXPECT_EQ(find(QString::fromUtf8("ÅLAND")), find(QString::fromUtf8("åland")));
    EXPECT_EQ(find(QString::fromUtf16(u"a\u030aland")), find(QString::fromUtf8("åland")));
    EXPECT_EQ(CountrySearch::prefixScore(aland, QString::fromUtf8("åland")), 1);
    EXPECT_EQ(CountrySearch::prefixScore(aland, QString::fromUtf16(u"A\u030aLAND")), 1);
    EXPECT_EQ(find(QString::fromUtf8("curaçao")), (QStringList{QString::fromUtf8("Curaçao 599")}));
}

TEST_F(CountrySearchOverTheList, HostileQueriesGiveAnEmptyResult) {
    EXPECT_TRUE(find(QString(1000, u'x')).isEmpty());
    EXPECT_TRUE(find(QString(1000, u'a') + "+").isEmpty());
    EXPECT_TRUE(find(QString::fromUtf16(u"\u0301\u0301\u0308")).isEmpty());  // marks alone fold to nothing
    EXPECT_TRUE(find(QString::fromUtf16(u"\u0301").repeated(1000)).isEmpty());
    EXPECT_TRUE(find(QString::fromUtf16(u"\xd800")).isEmpty());  // a lone surrogate
}

struct RankCase {
    const char* name;
    QStringList items;
    QString query;
    QStringList expected;
};

class CountrySearchRanking : public ::testing::TestWithParam<RankCase> {};

TEST_P(CountrySearchRanking, OrdersByWordsStartingWithTheQueryKeepingTheGivenOrderAmongEquals) {
    const RankCase& c = GetParam();
    EXPECT_EQ(texts(CountrySearch({"+"}).search(items(c.items), c.query)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountrySearchRanking,
    ::testing::Values(
        // A query with a space matches no single word: everything kept scores 0.
        RankCase{"QueryWithASpaceKeepsTheGivenOrder",
                 {"x united kingdom", "United Kingdom 44", "Tunisia"},
                 "united k",
                 {"x united kingdom", "United Kingdom 44"}},
        RankCase{"MoreMatchingWordsRankHigher",
                 {"bun", "un", "un un", "fun un fun"},
                 "un",
                 {"un un", "un", "fun un fun", "bun"}},
        RankCase{"RunsOfSpacesMakeNoWords", {"  un   un ", "un"}, "un", {"  un   un ", "un"}},
        RankCase{"AWordShorterThanTheQueryDoesNotCount", {"u united", "un"}, "uni", {"u united"}},
        // "q" is not the first cluster of "q̃": found by containment after folding, but no score.
        RankCase{"PrefixesEndOnClusterBoundaries",
                 {QString::fromUtf16(u"q\u0303x"), "qx"},
                 "q",
                 {"qx", QString::fromUtf16(u"q\u0303x")}},
        RankCase{"PlusSignsAloneAreEverything", {"b", "a"}, "++", {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountrySearch, IgnoredStringsAreRemovedLiterallyInOrder) {
    EXPECT_EQ(CountrySearch({"+", "", "ab"}).clean("+a+b+"), "");
    EXPECT_EQ(CountrySearch({"ab", "+"}).clean("+a+b+"), "ab");
    EXPECT_EQ(CountrySearch({"A"}).clean("aA"), "a");  // case-sensitive
}

}  // namespace
}  // namespace orbis
