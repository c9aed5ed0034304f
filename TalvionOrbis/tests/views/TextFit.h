#pragma once

// Whether every text a screen shows fits where it is drawn: each shown label, attributed label,
// button, check box, radio button, text field and combo box under a root widget is measured with
// its own font against the room it has. A text is clipped when
//  - a wrapping label needs more height at its width than it has (heightForWidth), a label that
//    does not wrap more width or height than its contents rectangle (its size hint);
//  - a standard button, check box, radio button or combo box is smaller than its size hint, or a
//    custom-drawn button's title is wider or taller than its contents rectangle;
//  - a text field is lower than a line of its font, or its placeholder wider than the field;
//  - a row of a list or table (an item view whose rows a delegate draws) that is in view is lower
//    than its delegate's size hint or a line of the row's font, or narrower than its display text
//    in that font (the model's Qt::FontRole, else the view's font), or the text, drawn from the
//    row's leading edge, reaches past the view's sides;
//  - the widget reaches past an ancestor (the part outside is cut off), the window included.
// The test of a larger system font (ORBIS_TEST_FONT_SCALE) walks the sign-in, two-factor, popover
// and preferences screens with it; at the normal size the same walk holds too.

#include <algorithm>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionViewItem>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "screenshots/Screenshots.h"

namespace orbis::testing {

namespace textfit {

inline std::string describe(QWidget& widget, QWidget& root, const QString& text) {
    const QPoint at = widget.mapTo(&root, QPoint());
    QString shown = text.simplified();
    if (shown.size() > 60) shown = shown.left(57) + QStringLiteral("...");
    return std::string(typeid(widget).name()) + " \"" + shown.toStdString() + "\" at " +
           std::to_string(at.x()) + "," + std::to_string(at.y()) + " (" + std::to_string(widget.width()) +
           "x" + std::to_string(widget.height()) + ")";
}

inline std::string size(const QSize& value) {
    return std::to_string(value.width()) + "x" + std::to_string(value.height());
}

// The text the widget shows and, when it does not fit, why; an empty text for widgets without one.
struct Finding {
    QString text;
    std::string problem;
};

// Whether the widget belongs to a hint bubble.
inline bool inHint(const QWidget& widget) {
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        if (dynamic_cast<const TooltipView*>(w)) return true;
    }
    return false;
}

// The pieces of a text a wrapping label cannot break: the text between two of its line-break
// opportunities (spaces, and places such as after the slashes of a path), white space trimmed.
inline QStringList unbreakableRuns(const QString& text) {
    QStringList runs;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
        const QString run = text.mid(from, at - from).trimmed();
        if (!run.isEmpty()) runs << run;
        from = at;
    }
    return runs;
}

