#pragma once

#include <QtQml/qqmlregistration.h>

#include "common/log_entry.h"
#include "common/synced_list_model.h"

// The log page's rows: one per shown entry, oldest first, each with its finished texts and its
// level's colour. Follows a new list by dropping the oldest rows and appending the newest
// (SyncedListModel), so scrolling and following survive.
class LogListModel : public SyncedListModel<Log> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")

public:
    enum Role {
        // The entry's text, shown as it is.
        PayloadRole = Qt::UserRole + 1,
        // "debug", "info", "warning", "error" or "silent": the level chip's text.
        LevelNameRole,
        // The level's colour; undefined for the normal text colour (info).
        LevelColorRole,
        // "2026-12-13 09:05:00".
        DateTimeRole,
    };
    Q_ENUM(Role)

    explicit LogListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};
