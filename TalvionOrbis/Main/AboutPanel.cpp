/*
 * Builds the about box from the bundle's name and version and shows it without blocking the
 * caller.
 */
#include "Main/AboutPanel.h"

#include <QMessageBox>
#include <QWidget>

namespace orbis {

QString AboutPanel::title(const platform::Bundle& bundle) {
    return QString::fromStdString(bundle.displayName().value_or(std::string()));
}

QString AboutPanel::text(const platform::Bundle& bundle) {
    const auto version = bundle.shortVersion();
    // Without a version the text is empty, even when the bundle has a build number.
    if (!version) return {};
    QString text = QStringLiteral("Version ") + QString::fromStdString(*version);
    if (const auto build = bundle.build())
        text += QStringLiteral(" (") + QString::fromStdString(*build) + ")";
    return text;
}

void AboutPanel::show(QWidget* parent, const platform::Bundle& bundle) {
    if (parent != nullptr) {
        parent->window()->raise();
        parent->window()->activateWindow();
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title(bundle), title(bundle), QMessageBox::Ok, parent);
    // Keeps markup characters in the bundle's name literal.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text(bundle));
    // show() returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
}

}  // namespace orbis