inline Finding measure(QWidget& widget) {
    const QRect room = widget.contentsRect();
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        if (label->text().trimmed().isEmpty()) return {};
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                return {label->text(), "needs " + std::to_string(needed) + " px of height at its width"};
            // A word longer than the width is cut at the label's edge.
            if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))
                return {label->text(), {}};
            const QFontMetrics metrics(label->font());
            for (const QString& word : unbreakableRuns(label->text())) {
                if (metrics.horizontalAdvance(word) > room.width())
                    return {label->text(), "the word \"" + word.toStdString() + "\" is wider than the label"};
            }
            return {label->text(), {}};
        }
        const QSize needed = label->sizeHint();
        if (needed.width() > label->width() || needed.height() > label->height())
            return {label->text(), "needs " + size(needed)};
        return {label->text(), {}};
    }
    if (auto* label = dynamic_cast<AttributedLabel*>(&widget)) {
        const QString text = label->plainText();
        if (text.trimmed().isEmpty()) return {};
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height())
            return {text, "needs " + std::to_string(needed) + " px of height at its width"};
        if (label->minimumSizeHint().width() > label->width())
            return {text, "needs " + std::to_string(label->minimumSizeHint().width()) + " px of width"};
        return {text, {}};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        const QString text = button->text();
        if (text.trimmed().isEmpty()) return {};
        const QMetaObject* type = button->metaObject();
        const bool standard = type == &QPushButton::staticMetaObject ||
                              type == &QCheckBox::staticMetaObject || type == &QRadioButton::staticMetaObject;
        if (standard) {
            const QSize needed = button->sizeHint();
            if (needed.width() > button->width() || needed.height() > button->height())
                return {text, "needs " + size(needed)};
            return {text, {}};
        }
        // A title drawn by a label of the button's own is measured as that label.
        for (QWidget* child : button->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisibleTo(button) &&
                (qobject_cast<QLabel*>(child) || dynamic_cast<AttributedLabel*>(child)))
                return {text, {}};
        }
        // A compact tool button or a drawn one: its title within its contents.
        const QFontMetrics metrics(button->font());
        const QSize needed(metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&'))),
                           metrics.height());
        if (needed.width() > room.width() || needed.height() > room.height())
            return {text, "its title needs " + size(needed)};
        return {text, {}};
    }
    if (auto* field = qobject_cast<QLineEdit*>(&widget)) {
        const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
        const QFontMetrics metrics(field->font());
        const QRect inner = room.marginsRemoved(field->textMargins());
        if (metrics.height() > inner.height())
            return {text, "a line needs " + std::to_string(metrics.height()) + " px of height"};
        // (A typed text scrolls; a placeholder is all the member sees.)
        if (field->text().isEmpty() && metrics.horizontalAdvance(text) + 4 > inner.width())
            return {text, "its placeholder needs " + std::to_string(metrics.horizontalAdvance(text) + 4) +
                              " px of width"};
        return {text.isEmpty() ? QStringLiteral("(field)") : text, {}};
    }
    if (auto* box = qobject_cast<QComboBox*>(&widget)) {
        const QSize needed = box->minimumSizeHint();
        if (needed.width() > box->width() || needed.height() > box->height())
            return {box->currentText(), "needs " + size(needed)};
        return {box->currentText(), {}};
    }
    return {};
}

// One line for each row of `view` in its viewport whose text does not fit its row.
inline std::vector<std::string> clippedRows(QAbstractItemView& view, QWidget& root) {
    std::vector<std::string> clipped;
    QAbstractItemModel* model = view.model();
    if (!model) return clipped;
    const QRect viewport = view.viewport()->rect();
    const QModelIndex parent = view.rootIndex();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            const QRect rect = view.visualRect(index);
            if (!rect.isValid() || !rect.intersects(viewport)) continue;
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.trimmed().isEmpty()) continue;
            const QVariant font = index.data(Qt::FontRole);
            const QFontMetrics metrics(font.canConvert<QFont>() ? font.value<QFont>() : view.font());
            QStyleOptionViewItem option;
            option.initFrom(&view);
            option.rect = rect;
            option.font = font.canConvert<QFont>() ? font.value<QFont>() : view.font();
            QAbstractItemDelegate* delegate = view.itemDelegateForIndex(index);
            const int hinted = delegate ? delegate->sizeHint(option, index).height() : 0;
            const int height = std::max(hinted, metrics.height());
            const int width = metrics.horizontalAdvance(text);
            QString shown = text.simplified();
            if (shown.size() > 60) shown = shown.left(57) + QStringLiteral("...");
            const QPoint at = view.viewport()->mapTo(&root, rect.topLeft());
            const std::string where = std::string(typeid(view).name()) + " row " + std::to_string(row) +
                                      " \"" + shown.toStdString() + "\" at " + std::to_string(at.x()) + "," +
                                      std::to_string(at.y()) + " (" + size(rect.size()) + ")";
            if (rect.height() < height)
                clipped.push_back(where + ": needs " + std::to_string(height) + " px of height");
            else if (rect.width() < width)
                clipped.push_back(where + ": its text needs " + std::to_string(width) + " px of width");
            else if (rect.left() < viewport.left() || rect.left() + width > viewport.right() + 1)
                clipped.push_back(where + ": its text reaches past the sides of its view (" +
                                  size(viewport.size()) + ")");
        }
    }
    return clipped;
}

}  // namespace textfit

