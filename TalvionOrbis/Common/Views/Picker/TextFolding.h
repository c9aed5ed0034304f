#pragma once

#include <QString>

namespace orbis {

// Text comparisons of the country list and its search, on ICU.

// `text` without its diacritics, letter case kept: decomposed canonically, every non-spacing mark
// dropped, composed again ("Åland" → "Aland", "İ" → "I"). The same for every locale.
QString foldDiacritics(const QString& text);

// Full Unicode case folding (locale-independent), for case-insensitive comparisons.
QString foldCase(const QString& text);

// Compares by Unicode scalar values (not UTF-16 code units, which order the supplementary planes
// before U+E000–U+FFFF); negative, zero or positive.
int compareCodePoints(const QString& a, const QString& b);

// True when `word` starts with `prefix` cluster by cluster: after canonical composition of both,
// `prefix` is a leading part of `word` ending at one of `word`'s extended grapheme cluster
// boundaries ("q" does not start "q\u0303", one cluster). An empty prefix starts
// every word.
bool startsWithGraphemes(const QString& word, const QString& prefix);

}  // namespace orbis
