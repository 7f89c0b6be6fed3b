#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class CellHolder;
class ProviderContainer;

// The controller's loading flags for QML: `LoadingFlags.watch("proxies").value` follows the
// flag of that tag. The holder belongs to QML's garbage collector.
class LoadingFlags : public QObject {
    Q_OBJECT

public:
    explicit LoadingFlags(ProviderContainer& state, QObject* parent = nullptr);

    // A holder of loadingProvider(tag) (tag by name: "profiles", "proxies", "backup_restore");
    // null for an unknown tag.
    Q_INVOKABLE CellHolder* watch(const QString& tag);

private:
    ProviderContainer& _state;
};
