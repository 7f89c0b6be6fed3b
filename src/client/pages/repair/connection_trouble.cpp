/*
 * Leads from a connection failure to a repair: a dialog closes with the value of the chosen
 * action, and that value decides whether diagnostics open, the repair runs or nothing follows. The
 * repair runs behind a progress dialog, after which a toast tells its result and a success awaits
 * the caller's retry. The asking screen is held weakly and checked again after the repair, before
 * anything more is shown or retried.
 */
#include "pages/repair/connection_trouble.h"

#include <exception>
#include <memory>

#include "common/dialog_service.h"

namespace {

QVariantMap troubleAction(const QString& text, const char* value, bool filled) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("value"), QString::fromLatin1(value)},
            {QStringLiteral("filled"), filled}};
}

}  // namespace

const QUrl ConnectionTrouble::CONTENT{QStringLiteral("qrc:/Vemra/Pages/Repair/ConnectionTroubleDialog.qml")};

QVariantMap connectionTroubleProperties(const RepairTexts& texts, const QString& title, const QString& message) {
    // The values are the strings showConnectionTrouble compares with, so both places must change
    // together: a "reconnect" renamed only here would end there like a cancel.
    return {{QStringLiteral("title"), title},
            {QStringLiteral("message"), message},
            {QStringLiteral("actions"), QVariantList{troubleAction(texts.cancel, "cancel", false),
                                                     troubleAction(texts.diagnostics, "diagnostics", false),
                                                     troubleAction(texts.reconnect, "reconnect", true)}}};
}

ConnectionTrouble::ConnectionTrouble(DialogService& dialogs, MessageRegistry& catalogues, Repair repair,
                                     std::function<QString()> locale)
    : _dialogs(dialogs), _catalogues(catalogues), _repair(std::move(repair)), _locale(std::move(locale)) {}

QCoro::Task<void> ConnectionTrouble::showConnectionTrouble(ScreenContext context, QString message,
                                                           std::function<QCoro::Task<void>()> onRecovered,
                                                           std::function<void()> onDiagnostics, QString title) {
    // Read once, so the toast keeps the dialog's language even if the locale changes during the
    // repair.
    const RepairTexts texts = this->texts();
    CommonDialogRequest request{.content = CONTENT, .properties = connectionTroubleProperties(texts, title, message)};
    auto asking = _dialogs.showCommonDialog(std::move(request));
    const std::optional<QVariant> chosen = co_await std::move(asking);
    // A dialog closed without a value gives an empty string, which matches neither action below
    // and ends like "cancel".
    const QString action = chosen ? chosen->toString() : QString();
    if (action == QLatin1String("diagnostics")) {
        if (onDiagnostics) {
            onDiagnostics();
        }
        co_return;
    }
    if (action != QLatin1String("reconnect")) {
        co_return;
    }
    auto repairing = runReconnectWithProgress(context);
    const bool recovered = co_await std::move(repairing);
    // The screen may have closed while the repair ran; its retry callback must then not run.
    if (!context) {
        co_return;
    }
    showRepairToast(context, recovered ? texts.reconnectedRetrying : texts.stillFailing, recovered);
    if (recovered && onRecovered) {
        auto retrying = onRecovered();
        co_await std::move(retrying);
    }
}

QCoro::Task<bool> ConnectionTrouble::runReconnectWithProgress(ScreenContext /*context*/) {
    // The handle closes the dialog whether or not the caller is still there.
    const std::shared_ptr<DialogHandle> progress = _dialogs.showProgress({texts().reconnecting});
    bool recovered = false;
    try {
        auto repairing = _repair();
        recovered = co_await std::move(repairing);
    } catch (...) {
        // Closed before the exception goes on, or a failed repair would leave the progress dialog
        // open. The exception also leaves showConnectionTrouble, so no toast follows.
        progress->close();
        throw;
    }
    progress->close();
    co_return recovered;
}

void ConnectionTrouble::showRepairToast(ScreenContext context, QString text, bool success) {
    if (!context) {
        return;
    }
    _dialogs.showToast(ToastRequest{.text = std::move(text),
                                    .color = success ? SUCCESS_COLOR : FAILURE_COLOR,
                                    .duration = TOAST_DURATION,
                                    .radius = TOAST_RADIUS});
}
