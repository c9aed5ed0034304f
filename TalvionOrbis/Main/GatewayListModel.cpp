/*
 * Serves the gateway rows to a view as a flat list, answering each role from the stored
 * GatewayRow. setRows() swaps the whole list inside a model reset, so indexes a view held before
 * it are no longer valid. Whether a row is a gateway is decided in isSelectable(), which flags(),
 * the header role and the font choice share.
 */
#include "Main/GatewayListModel.h"

#include <QImage>

#include "Common/Views/FontFace.h"
#include "Shared/Localization.h"

namespace orbis {

void GatewayListModel::setRows(std::vector<GatewayRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

bool GatewayListModel::isSelectable(int row) const {
    if (row < 0 || row >= rowCount()) return false;
    // Goes by the item's class, not its type(); a null item fails the cast and counts as not
    // selectable.
    return dynamic_cast<const GatewayItem*>(rows_[static_cast<std::size_t>(row)].item.get()) != nullptr;
}

int GatewayListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant GatewayListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const GatewayRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (!row.item) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString::fromStdString(row.item->name());
        case Qt::AccessibleDescriptionRole:
            // What the status mark says, for those who cannot see it.
            if (row.statusImageName == QStringLiteral("ConnectedStatusImage"))
                return QString::fromStdString(localized("protected"));
            if (row.statusImageName == QStringLiteral("ConnectingStatusImage"))
                return QString::fromStdString(localized("connecting"));
            return QString();
        case Qt::DecorationRole:
            // A missing image becomes a null QImage, which the delegate tests for before drawing.
            return row.item->image().value_or(QImage());
        case Qt::FontRole:
            // A section header's title in medium, a gateway's in regular; none when the face is
            // not installed (the view's font applies).
            if (const auto face =
                    font(isSelectable(index.row()) ? FontFace::textRegular : FontFace::textMedium, 13))
                return *face;
            return {};
        case headerRole:
            return !isSelectable(index.row());
        case enabledRole:
            return row.enabled;
        case statusImageNameRole:
            return row.statusImageName;
        default:
            return {};
    }
}

Qt::ItemFlags GatewayListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The row's enabled field is not consulted: a disabled gateway can still become current, and
    // its dimming comes from enabledRole.
    return isSelectable(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

}  // namespace orbis