// One line for each shown text under `root` (root included) that is clipped, naming the widget,
// its text, its place and what it needs.
inline std::vector<std::string> clippedTexts(QWidget& root) {
    std::vector<std::string> clipped;
    auto tree = root.findChildren<QWidget*>();
    tree.prepend(&root);
    struct Shown {
        QWidget* widget;
        QRect rect;
        std::string where;
    };
    std::vector<Shown> shown;
    for (QWidget* widget : tree) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            for (std::string& row : textfit::clippedRows(*view, root)) clipped.push_back(std::move(row));
        }
        const textfit::Finding finding = textfit::measure(*widget);
        if (finding.text.isEmpty()) continue;
        const std::string where = textfit::describe(*widget, root, finding.text);
        if (!finding.problem.empty()) clipped.push_back(where + ": " + finding.problem);
        // (A hint bubble stands over what is under it on purpose.)
        if (!textfit::inHint(*widget))
            shown.push_back({widget, QRect(widget->mapTo(&root, QPoint()), widget->size()), where});
        // Whatever reaches past an ancestor is cut off at the ancestor's edge.
        QRect rect(widget->mapTo(&root, QPoint()), widget->size());
        for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            const QRect bounds(ancestor == &root ? QPoint() : ancestor->mapTo(&root, QPoint()),
                               ancestor->size());
            if (!bounds.contains(rect)) {
                clipped.push_back(where + ": reaches past " + typeid(*ancestor).name() + " at " +
                                  std::to_string(bounds.x()) + "," + std::to_string(bounds.y()) + " (" +
                                  textfit::size(ancestor->size()) + ")");
                break;
            }
            if (ancestor == &root) break;
        }
    }
    // Two texts or controls on one another hide each other's text.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const Shown& a = shown[i];
            const Shown& b = shown[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            if (a.rect.intersects(b.rect)) clipped.push_back(a.where + ": overlaps " + b.where);
        }
    }
    return clipped;
}

// The fonts a screen shows, in the order of its widgets: each widget's own and those of each
// attributed text a label or a drawn button shows, named by the widget's type. Two screens built alike show the same fonts
// when their texts have the same sizes.
inline std::vector<std::string> shownFonts(QWidget& root) {
    std::vector<std::string> fonts;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        const std::string type = typeid(*widget).name();
        fonts.push_back(type + " " + widget->font().toString().toStdString());
        const AttributedText* text = nullptr;
        if (auto* label = dynamic_cast<AttributedLabel*>(widget)) text = &label->attributedText();
        if (auto* button = dynamic_cast<SecondaryButton*>(widget)) text = &button->attributedTitle();
        if (!text) continue;
        for (const AttributedRun& run : text->runs())
            if (run.attributes.font) fonts.push_back(type + " text " + run.attributes.font->toString().toStdString());
    }
    return fonts;
}

// Keeps a picture of `widget` as <build folder>/screenshots/<name>.png for the reader of a run.
inline void keepPicture(QWidget& widget, const std::string& name) {
    const auto path = screenshots::artefactFolder() / (name + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget.grab().save(QString::fromStdString(path.string()), "PNG");
}

// The font scale a run was started with ("1" at the normal size), for the pictures' names.
inline std::string fontScaleName() {
    const QString scale = qEnvironmentVariable("ORBIS_TEST_FONT_SCALE");
    return scale.isEmpty() ? std::string("1") : scale.toStdString();
}

// Keeps a picture of `root` as TextFit-<scale>x-<screen>-<state> and expects none of its texts
// clipped.
inline void expectTextsFit(QWidget& root, const std::string& screen, const std::string& state) {
    QApplication::processEvents();
    keepPicture(root, "TextFit-" + fontScaleName() + "x-" + screen + "-" + state);
    EXPECT_EQ(clippedTexts(root), std::vector<std::string>{});
}

}  // namespace orbis::testing
