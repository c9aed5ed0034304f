/*
 * Prepares and compares text for sorting and matching, through ICU and Qt. The ICU helpers borrow
 * the QString's memory for their input and copy the result out, so no ICU view outlives the call
 * that made it.
 */
#include "Common/Views/Picker/TextFolding.h"

#include <QTextBoundaryFinder>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orbis {
namespace {

// A read-only ICU view of the QString's UTF-16 (no copy); valid while `text` lives.
icu::UnicodeString view(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString foldDiacritics(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // ICU calls do nothing once the status has failed, so one check covers both lookups; on
    // failure the text comes back unfolded.
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString decomposed = nfd->normalize(view(text), status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        // Only non-spacing marks go: "Å" splits into A and U+030A and keeps the A, while "ø" has
        // no canonical decomposition and stays.
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    // Puts back what was split without involving such marks, for example Hangul syllables.
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    return U_FAILURE(status) ? text : toQString(composed);
}

QString foldCase(const QString& text) {
    icu::UnicodeString folded(view(text));  // a copy: foldCase works in place
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return toQString(folded);
}

int compareCodePoints(const QString& a, const QString& b) {
    return view(a).compareCodePointOrder(view(b));
}

bool startsWithGraphemes(const QString& word, const QString& prefix) {
    const QString w = word.normalized(QString::NormalizationForm_C);
    const QString p = prefix.normalized(QString::NormalizationForm_C);
    if (!w.startsWith(p)) return false;
    if (p.size() == w.size()) return true;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, w);
    // Both strings are composed, so the prefix's length is also its end position in w.
    clusters.setPosition(p.size());
    return clusters.isAtBoundary();
}

}  // namespace orbis
