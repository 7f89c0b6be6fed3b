/*
 * Builds the sign-in view model by filling its services with references and closures drawn from
 * one AppContext. Texts, stores, dialogs and connection repair are looked up once here, while
 * analytics, the panel and the gateway are asked of the context each time their closure runs.
 * Those closures hold the context by reference, so it has to outlive the view model.
 */
#include "app/login_screen.h"

#include "account/panel_api.h"
#include "app/app_context.h"
#include "app/auth_pages.h"
#include "common/async/detached.h"
#include "l10n/app_localizations.h"
#include "pages/login/login_view_model.h"
#include "pages/repair/connection_trouble.h"
#include "telemetry/analytics.h"
#include "widgets/qml_dialog_service.h"

namespace {

// A free coroutine keeps its arguments in its own frame, so the texts live until the reply arrives
// even though the lambda that called it has long returned. Only the panel's pointer is copied, so
// the panel itself must last as long as the sign-in.
QCoro::Task<GwAuthResult> signInOf(SSPanelApi* panel, QString email, QString password, bool forceReplace,
                                   std::optional<QString> target) {
    co_return co_await panel->login(std::move(email), std::move(password), forceReplace, std::move(target));
}

QCoro::Task<GwAuthResult> guestOf(GatewayClient* gateway) { co_return co_await gateway->guest(); }

}  // namespace

std::unique_ptr<LoginViewModel> makeLoginViewModel(AppContext& context, ProviderContainer& cells,
                                                   std::function<void()> onLoginSuccess) {
    const AuthPages pages = AuthPages::of(context);
    DialogService& dialogs = context.dialogService();
    AppLocalizations& texts = context.localizations();
    ConnectionTrouble& trouble = context.connectionTrouble();
    return std::make_unique<LoginViewModel>(LoginViewModel::Services{
        .texts = texts,
        .cells = cells,
        .dialogs = dialogs,
        .preferences = context.preferences(),
        .secureStore = context.secureStore(),
        .log = context.print(),
        .track = [&context](QString name) { context.analytics().track(name); },
        .login = [&context](QString email, QString password, bool forceReplace, std::optional<QString> target) {
            return signInOf(&context.panelApi(), std::move(email), std::move(password), forceReplace, std::move(target));
        },
        .guest = [&context] { return guestOf(&context.gateway()); },
        .reconnect = [&trouble](QPointer<QObject> screen) { return trouble.runReconnectWithProgress(std::move(screen)); },
        .showTrouble =
            [&trouble](QPointer<QObject> screen, std::function<QCoro::Task<void>()> retry, std::function<void()> diagnostics) {
                // Asked for at each call, so the dialog shows the title and body that hold when
                // the trouble appears and not those of the time the view model was made.
                const RepairTexts repair = trouble.texts();
                return trouble.showConnectionTrouble(std::move(screen), repair.serverUnreachableBody, std::move(retry),
                                                     std::move(diagnostics), repair.serverUnreachableTitle);
            },
        .resolveGuestVip = pages.resolveGuestVip,
        .openPasswordReset = pages.openPasswordReset,
        .openAccountRecovery = pages.openAccountRecovery,
        .openRegister = pages.openRegister,
        .openSystemDiagnostics = [&context] { context.openSystemDiagnostics(); },
        .openRescue = [&context] { detached(context.openRescueImport()); },
        .recoveryEntryText = pages.recoveryEntryText,
        .onLoginSuccess = std::move(onLoginSuccess),
    });
}
