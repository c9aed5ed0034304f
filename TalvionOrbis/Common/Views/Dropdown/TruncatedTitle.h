#pragma once

#include <QString>

namespace orbis {

// The number of user-perceived characters (extended grapheme clusters) in `text`: a flag, an emoji
// sequence or a letter with combining marks counts as one.
int graphemeCount(const QString& text);

// `text` whole when it has at most `limit` user-perceived characters, otherwise its first `limit`
// followed by "…" (U+2026). No cluster is cut in the middle.
QString truncatedTitle(const QString& text, int limit = 30);

}  // namespace orbis
