/*
 * Runs the deletion of an account from the first question to the outcome message.
 * runAccountDeletion turns guests towards signing in, asks everyone else twice, then sends the
 * request and tears down local state behind a progress dialog. It reaches the interface and the
 * gateway only through the functions in AccountDeletionDeps, which live() binds to the real
 * services. The gate is shared between runs and lets one proceed at a time.
 */
#include "pages/account/account_deletion_flow.h"

#include <QtGui/QColor>

#include <chrono>
#include <exception>
#include <memory>

#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "pages/account/account_rules.h"
#include "providers/global_state.h"

namespace {

// The outcome stays long enough to read its longest text.
constexpr std::chrono::milliseconds OUTCOME_BAR_FOR{6000};
// The message bar's neutral dark, readable over either theme.
const QColor OUTCOME_BAR_COLOR(0x32, 0x32, 0x32);

// Turns the gate off however the run ends.
class GateHold {
public:
    // Lives in the coroutine's frame, so it holds across every co_await and lets go on return, on
    // an exception or when the frame is destroyed. The gate must outlive the run.
    explicit GateHold(AccountDeletionGate& gate) : _gate(gate) { _gate.running = true; }
    ~GateHold() { _gate.running = false; }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    AccountDeletionGate& _gate;
};

// Takes deps by value so that the coroutine owns its copy across suspensions; log is a plain
// pointer and must stay valid until the task ends.
QCoro::Task<AccountDeletionResult> deleteAndTearDown(AccountDeletionDeps deps, LogSink* log) {
    AccountDeletionResult result = co_await deps.requestDeletion();
    // Teardown runs only after a successful deletion, so a refused request leaves the local state
    // alone. An exception from the request itself is not caught here and goes to the awaiting
    // caller.
    if (result.status) {
        try {
            co_await deps.tearDown();
        } catch (...) {
            // The account is gone either way: the outcome still says so.
            log->warning(QStringLiteral("account deletion teardown failed type=") + gwFailureTypeName(std::current_exception()));
        }
    }
    co_return result;
}

// Awaits the work and passes on its result or exception, closing the dialog in both cases. Without
// a navigator busy stays null and the work runs with no dialog.
QCoro::Task<AccountDeletionResult> busyWhile(DialogService* dialogs, QString label, QCoro::Task<AccountDeletionResult> work) {
    std::shared_ptr<DialogHandle> busy;
    if (dialogs->hasNavigator()) {
        busy = dialogs->showProgress(ProgressDialogRequest{.text = std::move(label)});
    }
    try {
        AccountDeletionResult result = co_await std::move(work);
        if (busy) {
            busy->close();
        }
        co_return result;
    } catch (...) {
        if (busy) {
            busy->close();
        }
        throw;
    }
}

}  // namespace

AccountDeletionDeps AccountDeletionDeps::live(LiveServices services, std::function<QCoro::Task<void>()> tearDown) {
    // The callbacks capture these pointers because the services parameter ends when this function
    // returns. The objects behind them must outlive the returned deps.
    GlobalState* global = &services.global;
    GatewayClient* gateway = &services.gateway;
    DialogService* dialogs = &services.dialogs;
    return AccountDeletionDeps{
        .confirm = [global](QString title, QString text, QString confirmLabel, bool destructive) {
            return global->showMessage(std::move(text), MessageOptions{.title = std::move(title),
                                                                       .confirmText = std::move(confirmLabel),
                                                                       .destructive = destructive,
                                                                       .emphasizeConfirm = !destructive});
        },
        .isGuest = [gateway] { return gateway->isGuestSession(); },
        .notice = [global](QString title, QString text, std::optional<QString> confirmLabel) {
            // Read before confirmLabel is moved from below. A notice with its own button label can
            // be cancelled; one without cannot.
            const bool cancelable = confirmLabel.has_value();
            return global->showMessage(std::move(text),
                                       MessageOptions{.title = std::move(title), .confirmText = std::move(confirmLabel), .cancelable = cancelable});
        },
        .requestDeletion = [gateway] { return gateway->accountApi().deleteAccount(); },
        .tearDown = std::move(tearDown),
        .showBusy = [dialogs](QString label, QCoro::Task<AccountDeletionResult> work) {
            return busyWhile(dialogs, std::move(label), std::move(work));
        },
        .snack = [dialogs](QString text) {
            dialogs->showToast(ToastRequest{.text = std::move(text), .color = OUTCOME_BAR_COLOR, .duration = OUTCOME_BAR_FOR});
        },
    };
}

QCoro::Task<void> runAccountDeletion(AccountDeletionGate& gate, AccountDeletionDeps deps, const AppLocalizations& texts,
                                     LogSink& log, std::function<QCoro::Task<void>()> signIn, QString signInLabel) {
    // Tested before GateHold is built: otherwise a second call would clear the gate on leaving
    // while the first was still running.
    if (gate.running) {
        co_return;
    }
    const GateHold hold(gate);
    const QString title = texts.deleteAccount();
    if (deps.isGuest()) {
        const std::optional<bool> answer = co_await deps.notice(title, texts.deleteAccountGuestNotAllowed(), signInLabel);
        // Only an explicit yes leads to sign-in; a dismissed notice has no value and ends the run.
        // Deletion does not resume after signing in.
        if (answer == true) {
            co_await signIn();
        }
        co_return;
    }
    // The first question is shown as an ordinary step and the second as destructive. Anything but
    // true at either one stops before a request is sent.
    if (co_await deps.confirm(title, texts.deleteAccountNotice(), texts.deleteAccountContinue(), false) != true) {
        co_return;
    }
    if (co_await deps.confirm(title, texts.deleteAccountFinalConfirm(), texts.deleteAccountConfirmButton(), true) != true) {
        co_return;
    }
    // QCoro tasks start when called, so the request is already under way when showBusy receives
    // the task. That is why both confirmations must come first.
    const AccountDeletionResult result =
        co_await deps.showBusy(texts.deleteAccountInProgress(), deleteAndTearDown(deps, &log));
    deps.snack(account_rules::accountDeletionOutcomeText(texts, result));
}
