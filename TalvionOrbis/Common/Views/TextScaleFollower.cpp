#include "Common/Views/TextScaleFollower.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FontFace.h"

namespace orbis {

namespace {

double gAppliedScale = 0;

// Watches the application object, which hears of a new application font before any widget does.
class ApplicationFontWatcher final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationFontChange)
            applyTextScale();
        return QObject::eventFilter(watched, event);
    }

  private:
    static void applyTextScale() {
        const double from = appliedTextScale();
        const double to = textScale();
        if (from == to) return;
        gAppliedScale = to;
        for (QWidget* widget : QApplication::allWidgets()) {
            // Only a font of the widget's own: one it inherits follows its parent's.
            if (widget->testAttribute(Qt::WA_SetFont)) {
                const QFont font = widget->font();
                const QFont scaled = rescaledFont(font, from, to);
                if (scaled != font) widget->setFont(scaled);
            }
            if (auto* label = dynamic_cast<AttributedLabel*>(widget))
                label->setAttributedText(rescaledText(label->attributedText(), from, to));
        }
        // A widget with a style sheet of its own took its font when the sheet was applied, and
        // keeps it through a new application font: the sheet is applied again.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
        }
    }
};

}  // namespace

QFont rescaledFont(const QFont& font, double from, double to) {
    if (font.pixelSize() <= 0 || from <= 0 || to <= 0) return font;
    const long designed = std::lround(font.pixelSize() / from);
    QFont result = font;
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(static_cast<double>(designed) * to))));
    return result;
}

AttributedText rescaledText(const AttributedText& text, double from, double to) {
    if (text.runs().empty()) return text;
    AttributedText result;
    int at = 0;
    for (const AttributedRun& run : text.runs()) {
        if (run.start > at) result.append(text.text().mid(at, run.start - at), TextAttributes{});
        TextAttributes attributes = run.attributes;
        if (attributes.font) attributes.font = rescaledFont(*attributes.font, from, to);
        result.append(text.text().mid(run.start, run.length), attributes);
        at = run.start + run.length;
    }
    if (at < text.text().size()) result.append(text.text().mid(at), TextAttributes{});
    return result;
}

double appliedTextScale() {
    return gAppliedScale > 0 ? gAppliedScale : textScale();
}

void followApplicationFont() {
    static QPointer<QObject> watcher;
    if (watcher || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    gAppliedScale = textScale();
    watcher = new ApplicationFontWatcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace orbis
