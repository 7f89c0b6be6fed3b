/*
 * Signs the client out after a revocation report. _onDeviceRevoked() raises _handling before it
 * starts the detached sign-out, so a repeated report returns early; the flag drops at the end of
 * the sign-out.
 */
#include "app/device_revocation.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>

#include "account/panel_api.h"
#include "app/boot_rules.h"
#include "app/heartbeat_loop.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "l10n/app_localizations.h"

DeviceRevocation::DeviceRevocation(Services services) : _s(std::move(services)) {}

void DeviceRevocation::_onDeviceRevoked() {
    if (_handling) {
        return;
    }
    _handling = true;
    detached(_forceLogoutDeviceRevoked());
}

QCoro::Task<void> DeviceRevocation::_forceLogoutDeviceRevoked() {
    QPointer<DeviceRevocation> self(this);
    _s.log.warning(QStringLiteral("device kicked (4002): clear session and go to login"));
    // Stopped before the wait below, not after the token is gone.
    _s.loop.stop();
    try {
        auto clearing = _s.panel.clearToken();
        co_await std::move(clearing);
    } catch (...) {
        // The sign-in screen follows either way.
    }
    if (!self) {
        co_return;
    }
    if (_s.mounted()) {
        _s.signedOut();
        if (_s.dialogs.hasNavigator()) {
            const QString locale = _s.texts.locale();
            // An empty text locale falls back to the system's locale name, such as "en_US".
            _s.dialogs.showToast(ToastRequest{.text = boot_rules::deviceRevokedNotice(locale.isEmpty() ? QLocale().name() : locale)});
        }
    }
    _handling = false;
}
