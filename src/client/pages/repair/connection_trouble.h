#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>

#include <functional>

#include <qcoro/qcorotask.h>

#include "pages/repair/repair_texts.h"

class DialogService;
class MessageRegistry;

// The screen that asked: its view model, gone once the screen is.
using ScreenContext = QPointer<QObject>;

// The connection-trouble dialog's content: its title, message and three actions in order
// (cancel and diagnostics as text buttons, reconnect filled), each closing the dialog with its
// value ("cancel", "diagnostics", "reconnect").
QVariantMap connectionTroubleProperties(const RepairTexts& texts, const QString& title, const QString& message);

// The dialogs around a repair of the road to the gateway: the connection-trouble dialog with
// its three actions, the progress dialog while the repair runs and the result toast. One per
// process, made by the AppContext; the repair is the gateway's repairConnection and the locale
// the current one. All through the DialogService; on the event loop.
class ConnectionTrouble {
public:
    using Repair = std::function<QCoro::Task<bool>()>;

    // The toast's colours: Material green 500 and red 400.
    static inline const QColor SUCCESS_COLOR{0x4C, 0xAF, 0x50};
    static inline const QColor FAILURE_COLOR{0xEF, 0x53, 0x50};
    static constexpr std::chrono::milliseconds TOAST_DURATION{2000};
    static constexpr double TOAST_RADIUS = 10;
    // The dialog's content component.
    static const QUrl CONTENT;

    // The texts come from `catalogues` in the language of `locale`.
    ConnectionTrouble(DialogService& dialogs, MessageRegistry& catalogues, Repair repair, std::function<QString()> locale);

    // Ends when the dialog has closed and, after a reconnect, its outcome was told: a toast and,
    // on success, onRecovered awaited; neither once the caller has gone.
    QCoro::Task<void> showConnectionTrouble(ScreenContext context, QString message,
                                            std::function<QCoro::Task<void>()> onRecovered,
                                            std::function<void()> onDiagnostics, QString title);
    // Shows the progress dialog while the repair runs and closes it however the repair ends
    // (even with the caller gone); the repair's result, or its failure passed on.
    QCoro::Task<bool> runReconnectWithProgress(ScreenContext context);
    // The repair alone, without a dialog: whether the gateway answers again.
    QCoro::Task<bool> repairConnection() { return _repair(); }
    // A toast of `text`, green on success, red otherwise; nothing once the caller has gone.
    void showRepairToast(ScreenContext context, QString text, bool success);
    RepairTexts texts() const { return repairStr(_catalogues, _locale ? _locale() : QString()); }

private:
    DialogService& _dialogs;
    MessageRegistry& _catalogues;
    Repair _repair;
    std::function<QString()> _locale;
};
