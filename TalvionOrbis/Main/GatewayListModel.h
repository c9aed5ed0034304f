#pragma once

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "Main/GatewayItem.h"

namespace orbis {

// One row of the gateway list as shown: the item, whether the account lets it be used (a disabled
// row is dimmed and its activation does nothing) and the status mark of the gateway the VPN is on.
struct GatewayRow {
    std::shared_ptr<const GatewayItemProtocol> item;
    bool enabled = true;
    QString statusImageName;  // "ConnectedStatusImage", "ConnectingStatusImage" or "" for none
};

// The rows of the popover's gateway list. Gateway rows can be made current and activated; section
// headers cannot. The display and accessible text of a row is its name; its accessible description
// says what its status mark shows.
class GatewayListModel final : public QAbstractListModel {
  public:
    enum Role {
        headerRole = Qt::UserRole + 1,  // bool: a section header
        enabledRole,                    // bool: drawn and acted on as enabled
        statusImageNameRole,            // QString: the status mark's image name, "" for none
    };

    using QAbstractListModel::QAbstractListModel;

    // New rows; the rows and their status are replaced as a whole.
    void setRows(std::vector<GatewayRow> rows);
    const std::vector<GatewayRow>& rows() const { return rows_; }
    bool isSelectable(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<GatewayRow> rows_;
};

}  // namespace orbis
