/*
 * Builds the set of callbacks through which an account prompt acts on the running client. Each
 * callback captures plain pointers to the services and forwards to one of them or to a coroutine
 * here. Signing out and claiming a check-in take several awaited steps, whose order matters.
 */
#include "app/account_prompt_live.h"

#include "account/panel_api.h"
#include "controller/app_controller.h"
#include "gateway/gateway_client.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "telemetry/client_report_outbox.h"

namespace {

// The claim's steps go to this flow, as the dashboard card's do.
constexpr auto RETENTION_FLOW = "retention";

QCoro::Task<void> relogin(AppController* controller, SSPanelApi* panel, ProviderContainer* cells) {
    if (controller->isStart()) {
        co_await controller->safeStart().updateStatus(false, true);
    }
    // The cells are emptied only after this has finished, so whatever reacts to them runs with the
    // token clearing done.
    co_await panel->clearToken();
    cells->notifier(authTokenProvider).setValue(std::nullopt);
    cells->notifier(userInfoProvider).setValue(std::nullopt);
}

QCoro::Task<DailyCheckinClaimResult> claim(GatewayClient* gateway, ClientReportOutbox* outbox, ProviderContainer* cells) {
    // One id for the click and the claim's recorder, so that their events can be joined as one
    // flow.
    const QString flowId = outbox->newFlowId();
    Json detail = Json::object();
    detail["policy"] = "gateway";
    detail["source"] = "acct_prompt";
    co_await outbox->record(std::move(detail), QString::fromLatin1(RETENTION_FLOW), flowId, ReportOutcome::ok,
                            QStringLiteral("checkin_click"));
    const DailyCheckinClaimResult result = co_await claimDailyCheckin(
        *gateway, cells->notifier(dailyCheckinChanged), dailyCheckinRecorder(*outbox, flowId), QStringLiteral("acct_prompt"));
    // Awaited before returning, so the caller gets the result only once the flush has ended.
    co_await outbox->flushEvents();
    co_return result;
}

// Nothing here waits; the co_return makes it a coroutine, giving the handler a task to return.
QCoro::Task<void> dropSubscriptionCache(GatewayClient* gateway) {
    gateway->invalidateSubscriptionCache();
    co_return;
}

}  // namespace

AccountPromptHandlers liveAccountPromptHandlers(AccountPromptServices services) {
    // The handlers keep these pointers, so the services must outlive them.
    AppController* controller = &services.controller;
    SSPanelApi* panel = &services.panel;
    ProviderContainer* cells = &services.cells;
    GatewayClient* gateway = &services.gateway;
    ClientReportOutbox* outbox = &services.outbox;
    GlobalState* global = &services.global;
    return AccountPromptHandlers{
        .openStore = [controller] { controller->common().toPage(PageLabel::store); },
        .relogin = [controller, panel, cells] { return relogin(controller, panel, cells); },
        .contactSupport = std::move(services.openChat),
        .checkinOffer = [gateway] { return dailyCheckinOffer(*gateway); },
        .claimCheckin = [gateway, outbox, cells] { return claim(gateway, outbox, cells); },
        .afterCheckinGranted = [gateway] { return dropSubscriptionCache(gateway); },
        .notify =
            [global](std::optional<QString> text) {
                // No text shows nothing, but a present empty string is still passed on.
                if (text) {
                    global->showNotifier(*text);
                }
            },
    };
}
