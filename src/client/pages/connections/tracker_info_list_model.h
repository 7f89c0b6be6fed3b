#pragma once

#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "common/synced_list_model.h"
#include "models/tracker_info.h"

class AppLocalizations;
class Clock;

// The rows of the connections and the requests page: one per shown connection, in the order
// the core reported them, each with its finished texts. Follows a new list with appends,
// removals and in-place changes (SyncedListModel), so scrolling and following survive.
class TrackerInfoListModel : public SyncedListModel<TrackerInfo> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")

public:
    enum Role {
        // The connection's id, the row's key.
        RecordIdRole = Qt::UserRole + 1,
        // "tcp://example.com/1.2.3.4:443".
        DescriptionRole,
        // "1 minute ago · app.exe(1000) · 1.5KB ↑ 2MB ↓", the age as of the row's drawing.
        SourceTextRole,
        // The proxy chain's names, in the core's order.
        ChainsRole,
    };
    Q_ENUM(Role)

    TrackerInfoListModel(Clock& clock, const AppLocalizations& texts, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The detail sheet of row `row`: {rows: [{label, value}], chains: [names]}; empty for a row
    // that is not there.
    Q_INVOKABLE QVariantMap detail(int row) const;

private:
    Clock& _clock;
    const AppLocalizations& _texts;
};
