/*
 * Turns marked-up text into styled text in three passes: it splits the markup into text and known
 * tags, pairs the tags, then appends each run under the styles active at that point. Tags left
 * unpaired are written out as they were typed. Entities are decoded only in the last pass, after
 * the tags have been found, so an escaped character cannot start a tag.
 */
#include "Common/Views/StyleGroup.h"

#include "Common/Views/TextTemplate.h"

namespace orbis {

namespace {

struct Token {
    enum Kind { text, open, close } kind;
    QString value;  // the text, or the tag's name
    QString raw;    // the tag as written
    // Set on both tags of a pair; the last pass treats a tag without it as text.
    bool paired = false;
};

bool isNameCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

// The output is not scanned again, so an escaped ampersand followed by "lt;" stays those
// characters and does not become a less-than sign.
QString decodeEntities(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'&') {
            if (text.mid(i, 4) == QStringLiteral("&lt;")) {
                result += u'<';
                i += 4;
                continue;
            }
            if (text.mid(i, 4) == QStringLiteral("&gt;")) {
                result += u'>';
                i += 4;
                continue;
            }
            if (text.mid(i, 5) == QStringLiteral("&amp;")) {
                result += u'&';
                i += 5;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

}  // namespace

// The first entry wins when a name occurs twice. The pointer leads into `styles`, so it holds only
// while that vector is unchanged.
const TextStyle* StyleGroup::style(const QString& name) const {
    const std::string key = name.toStdString();
    for (const auto& [styleName, textStyle] : styles) {
        if (styleName == key) return &textStyle;
    }
    return nullptr;
}

AttributedText StyleGroup::apply(const QString& markup) const {
    // Split into text and the tags of known styles.
    std::vector<Token> tokens;
    QString pending;
    const auto flush = [&] {
        if (!pending.isEmpty()) tokens.push_back(Token{Token::text, pending, {}});
        pending.clear();
    };
    for (qsizetype i = 0; i < markup.size();) {
        if (markup[i] == u'<') {
            const bool closing = i + 1 < markup.size() && markup[i + 1] == u'/';
            qsizetype j = i + (closing ? 2 : 1);
            const qsizetype nameStart = j;
            while (j < markup.size() && isNameCharacter(markup[j])) ++j;
            // A tag needs a name of at least one character with '>' directly after it; a space or
            // an attribute makes it text.
            if (j < markup.size() && markup[j] == u'>' && j > nameStart) {
                const QString name = markup.mid(nameStart, j - nameStart);
                if (style(name)) {
                    // Text gathered so far must become a token before the tag does, or the order
                    // would be lost.
                    flush();
                    tokens.push_back(
                        Token{closing ? Token::close : Token::open, name, markup.mid(i, j + 1 - i)});
                    i = j + 1;
                    continue;
                }
            }
        }
        pending += markup[i++];
    }
    flush();

    // Pair each closing tag with the innermost open tag of its name; the rest is text.
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == Token::open) {
            open.push_back(k);
        } else if (tokens[k].kind == Token::close && !open.empty() &&
                   tokens[open.back()].value == tokens[k].value) {
            tokens[open.back()].paired = true;
            tokens[k].paired = true;
            open.pop_back();
        }
    }

    AttributedText result;
    std::vector<const TextStyle*> active;
    const auto attributes = [&] {
        // Styles are laid over the base from the outermost span to the innermost, so the inner one
        // has the last word.
        TextAttributes current = base ? base->over({}) : TextAttributes{};
        for (const TextStyle* s : active) current = s->over(current);
        return current;
    };
    for (const auto& token : tokens) {
        if (token.kind == Token::text || !token.paired) {
            result.append(decodeEntities(token.kind == Token::text ? token.value : token.raw), attributes());
        } else if (token.kind == Token::open) {
            active.push_back(style(token.value));
        } else {
            // Pairs are matched against the innermost open tag only, so they nest properly and the
            // top style is the one this tag closes.
            active.pop_back();
        }
    }
    return result;
}

AttributedText StyleGroup::apply(const QString& markupTemplate, const QStringList& arguments) const {
    // Filling comes before parsing, so the arguments must be escaped here to stay text.
    return apply(fillArguments(markupTemplate, arguments, escapeMarkup));
}

}  // namespace orbis
