#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/guest_vip_transfer.h"
#include "widgets/page_view_model.h"

class AppLocalizations;
class DialogService;
class GuestVipTransferGate;

// How the transfer dialog ended, in this order.
enum class GuestVipDialogExit { transferred, later, relogin, nothingLeft, disabled };

struct GuestVipDialogResult {
    GuestVipDialogExit exit = GuestVipDialogExit::later;
    // Only with the exit transferred after a reply with readable details.
    std::optional<GuestVipTransferred> transferred;
    // The offer current when the dialog closed.
    GuestVipPending pending;

    bool operator==(const GuestVipDialogResult&) const = default;
};

// What the dialog and the flow read: the texts, the locale and time zone their dates are
// written in, and the gate's hooks.
struct GuestVipTexts {
    const AppLocalizations& texts;
    QString locale;
    QByteArray timeZone;  // empty: the system's
};

// "until Dec 17, 2026" ("yMMMd" in the locale; year-month-day where that fails), or "no expiry".
QString guestVipUntilText(const GuestVipTexts& where, const std::optional<QDateTime>& until);

// What the caller is told once the dialog has ended: the move's end ("Moved. Membership: until
// …", the offer's result end where the reply gave none), or why it did not happen.
QString guestVipExitMessage(const GuestVipTexts& where, const GuestVipDialogResult& result);

// The dialog that compares the guest's membership with the account's and moves it on consent.
class GuestVipTransferDialogModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool updated READ updated NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString guestTitle READ guestTitle NOTIFY changed)
    Q_PROPERTY(QString guestUntil READ guestUntil NOTIFY changed)
    Q_PROPERTY(QString targetTitle READ targetTitle NOTIFY changed)
    Q_PROPERTY(QString targetUntil READ targetUntil NOTIFY changed)
    Q_PROPERTY(QString resultLabel READ resultLabel NOTIFY changed)
    Q_PROPERTY(QString resultUntil READ resultUntil NOTIFY changed)
    Q_PROPERTY(QString keepPlan READ keepPlan NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)

public:
    // The result is written to `result` before the dialog asks to close, and on every change of
    // the offer (a close from outside keeps the current offer).
    GuestVipTransferDialogModel(GuestVipTexts where, GuestVipTransferGate& gate, GuestVipPending pending,
                                std::shared_ptr<GuestVipDialogResult> result, QObject* parent = nullptr);

    bool submitting() const { return _submitting; }
    bool updated() const { return _updated; }
    QString errorText() const { return _error; }
    const GuestVipPending& pending() const { return _result->pending; }
    QString guestTitle() const;
    QString guestUntil() const;
    QString targetTitle() const;
    // Empty when the account has no membership.
    QString targetUntil() const;
    QString resultLabel() const;
    QString resultUntil() const;
    // Empty unless the account keeps its plan.
    QString keepPlan() const;
    // "Move", or "Retry" after a failed attempt.
    QString confirmText() const;

    // The consent; ignored while one runs.
    Q_INVOKABLE void confirm();
    // "Not now".
    Q_INVOKABLE void later();
    QCoro::Task<void> doConfirm(QString transferToken);

signals:
    void changed();

private:
    void close(GuestVipDialogExit exit, std::optional<GuestVipTransferred> transferred = std::nullopt);

    GuestVipTexts _where;
    GuestVipTransferGate& _gate;
    std::shared_ptr<GuestVipDialogResult> _result;
    bool _submitting = false;
    bool _updated = false;
    QString _error;
};

// After a sign-in or registration: a move the back end made is told through `message`; an offer
// is shown in the transfer dialog and its end told through `message`. `shown` tells whether the
// calling screen is still there (nothing is shown or told once it is gone). Answers the dialog's
// result when it was shown, else none.
QCoro::Task<std::optional<GuestVipDialogResult>> resolveGuestVipAfterAuth(DialogService& dialogs, GuestVipTransferGate& gate,
                                                                          GuestVipTexts where,
                                                                          std::optional<GuestVipAuthOutcome> outcome,
                                                                          std::function<bool()> shown,
                                                                          std::function<void(QString)> message);
