/*
 * Collects what the tool pages need from the context and opens them. Each AppContext opener fills
 * a Services struct with references, values and callbacks and passes it to the free function of
 * the same name; the leading :: is needed because the plain name would find the member itself.
 * Diagnostics opens with a plain call, while the other openers are coroutines that await the page
 * function. The references and captured pointers are borrowed, so the context has to outlive the
 * pages using them.
 */
#include "app/app_context.h"

// The openers of the connection-trouble pages: system diagnostics, emergency recovery and
// device management, over the client's one gateway client, dialog host and texts.

#include "app/trouble_pages.h"
#include "account/update_checker.h"
#include "common/async/detached.h"
#include "common/utils.h"
#include "controller/app_controller.h"
#include "controller/backup_controller_ext.h"
#include "controller/store_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/repair_flow.h"
#include "l10n/app_localizations.h"
#include "pages/about/about_view_model.h"
#include "pages/developer/developer_view_model.h"
#include "pages/device_management/device_management_view_model.h"
#include "pages/repair/connection_trouble.h"
#include "pages/rescue_import/rescue_import_view_model.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "widgets/qml_dialog_service.h"

// Binds the diagnostics page to the trouble object by reference, so that object must outlive the
// returned services. The adapters turn the page's plain QObject pointer into the ScreenContext
// that the trouble object expects.
SystemDiagnosticsViewModel::Services systemDiagnosticsServices(GatewayClient& gateway, ConnectionTrouble& trouble,
                                                               std::function<QCoro::Task<bool>()> probeInternet,
                                                               std::function<CoreStatus()> coreStatus, QString locale) {
    // The labels are taken once, here. A language change after this call does not alter texts
    // already handed over.
    const RepairTexts texts = trouble.texts();
    return SystemDiagnosticsViewModel::Services{
        .gateway = gateway,
        .probeInternet = std::move(probeInternet),
        .coreStatus = std::move(coreStatus),
        .repairConnection = [&trouble] { return trouble.repairConnection(); },
        .runReconnectWithProgress = [&trouble](QObject* screen) { return trouble.runReconnectWithProgress(ScreenContext(screen)); },
        .showRepairToast = [&trouble](QObject* screen, QString text, bool success) {
            trouble.showRepairToast(ScreenContext(screen), std::move(text), success);
        },
        .title = texts.diagnostics,
        .reconnectLabel = texts.reconnect,
        .restoredText = texts.restored,
        .stillFailingText = texts.stillFailing,
        .locale = std::move(locale),
    };
}

void AppContext::openSystemDiagnostics() {
    ::openSystemDiagnostics(
        *_dialogService,
        systemDiagnosticsServices(
            *_gateway, *_connectionTrouble,
            [this] { return probeInternet(*_clock, _deployment.internetProbeAddress, _deployment.internetProbePort); },
            [this] {
                // Looked up on each status read, not when the page opens, so a container that
                // appears later is used. The context's own cells come before the global container,
                // and with neither the page sees the core as disconnected.
                ProviderContainer* cells = _cells ? _cells : _global->container();
                return cells ? cells->read(coreStatusProvider) : CoreStatus::disconnected;
            },
            _localizations->locale()));
}

// The Services temporary belongs to the co_await expression, so it stays in this coroutine's frame
// until the awaited call has finished.
QCoro::Task<void> AppContext::openRescueImport() {
    co_await ::openRescueImport(*_dialogService, RescueImportViewModel::Services{
                                                     .gateway = *_gateway,
                                                     .clipboard = *_backends.clipboard,
                                                     .texts = *_localizations,
                                                 });
}

// This page receives the locale as read at opening, whereas the rescue import page receives the
// localizations object itself.
QCoro::Task<void> AppContext::openDeviceManagement() {
    co_await ::openDeviceManagement(DeviceManagementViewModel::Services{
        .gateway = *_gateway,
        .dialogs = *_dialogService,
        .log = *_print,
        .locale = _localizations->locale(),
    });
}

// The container is a reference parameter, which a coroutine does not copy, so the caller must keep
// it alive while the task runs.
QCoro::Task<void> AppContext::openDeveloper(ProviderContainer& cells) {
    AppController* controller = _controller.get();
    // Without a controller the page does not open at all. This one test also covers the clearData
    // and pruneCache callbacks, which use the captured pointer unchecked.
    if (controller == nullptr) {
        co_return;
    }
    co_await ::openDeveloper(DeveloperViewModel::Services{
        .cells = cells,
        .texts = *_localizations,
        .clock = *_clock,
        .log = *_print,
        .crashTestEnabled = _global->crashTestEnabled,
        .showNotifier = [global = _global.get()](const QString& text) { global->showNotifier(text); },
        .confirm = [global = _global.get()](QString text) { return global->showMessage(std::move(text)); },
        .randomText = [utils = _utils.get()] { return utils->generateRandomString(); },
        .crashCore = [core = _core.get()] { return core->crash(); },
        .clearData = [controller] { return controller->store().handleClear(); },
        .pruneCache = [controller] { return controller->backups().shakingStore(); },
        .dialogs = *_dialogService,
    });
}

QCoro::Task<void> AppContext::openAbout(ProviderContainer& cells) {
    // With no package information the page gets an empty version string rather than failing.
    const auto& package = _global->packageInfo();
    // The update check runs detached, so the page's callback returns without waiting for its
    // result.
    co_await ::openAbout(AboutViewModel::Services{
        .cells = cells,
        .clock = *_clock,
        .texts = *_localizations,
        .dialogs = *_dialogService,
        .version = package ? package->version : QString(),
        .showNotifier = [global = _global.get()](const QString& text) { global->showNotifier(text); },
        .checkUpdate = [this] { detached(_updateChecker->checkManually()); },
        .openDiagnostics = [this] { openSystemDiagnostics(); },
    });
}
