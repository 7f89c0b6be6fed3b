#include "app/client_runtime.h"

#include <QtCore/QOperatingSystemVersion>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <exception>

#include "app/app_context.h"
#include "common/async/detached.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/cells_controller_view.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_log.h"
#include "providers/global_state.h"
#include "shell/window.h"
#include "storage/preferences.h"
#include "system/http_overrides.h"

namespace {

// The major version of the operating system; 0 where the platform gives none.
int osMajorVersion() { return std::max(0, QOperatingSystemVersion::current().majorVersion()); }

}  // namespace

void ClientRuntime::enter(QQmlApplicationEngine& engine) {
    const QList<QObject*> roots = engine.rootObjects();
    _context.attachWindow(roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first()));
    detached(run());
}

QCoro::Task<void> ClientRuntime::run() {
    CommonPrint& print = _context.print();
    // A second start hands its link over and ends here, before it opens the running client's log.
    if (!_context.window().claimInstance()) {
        co_return;
    }
    setGwLogSink(commonPrintGwLogSink(print));
    print.initFile();
    if (const auto failure = _context.preferences().open()) {
        // The attach offers to clear preferences that cannot be read.
        print.log(QStringLiteral("preferences cannot be opened: ") + failure->text(), LogLevel::warning);
    }

    // The stored session is read before the state cells are made: the session token starts from it.
    try {
        co_await initGatewayIfEnabled(_context.gateway());
    } catch (const std::exception& e) {
        print.log(QStringLiteral("gateway init failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }

    ProviderContainer* cells = nullptr;
    try {
        cells = co_await _context.global().init(osMajorVersion(), _context.initServices());
    } catch (const std::exception& e) {
        print.log(QStringLiteral("global state init failed: ") + QString::fromUtf8(e.what()), LogLevel::error);
    }
    if (!cells) {
        co_await _context.window().show();
        co_return;
    }
    _context.httpOverrides().install();
    _context.enterControllers(*cells);
    co_await attach();
}

QCoro::Task<void> ClientRuntime::attach() {
    AppController& controller = *_context.controller();
    try {
        co_await controller.init().attach();
    } catch (const std::exception& e) {
        _context.print().log(QStringLiteral("attach failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    _context.view()->setAttached(controller.isAttach());
    if (!controller.isAttach()) {
        co_await _context.window().show();
    }
}
