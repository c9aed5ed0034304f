/*
 * Checks whole texts against regular expressions. The two named checks differ only in the pattern
 * they hand to matches(), which turns away absent or empty text, takes the compiled expression
 * from a cache keyed by the pattern and runs it. The e-mail pattern is put together from smaller
 * pieces once, on first use.
 */
#include "Onboarding/CredentialsValidator.h"

#include <QHash>
#include <QRegularExpression>

namespace orbis {
namespace {

// A letter of any script or a decimal digit.
const QString kLetterOrDigit = QStringLiteral("[\\p{L}\\p{Nd}]");

QString buildEmailPattern() {
    const QString atom = QStringLiteral("[\\p{L}0-9!#$%&'*+/=?^_`{|}~-]");
    const QString quotedUnit = QStringLiteral(
        "(?:[\\x{01}-\\x{08}\\x{0b}\\x{0c}\\x{0e}-\\x{1f}\\x{21}\\x{23}-\\x{5b}\\x{5d}-\\x{7f}]"
        "|\\\\[\\x{01}-\\x{09}\\x{0b}\\x{0c}\\x{0e}-\\x{7f}])");
    // Each dot needs an atom character on both sides: "a.b" matches, "a..b" and ".a" do not.
    const QString localPart = QStringLiteral("(?:%1+(?:\\.%1+)*|\"%2*\")").arg(atom, quotedUnit);
    // Domain names compare case-insensitively: "MyCompany.com" is "mycompany.com".
    const QString label = QStringLiteral("%1(?:[a-zA-Z0-9-]*%1)?\\.").arg(kLetterOrDigit);
    const QString lastLabel = QStringLiteral("%1(?:[\\p{L}\\p{Nd}-]*%1)?").arg(kLetterOrDigit);
    // Takes 0 to 255, leading zeros included, as in "007"; no branch covers all of "256".
    const QString octet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");
    const QString literalUnit = QStringLiteral(
        "(?:[\\x{01}-\\x{08}\\x{0b}\\x{0c}\\x{0e}-\\x{1f}\\x{21}-\\x{7f}]"
        "|\\\\[\\x{01}-\\x{09}\\x{0b}\\x{0c}\\x{0e}-\\x{7f}])");
    const QString tag = QStringLiteral("[\\p{L}\\p{Nd}-]*%1").arg(kLetterOrDigit);
    const QString literal = QStringLiteral("\\[(?:%1\\.){3}(?:%1|%2:%3+)\\]").arg(octet, tag, literalUnit);
    return QStringLiteral("%1@(?:(?:%2)+%3|%4)").arg(localPart, label, lastLabel, literal);
}

// A later insertion can move the entries, so use the returned reference before asking for another
// pattern.
const QRegularExpression& compiled(const QString& pattern) {
    // Main thread only; a handful of patterns.
    static QHash<QString, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
        expression.optimize();
        it = cache.insert(pattern, expression);
    }
    return *it;
}

}  // namespace

const QString& CredentialsValidator::emailPattern() {
    static const QString pattern = buildEmailPattern();
    return pattern;
}

bool CredentialsValidator::isValidOrganizationId(const std::optional<QString>& text) {
    return matches(text, QString::fromLatin1(kOrganizationIdPattern));
}

bool CredentialsValidator::isValidEmail(const std::optional<QString>& text) {
    return matches(text, emailPattern());
}

bool CredentialsValidator::matches(const std::optional<QString>& text, const QString& pattern) {
    if (!text || text->isEmpty()) return false;
    const QRegularExpression& expression = compiled(pattern);
    // A pattern that does not compile rejects every text.
    if (!expression.isValid()) return false;
    return expression.match(*text).hasMatch();
}

}  // namespace orbis
