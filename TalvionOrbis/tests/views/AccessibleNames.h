#pragma once

// What assistive technology reads of a screen: every control a member acts on (buttons, check
// boxes, text fields, item views and their rows, combo boxes) shown in the tree under `root`, with
// the accessible name it announces. A control whose name is empty is unusable with a screen reader.

#include <string>
#include <typeinfo>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"

namespace orbis::testing {

inline QString accessibleName(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// "<type> <objectName> at x,y" of every shown control under `root` (root included) that has no
// accessible name; rows of an item view count as controls of their own, and so does a drawn label
// that shows a text.
inline std::vector<std::string> controlsWithoutName(QWidget& root) {
    std::vector<std::string> nameless;
    auto candidates = root.findChildren<QWidget*>();
    candidates.prepend(&root);
    for (QWidget* widget : candidates) {
        if (!widget->isVisibleTo(&root) && widget != &root) continue;
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QComboBox*>(widget);
        auto* label = dynamic_cast<AttributedLabel*>(widget);
        if (!control && !(label && !label->plainText().trimmed().isEmpty())) continue;
        const std::string where = std::string(typeid(*widget).name()) + " '" +
                                  widget->objectName().toStdString() + "' at " +
                                  std::to_string(widget->mapTo(&root, QPoint()).x()) + "," +
                                  std::to_string(widget->mapTo(&root, QPoint()).y());
        if (accessibleName(widget).trimmed().isEmpty()) nameless.push_back(where);
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (!(index.flags() & Qt::ItemIsSelectable)) continue;
                QString text = index.data(Qt::AccessibleTextRole).toString();
                if (text.isEmpty()) text = index.data(Qt::DisplayRole).toString();
                if (text.trimmed().isEmpty()) nameless.push_back(where + " row " + std::to_string(row));
            }
        }
    }
    return nameless;
}

}  // namespace orbis::testing
