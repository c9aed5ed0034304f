/*
 * Nests a column of two texts in a horizontal layout that it installs on the row, which must not
 * have a layout yet; the row becomes the parent of the widgets.
 */
#include "Common/Views/TextsBesideButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace orbis {

void layOutTextsBesideButton(QWidget* row, QWidget* title, QWidget* subtitle, QWidget* button) {
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addLayout(texts, 1);
    layout->addWidget(button, 0, Qt::AlignVCenter);
}

}  // namespace orbis
