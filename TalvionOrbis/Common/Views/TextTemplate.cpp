/*
 * Puts arguments into numbered placeholders and turns markup characters into entities. Both
 * functions read their input once from left to right and append to a new string, so what they
 * write is not read again.
 */
#include "Common/Views/TextTemplate.h"

namespace orbis {

QString fillArguments(const QString& templateText, const QStringList& arguments,
                      const std::function<QString(const QString&)>& transform) {
    QString result;
    result.reserve(templateText.size());
    const auto size = templateText.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = templateText[i];
        if (c != u'%' || i + 1 >= size || !templateText[i + 1].isDigit() || templateText[i + 1] == u'0') {
            result += c;
            ++i;
            continue;
        }
        // Two digits when that names an argument, else one.
        int index = templateText[i + 1].digitValue();
        qsizetype length = 2;
        if (i + 2 < size && templateText[i + 2].isDigit()) {
            // With 12 arguments "%12" takes the twelfth. With 3 it takes the first, and the "2"
            // follows as plain text. A third digit is not looked at.
            const int twoDigits = index * 10 + templateText[i + 2].digitValue();
            if (twoDigits <= arguments.size()) {
                index = twoDigits;
                length = 3;
            }
        }
        if (index > arguments.size()) {
            // Only the placeholder is copied as it stands; reading goes on right after it.
            result += templateText.mid(i, length);
        } else {
            const QString& argument = arguments[index - 1];
            result += transform ? transform(argument) : argument;
        }
        i += length;
    }
    return result;
}

QString escapeMarkup(const QString& text) {
    QString result;
    result.reserve(text.size());
    // Going character by character keeps the ampersand of an entity just written from being
    // escaped again.
    for (const QChar c : text) {
        if (c == u'&')
            result += QStringLiteral("&amp;");
        else if (c == u'<')
            result += QStringLiteral("&lt;");
        else if (c == u'>')
            result += QStringLiteral("&gt;");
        else
            result += c;
    }
    return result;
}

}  // namespace orbis
