#include "app/session_listeners.h"

#include "app/heartbeat.h"
#include "app/heartbeat_loop.h"
#include "app/recovery_reports.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "controller/app_controller.h"
#include "controller/safe_start_controller_ext.h"
#include "l10n/locale_scope.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "telemetry/analytics.h"

void SessionListeners::install() {
    ProviderContainer& cells = _s.cells;
    // The cells the boot writes stay while it runs.
    _listeners.push_back(cells.watch(userInfoProvider, [] {}));
    _listeners.push_back(cells.watch(bootstrapFetchingProvider, [] {}));
    _listeners.push_back(cells.watch(bootstrapFailedProvider, [] {}));
    // A connection coming up ends a pending automatic-connect intent; the session guard and the
    // heartbeat hear of every change.
    _listeners.push_back(cells.listen(isStartProvider, [this](const bool& previous, const bool& next) {
        if (next && !previous) {
            _s.reports.connectionStarted();
        }
        detached(_s.reports._syncWindowsRecovery());
        if (next) {
            _s.controller.safeStart().cancelAutoConnectIntent(QStringLiteral("connected"));
        }
        _s.loop.onConnectionChanged(next);
    }));
    // Proxied traffic growing marks the day as used, until the mark is set.
    _listeners.push_back(cells.listen(totalTrafficProvider, [this](const Traffic& previous, const Traffic& next) {
        const bool grew = next.up + next.down > previous.up + previous.down;
        if (grew && !_s.analytics.trafficMarkedOn(Analytics::businessDayFor(_s.clock.now()))) {
            detached(_s.heartbeat._markNodeUsedIfProxyTraffic(std::nullopt));
        }
    }));
    // Turning automatic connect off blocks automatic starts of this epoch.
    _listeners.push_back(cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.autoRun && !next.autoRun) {
            _s.controller.safeStart().invalidateStartEpoch(QStringLiteral("autoRun turned off by user"));
        }
    }));
    // The frame's language: the setting's locale, else the system's, and again on every change.
    LocaleScope& scope = _s.localeScope;
    scope.settleFromSetting(cells.read(appSettingProvider).locale);
    _listeners.push_back(cells.listen(appSettingProvider, [&scope](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.locale != next.locale) {
            scope.settleFromSetting(next.locale);
        }
    }));
}
