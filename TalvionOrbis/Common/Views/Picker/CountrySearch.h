#pragma once

#include <QStringList>

#include "Common/Views/Picker/SearchEngine.h"

namespace orbis {

// The search of the country list. A query is cleaned of every `ignoreChars` string (literal,
// case-sensitive, in order); an empty cleaned query returns the items unchanged. Otherwise an item
// stays when its text contains the query, both folded for diacritics and case (so "aland",
// "Åland" and "ÅLAND" all find "Åland Islands"); a query that folds to nothing (combining marks
// alone) finds nothing. The kept items are ordered by their prefix score, highest first, equal
// scores in the given order: the number of words of the item's lower-cased, unfolded text (split
// at spaces) that start with the lower-cased, unfolded query, compared by grapheme clusters. So
// "un" ranks "United Kingdom 44" (score 1) before "Tunisia 216" (score 0), and "aland" keeps
// "Åland Islands" with score 0 while "åland" gives it 1.
class CountrySearch final : public SearchEngine {
  public:
    explicit CountrySearch(QStringList ignoreChars);

    const QStringList& ignoreChars() const { return ignoreChars_; }

    SearchableList search(const SearchableList& items, const QString& query) const override;

    // The query after removing the ignored strings.
    QString clean(const QString& query) const;
    // The prefix score of a text for a cleaned query.
    static int prefixScore(const QString& text, const QString& cleanedQuery);

  private:
    QStringList ignoreChars_;
};

}  // namespace orbis
