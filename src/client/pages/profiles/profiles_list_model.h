#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "models/profile.h"

// The cards of the profiles page, one row per profile in list order. A new list is applied as
// removals, moves, inserts and changed rows, never as a reset, so the grid keeps its cards.
class ProfilesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profiles page")

public:
    enum Role {
        // The profile id as decimal text (64-bit ids do not fit a QML number).
        ProfileIdRole = Qt::UserRole + 1,
        // ProfileExtension::realLabel.
        LabelRole,
        // Whether the profile has a URL (a subscription strip and Sync).
        IsUrlRole,
        // The card of the current profile.
        SelectedRole,
        // An update of the profile runs: a progress ring stands in for the menu button.
        UpdatingRole,
        // The age of the last update, empty when never updated.
        LastUpdateRole,
        // {upload, download, total, expire} of a URL profile's subscription; null without one.
        SubscriptionRole,
        // The menu's entry keys (profiles_rules::menuEntries).
        MenuRole,
    };
    Q_ENUM(Role)

    struct Row {
        Profile profile;
        bool selected = false;
        bool updating = false;
        QString lastUpdate;
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return _rows; }

private:
    std::vector<Row> _rows;
};
