#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/app_settings.h"
#include "models/clash_config.h"
#include "providers/cell.h"

class AppLocalizations;
class DialogService;
class ProviderContainer;

// The network rows: TUN and its stack in the user's patch of the core configuration, the
// system proxy and its bypass list, and the two VPN-service switches. Each property notifies
// only when its own field changes; each write replaces its record with a copy in which only
// that field differs (a TUN write keeps the rest of the TUN section). The three option sheets
// that group the rows open from here.
class NetworkSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY tunEnableChanged)
    // "gvisor", "system" or "mixed".
    Q_PROPERTY(QString tunStack READ tunStack NOTIFY tunStackChanged)
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY systemProxyChanged)
    Q_PROPERTY(bool vpnEnable READ vpnEnable NOTIFY vpnEnableChanged)
    Q_PROPERTY(bool vpnSystemProxy READ vpnSystemProxy NOTIFY vpnSystemProxyChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        DialogService& dialogs;
    };

    explicit NetworkSettingsModel(Services services, QObject* parent = nullptr);
    ~NetworkSettingsModel() override;

    bool tunEnable() const { return _tun.enable; }
    QString tunStack() const;
    bool systemProxy() const { return _network.systemProxy; }
    bool vpnEnable() const { return _vpn.enable; }
    bool vpnSystemProxy() const { return _vpn.systemProxy; }

    Q_INVOKABLE void setTunEnable(bool enable);
    Q_INVOKABLE void setSystemProxy(bool enable);
    Q_INVOKABLE void setVpnEnable(bool enable);
    Q_INVOKABLE void setVpnSystemProxy(bool enable);
    // The stack row tapped: its options dialog; a choice is written, a dismissal nothing.
    Q_INVOKABLE void chooseStack();
    // The bypass row tapped: the list page; the list it closes with is stored as it stands.
    Q_INVOKABLE void editBypassDomain();

    QCoro::Task<void> doChooseStack();
    QCoro::Task<void> doEditBypassDomain();

    // The sheets of TUN (TUN, stack), the system proxy (system proxy, bypass) and the VPN (VPN,
    // system proxy, stack), each until it closes.
    QCoro::Task<void> openTunSheet();
    QCoro::Task<void> openSystemProxySheet();
    QCoro::Task<void> openVpnSheet();

signals:
    void tunEnableChanged();
    void tunStackChanged();
    void systemProxyChanged();
    void vpnEnableChanged();
    void vpnSystemProxyChanged();

private:
    QCoro::Task<void> openSheet(QString content, QString name);
    void updateTun(const std::function<void(Tun&)>& change);

    Services _s;
    Tun _tun;
    NetworkProps _network;
    VpnProps _vpn;
    std::vector<Subscription> _watches;
};
