/*
 * Routes cell changes and application events to the callbacks in Services. Three cell listeners
 * lead to the network check, the debounced save and the debounced group refresh, while the
 * lifecycle source leads to rendering, brightness and the work done on resume. On a resume,
 * rendering restarts at once and the rest waits for a frame in a coroutine, which a shared flag
 * guards against the manager's destruction.
 */
#include "shell/app_state_manager.h"

#include <QtGui/QGuiApplication>

#include "common/async/detached.h"
#include "common/log_sink.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/network_detection.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/view_state_cells.h"
#include "shell/render.h"

namespace AppLifecycleRules {

AppLifecycleState fromToolkit(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only by a value outside the four enumerators; as inactive, it is logged but starts
    // no resume work.
    return AppLifecycleState::inactive;
}

QString text(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("AppLifecycleState.resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("AppLifecycleState.inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("AppLifecycleState.hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("AppLifecycleState.paused");
    }
    return QStringLiteral("AppLifecycleState.inactive");
}

}  // namespace AppLifecycleRules

QtAppLifecycleSource::QtAppLifecycleSource(QObject* parent) : AppLifecycleSource(parent) {
    // The cast gives null when there is no application object or only a non-GUI one; the source
    // then makes no connections and emits nothing by itself.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { emit stateChanged(AppLifecycleRules::fromToolkit(state)); });
        // Qt 6.4 tells of a light or dark desktop only through a new palette.
        connect(app, &QGuiApplication::paletteChanged, this, [this] { emit brightnessChanged(); });
    }
}

AppStateManager::AppStateManager(Services services) : _s(std::move(services)) {
    ProviderContainer& cells = _s.cells;
    _listeners.push_back(cells.listen(checkIpProvider, [this](const auto& /*previous*/, const auto& next) {
        // The test looks at the new value alone, so a change that leaves either a or c unset
        // starts nothing.
        if (next.a && next.c) {
            _s.cells.notifier(networkDetectionProvider).startCheck();
        }
    }));
    _listeners.push_back(cells.listen(configProvider, [this](const auto& /*previous*/, const auto& /*next*/) {
        _s.savePreferencesDebounce();
    }));
    _listeners.push_back(cells.listen(needUpdateGroupsProvider, [this](const auto& /*previous*/, const auto& /*next*/) {
        _s.updateGroupsDebounce();
    }));
    _connections.push_back(
        connect(&_s.lifecycle, &AppLifecycleSource::stateChanged, this, &AppStateManager::onLifecycle));
    _connections.push_back(
        connect(&_s.lifecycle, &AppLifecycleSource::brightnessChanged, this, [this] { _s.updateBrightness(); }));
}

AppStateManager::~AppStateManager() {
    *_alive = false;
    // The connections are cut here, while the members still exist. QObject's own destructor would
    // also drop them, but only after _s and the other members are gone.
    for (const QMetaObject::Connection& connection : _connections) {
        disconnect(connection);
    }
}

void AppStateManager::pointerMoved() { _s.render.resume(); }

void AppStateManager::onLifecycle(AppLifecycleState state) {
    // Each state is logged, including those that lead to no further work.
    _s.log.info(AppLifecycleRules::text(state));
    if (state != AppLifecycleState::resumed) {
        return;
    }
    // Rendering is resumed before the frame wait begins, since the wait below depends on a frame
    // coming.
    _s.render.resume();
    detached(afterResumedFrame());
}

QCoro::Task<void> AppStateManager::afterResumedFrame() {
    // The local copy keeps the flag readable after the manager is gone. Members, _s included, may
    // be used after the wait only once the flag has been found true.
    const std::shared_ptr<bool> alive = _alive;
    auto frame = _s.afterFrame();
    co_await std::move(frame);
    if (!*alive) {
        co_return;
    }
    _s.tryCheckIp();
    _s.membershipResumed();
}
