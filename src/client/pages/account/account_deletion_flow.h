#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/operation_results.h"

class AppLocalizations;
class DialogService;
class GatewayClient;
class GlobalState;
class LogSink;

// Keeps two runs of the deletion flow apart: on while one runs. The AppContext's root runtime
// makes the one instance; the account pages share it.
struct AccountDeletionGate {
    bool running = false;
};

// Everything the deletion flow touches outside itself, in the order it uses them. The live
// form goes to the global state's dialogs and the gateway client; tests give their own.
struct AccountDeletionDeps {
    // A question with cancel and confirm: true, false or none (dismissed).
    std::function<QCoro::Task<std::optional<bool>>(QString title, QString text, QString confirmLabel, bool destructive)> confirm;
    std::function<bool()> isGuest;
    // A notice; a cancel button only with a confirm label.
    std::function<QCoro::Task<std::optional<bool>>(QString title, QString text, std::optional<QString> confirmLabel)> notice;
    std::function<QCoro::Task<AccountDeletionResult>()> requestDeletion;
    // Clears the session; it holds the state cells, not the page.
    std::function<QCoro::Task<void>()> tearDown;
    // Shows a dialog that cannot be dismissed while `work` runs; answers the work's result.
    std::function<QCoro::Task<AccountDeletionResult>(QString label, QCoro::Task<AccountDeletionResult> work)> showBusy;
    // A 6 s message bar over whatever shows.
    std::function<void(QString text)> snack;

    struct LiveServices {
        GlobalState& global;
        GatewayClient& gateway;
        DialogService& dialogs;
    };
    static AccountDeletionDeps live(LiveServices services, std::function<QCoro::Task<void>()> tearDown);
};

// The deletion flow: a guest is refused (offered the sign-in instead), anyone else is asked
// twice, the back end deletes behind a busy dialog, the session is torn down on success and the
// outcome shows in a message bar. Ends at once while another run is on. A failure thrown by a
// step ends the run, clears the gate and reaches the caller.
QCoro::Task<void> runAccountDeletion(AccountDeletionGate& gate, AccountDeletionDeps deps, const AppLocalizations& texts,
                                     LogSink& log, std::function<QCoro::Task<void>()> signIn, QString signInLabel);
