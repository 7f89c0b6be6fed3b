#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include "models/app_settings.h"
#include "providers/cell.h"

class ProviderContainer;

// The application page's eight switches, each one field of AppSettingProps: a property that
// notifies only when its own field changes, whoever changes it, and a write of a copy of the
// record in which only that field differs. Turning the node auto-switch off releases the nodes
// pinned in the automatic groups.
class ApplicationSettingViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool minimizeOnExit READ minimizeOnExit NOTIFY minimizeOnExitChanged)
    Q_PROPERTY(bool autoLaunch READ autoLaunch NOTIFY autoLaunchChanged)
    Q_PROPERTY(bool silentLaunch READ silentLaunch NOTIFY silentLaunchChanged)
    Q_PROPERTY(bool autoRun READ autoRun NOTIFY autoRunChanged)
    Q_PROPERTY(bool smartSwitchNode READ smartSwitchNode NOTIFY smartSwitchNodeChanged)
    Q_PROPERTY(bool openLogs READ openLogs NOTIFY openLogsChanged)
    Q_PROPERTY(bool closeConnections READ closeConnections NOTIFY closeConnectionsChanged)
    Q_PROPERTY(bool onlyStatisticsProxy READ onlyStatisticsProxy NOTIFY onlyStatisticsProxyChanged)

public:
    struct Services {
        ProviderContainer& cells;
        // Releases the node pinned in every automatic group and refreshes the groups.
        std::function<void()> clearAutoGroupPin;
    };

    explicit ApplicationSettingViewModel(Services services, QObject* parent = nullptr);
    ~ApplicationSettingViewModel() override;

    bool minimizeOnExit() const { return _shown.minimizeOnExit; }
    bool autoLaunch() const { return _shown.autoLaunch; }
    bool silentLaunch() const { return _shown.silentLaunch; }
    bool autoRun() const { return _shown.autoRun; }
    bool smartSwitchNode() const { return _shown.smartSwitchNode; }
    bool openLogs() const { return _shown.openLogs; }
    bool closeConnections() const { return _shown.closeConnections; }
    bool onlyStatisticsProxy() const { return _shown.onlyStatisticsProxy; }

    // Writes `value` to the switch of `field` (a property's name above); other names do nothing.
    Q_INVOKABLE void set(const QString& field, bool value);

signals:
    void minimizeOnExitChanged();
    void autoLaunchChanged();
    void silentLaunchChanged();
    void autoRunChanged();
    void smartSwitchNodeChanged();
    void openLogsChanged();
    void closeConnectionsChanged();
    void onlyStatisticsProxyChanged();

private:
    void follow(const AppSettingProps& next);

    Services _s;
    AppSettingProps _shown;
    std::vector<Subscription> _watches;
};
