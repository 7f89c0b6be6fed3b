#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include "models/profile.h"

// The reorder sheet's own copy of the profile list, made when it opens: drags move rows in the
// copy only, and the check mark hands the copy on. Anything else that closes the sheet stores
// nothing.
class ReorderSheetModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profiles page")

public:
    enum Role {
        // The profile id as decimal text.
        ProfileIdRole = Qt::UserRole + 1,
        // ProfileExtension::realLabel.
        LabelRole,
    };
    Q_ENUM(Role)

    using Save = std::function<void(std::vector<Profile>)>;

    ReorderSheetModel(std::vector<Profile> profiles, Save save, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A drop of the row at `from` reported at `to`, which counts the row itself.
    Q_INVOKABLE void move(int from, int to);
    // A row dragged from `from` to land at `landing`, told as the list reports it.
    Q_INVOKABLE void dropAt(int from, int landing);
    // The check mark: the sheet closes, then the copy is stored in its order.
    Q_INVOKABLE void save();

    const std::vector<Profile>& profiles() const { return _profiles; }

signals:
    void closeRequested();

private:
    std::vector<Profile> _profiles;
    Save _save;
};
