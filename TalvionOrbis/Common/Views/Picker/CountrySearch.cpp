#include "Common/Views/Picker/CountrySearch.h"

#include <algorithm>
#include <utility>

#include "Common/Views/Picker/TextFolding.h"

namespace orbis {

CountrySearch::CountrySearch(QStringList ignoreChars) : ignoreChars_(std::move(ignoreChars)) {}

QString CountrySearch::clean(const QString& query) const {
    QString cleaned = query;
    for (const QString& ignored : ignoreChars_) {
        if (!ignored.isEmpty()) cleaned.remove(ignored, Qt::CaseSensitive);
    }
    return cleaned;
}

int CountrySearch::prefixScore(const QString& text, const QString& cleanedQuery) {
    const QString prefix = cleanedQuery.toLower();
    int score = 0;
    for (const QString& word : text.toLower().split(u' ', Qt::SkipEmptyParts)) {
        if (startsWithGraphemes(word, prefix)) ++score;
    }
    return score;
}

SearchableList CountrySearch::search(const SearchableList& items, const QString& query) const {
    const QString q = clean(query);
    if (q.isEmpty()) return items;
    // The query is folded like the items' texts: a query with a diacritic finds its item too.
    const QString needle = foldCase(foldDiacritics(q));
    if (needle.isEmpty()) return {};

    // Scores are computed once per kept item; the ranking is the same as comparing them anew.
    std::vector<std::pair<int, std::shared_ptr<const Searchable>>> kept;
    for (const auto& item : items) {
        if (!item) continue;
        const QString text = item->searchableText();
        if (foldCase(foldDiacritics(text)).contains(needle)) kept.emplace_back(prefixScore(text, q), item);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    SearchableList result;
    result.reserve(kept.size());
    for (auto& entry : kept) result.push_back(std::move(entry.second));
    return result;
}

}  // namespace orbis
