/*
 * Mirrors three configuration cells as QML properties and writes the user's changes back to them.
 * A setter changes the cell and not the cached copy; the cell's listener then refreshes the copy
 * and emits the signal, so changes made elsewhere take the same path. Dialog actions run as
 * detached coroutines that check the model still exists after each wait. The option sheets share
 * one loop, which lets the bypass list page take a sheet's place for a while.
 */
#include "pages/network/network_settings_model.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/QQmlEngine>

#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// The sheets' contents, by the path their module is compiled in under.
const QString SHEETS = QStringLiteral("qrc:/Vemra/Pages/Network/");
// What the bypass row closes its sheet with.
const QString BYPASS_DOMAIN = QStringLiteral("bypassDomain");

}  // namespace

NetworkSettingsModel::NetworkSettingsModel(Services services, QObject* parent)
    : QObject(parent),
      _s(services),
      _tun(_s.cells.read(patchClashConfigProvider).tun),
      _network(_s.cells.read(networkSettingProvider)),
      _vpn(_s.cells.read(vpnSettingProvider)) {
    _watches.push_back(_s.cells.listen(patchClashConfigProvider, [this](const ClashConfig&, const ClashConfig& next) {
        // The cached section is swapped before the signals, so a handler that reads the property
        // gets the new value. Comparing with the old one keeps a change to some other part of the
        // configuration silent.
        const Tun previous = std::exchange(_tun, next.tun);
        if (previous.enable != _tun.enable) {
            emit tunEnableChanged();
        }
        if (previous.stack != _tun.stack) {
            emit tunStackChanged();
        }
    }));
    // The whole record is cached, so a new bypass list is taken over here without a signal and is
    // what the list page starts from next time.
    _watches.push_back(_s.cells.listen(networkSettingProvider, [this](const NetworkProps&, const NetworkProps& next) {
        const bool was = std::exchange(_network, next).systemProxy;
        if (was != _network.systemProxy) {
            emit systemProxyChanged();
        }
    }));
    _watches.push_back(_s.cells.listen(vpnSettingProvider, [this](const VpnProps&, const VpnProps& next) {
        const VpnProps previous = std::exchange(_vpn, next);
        if (previous.enable != _vpn.enable) {
            emit vpnEnableChanged();
        }
        if (previous.systemProxy != _vpn.systemProxy) {
            emit vpnSystemProxyChanged();
        }
    }));
}

NetworkSettingsModel::~NetworkSettingsModel() = default;

QString NetworkSettingsModel::tunStack() const { return enumNameText(_tun.stack); }

// The function edits a copy of the current configuration, which leaves the other fields as they
// were. It is captured by reference, so update has to call it before returning.
void NetworkSettingsModel::updateTun(const std::function<void(Tun&)>& change) {
    _s.cells.notifier(patchClashConfigProvider).update([&change](ClashConfig config) {
        change(config.tun);
        return config;
    });
}

void NetworkSettingsModel::setTunEnable(bool enable) {
    updateTun([enable](Tun& tun) { tun.enable = enable; });
}

void NetworkSettingsModel::setSystemProxy(bool enable) {
    _s.cells.notifier(networkSettingProvider).update([enable](NetworkProps props) {
        props.systemProxy = enable;
        return props;
    });
}

void NetworkSettingsModel::setVpnEnable(bool enable) {
    _s.cells.notifier(vpnSettingProvider).update([enable](VpnProps props) {
        props.enable = enable;
        return props;
    });
}

void NetworkSettingsModel::setVpnSystemProxy(bool enable) {
    _s.cells.notifier(vpnSettingProvider).update([enable](VpnProps props) {
        props.systemProxy = enable;
        return props;
    });
}

void NetworkSettingsModel::chooseStack() { detached(doChooseStack()); }

void NetworkSettingsModel::editBypassDomain() { detached(doEditBypassDomain()); }

QCoro::Task<void> NetworkSettingsModel::doChooseStack() {
    OptionsRequest request{.title = _s.texts.stackMode(), .current = tunStack()};
    // The enum's names serve both as the option values and as the shown texts, so the answer can
    // be turned back into a stack by name.
    for (const TunStack stack : enumValues<TunStack>()) {
        request.options.append(enumNameText(stack));
        request.texts.append(enumNameText(stack));
    }
    QPointer<NetworkSettingsModel> self(this);
    const OptionsResult result = co_await _s.dialogs.showOptions(std::move(request));
    // The model can be destroyed while the dialog is open, so self is tested before any member is
    // used.
    if (!self || !result.chosen || !result.value) {
        co_return;
    }
    // A name that matches no stack writes nothing.
    if (const auto stack = enumFromName<TunStack>(result.value->toString().toStdString())) {
        updateTun([&stack](Tun& tun) { tun.stack = *stack; });
    }
}

QCoro::Task<void> NetworkSettingsModel::doEditBypassDomain() {
    QStringList items;
    for (const QString& pattern : _network.bypassDomain) {
        items.append(pattern);
    }
    QPointer<NetworkSettingsModel> self(this);
    const std::optional<QStringList> edited =
        co_await _s.dialogs.editList(ListInputRequest{.title = _s.texts.bypassDomain(), .items = items, .name = BYPASS_DOMAIN});
    // No value means the page was dismissed and the stored list stays. An empty list is an answer
    // like any other and clears the stored patterns.
    if (!self || !edited) {
        co_return;
    }
    std::vector<QString> patterns(edited->cbegin(), edited->cend());
    _s.cells.notifier(networkSettingProvider).update([&patterns](NetworkProps props) {
        props.bypassDomain = std::move(patterns);
        return props;
    });
}

QCoro::Task<void> NetworkSettingsModel::openTunSheet() { return openSheet(QStringLiteral("TunSheet.qml"), QStringLiteral("tunSheet")); }

QCoro::Task<void> NetworkSettingsModel::openSystemProxySheet() {
    return openSheet(QStringLiteral("SystemProxySheet.qml"), QStringLiteral("systemProxySheet"));
}

QCoro::Task<void> NetworkSettingsModel::openVpnSheet() { return openSheet(QStringLiteral("VpnSheet.qml"), QStringLiteral("vpnSheet")); }

// Shows a sheet again and again for as long as it closes with the bypass answer. For example,
// tapping bypass in the system proxy sheet closes it with "bypassDomain", the list page opens, and
// the sheet returns once that page is done; another answer, or none, ends the loop.
QCoro::Task<void> NetworkSettingsModel::openSheet(QString content, QString name) {
    // The sheet gets this object as a property, and explicit C++ ownership keeps the QML engine
    // from deleting it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    QPointer<NetworkSettingsModel> self(this);
    for (;;) {
        const std::optional<QVariant> answer = co_await _s.dialogs.showSheet(
            SheetRequest{QUrl(SHEETS + content), {{QStringLiteral("model"), QVariant::fromValue(this)}}, name});
        // The bypass row closed the sheet for its list page, which would stand below it.
        if (!self || !answer || answer->toString() != BYPASS_DOMAIN) {
            co_return;
        }
        co_await doEditBypassDomain();
        // The list page was a second wait in which the model may have gone, and the next round
        // would use its members.
        if (!self) {
            co_return;
        }
    }
}
