// The composition root's part for the server-driven popups.
#include "app/app_context.h"

#include "account/account_prompt_handlers.h"
#include "account/ops_popup.h"
#include "account/panel_api.h"
#include "account/update_checker.h"
#include "connect/connect_flow.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "gateway/gateway_client.h"
#include "gateway/payment_region.h"
#include "common/async/detached.h"
#include "l10n/app_localizations.h"
#include "pages/ops_popup/image_cache.h"
#include "pages/ops_popup/ops_popup_host_model.h"
#include "platform/url_launcher.h"
#include "system/http_overrides.h"

namespace {
// The pointer is a parameter, so it is copied into the coroutine's frame. A capturing lambda
// written as a coroutine would read its captures from the closure object instead, which may be
// gone after a suspension. A null controller ends the task with no page change.
QCoro::Task<void> switchToStore(AppController* controller) {
    if (controller) {
        controller->common().toPage(PageLabel::store);
    }
    co_return;
}

// The checker must not be null and must outlive the task, because nothing here tests it. An
// exception from the check passes to whoever awaits this task.
QCoro::Task<void> checkForUpdates(UpdateChecker* checker) {
    auto checking = checker->checkManually();
    co_await std::move(checking);
}
}  // namespace

// Builds the ledger and the gate on first use and returns the same gate from then on. The gate is
// constructed from the ledger, so the ledger has to be made first; testing the gate alone is
// enough because both are set together.
OpsPopupFrequencyGate& AppContext::opsPopupGate() {
    if (!_opsPopupGate) {
        _opsPopupLedger = std::make_unique<PrefsOpsPopupLedgerStore>(*_preferences);
        _opsPopupGate = std::make_unique<OpsPopupFrequencyGate>(*_opsPopupLedger, *_clock);
    }
    return *_opsPopupGate;
}

// The extra certificates and the proxy source are read on the first call only. Replacing either in
// the context later does not reach a cache that already exists.
ImageCache& AppContext::opsPopupImages() {
    if (!_opsPopupImages) {
        const auto& extraCa = _deployment.extraCaCertificates;
        _opsPopupImages = std::make_unique<ImageCache>(
            *_clock, [overrides = _httpOverrides.get()](const QUrl& url) { return overrides->handleFindProxy(url); },
            QList<QSslCertificate>(extraCa.begin(), extraCa.end()));
    }
    return *_opsPopupImages;
}

// The caller owns the returned model, but its references and captured pointers belong to this
// context, so the context must outlive the model. The members dereferenced here must already be
// set when this is called.
std::unique_ptr<OpsPopupHostModel> AppContext::makeOpsPopupHost() {
    // Kept in the context rather than in the model, so successive hosts share one closable-day
    // object.
    if (!_opsPopupClosableDay) {
        _opsPopupClosableDay = std::make_unique<OpsPopupClosableDay>();
    }
    AppController* controller = _controller.get();
    UpdateChecker* checker = _updateChecker.get();
    UrlLauncher* launcher = _backends.urlLauncher.get();
    PaymentRegion* region = &_gateway->paymentRegion();
    return std::make_unique<OpsPopupHostModel>(OpsPopupHostModel::Services{
        .clock = *_clock,
        .log = *_print,
        .feed = *_adsFeed,
        .due = [gate = &opsPopupGate()](const OpsPopup& popup) { return gate->due(popup); },
        .record = [gate = &opsPopupGate()](const OpsPopup& popup) { gate->record(popup); },
        .images = opsPopupImages(),
        .lifecycle = *_lifecycle,
        .closableDay = *_opsPopupClosableDay,
        .signedIn = [panel = _panelApi.get()] { return panel->isLoggedIn(); },
        .updateCheckRunning = [checker] { return checker->startupCheckRunning(); },
        .connecting = [flow = _connectFlow.get()] { return flow->phase() == ConnectFlowPhase::checking; },
        .purchaseAvailable = [region] { return accountPurchaseAvailable(*region); },
        .openFailedText = [texts = _localizations.get()] { return texts->opsPopupOpenFailed(); },
        .actions =
            OpsPopupActions{
                .openExternal = [launcher](QString url) { return launcher->openUrl(url); },
                .openStore = [controller] { return switchToStore(controller); },
                .openPlan =
                    [this, controller](qint64 planId, std::function<bool()> screenShown) {
                        // The plan's own openStore callback starts the page change detached, while
                        // the action above returns the task for its caller to await.
                        return openOpsPopupPlan(
                            OpsPopupPlanServices{
                                .clock = *_clock,
                                .log = *_print,
                                .getPlans = [panel = _panelApi.get()] { return panel->getPlans(); },
                                .showPlanPurchase = [this](Json plan) { return showPlanPurchase(std::move(plan)); },
                                .openStore = [controller] { detached(switchToStore(controller)); },
                                .stillShown = std::move(screenShown),
                            },
                            planId);
                    },
                .checkForUpdates = [checker] { return checkForUpdates(checker); },
                .notify = [global = _global.get()](QString text) { global->showNotifier(text); },
            },
    });
}
