#include "Common/Views/Dropdown/TruncatedTitle.h"

#include <QTextBoundaryFinder>

namespace orbis {

namespace {

// The position after the first `limit` clusters, or -1 when the text has no more than that.
qsizetype cutPosition(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int clusters = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        ++clusters;
        if (clusters == limit) return finder.toNextBoundary() == -1 ? -1 : position;
    }
    return -1;
}

}  // namespace

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int clusters = 0;
    while (finder.toNextBoundary() != -1) ++clusters;
    return clusters;
}

QString truncatedTitle(const QString& text, int limit) {
    if (limit <= 0) return text.isEmpty() ? text : QStringLiteral("\u2026");
    const qsizetype cut = cutPosition(text, limit);
    if (cut < 0) return text;
    return text.left(cut) + QChar(0x2026);
}

}  // namespace orbis
