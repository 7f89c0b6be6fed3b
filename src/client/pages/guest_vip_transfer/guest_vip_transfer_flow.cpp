/*
 * After a sign-in or registration, this code reports a membership move already made, offers one in
 * a dialog, or stays silent. resolveGuestVipAfterAuth creates one shared result, hands it to the
 * dialog's model and reads it once the dialog has ended. The model writes its exit and the newest
 * offer there, so the outcome outlives the model. The gate's reply drives the dialog: a retryable
 * or reconfirm reply keeps it open, while the others close it with an exit that
 * guestVipExitMessage turns into text.
 */
#include "pages/guest_vip_transfer/guest_vip_transfer_flow.h"

#include <QtCore/QPointer>

#include "account/guest_vip_transfer_gate.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "l10n/app_localizations.h"
#include "l10n/date_format.h"

namespace {

const QUrl GUEST_VIP_DIALOG{QStringLiteral("qrc:/Vemra/Pages/GuestVipTransfer/GuestVipTransferDialog.qml")};
// The dialog's content is at most this wide.
constexpr double GUEST_VIP_DIALOG_WIDTH = 420;

// Joins several lambdas into one callable, from which std::visit picks the overload for the
// reply's type. A reply kind that no lambda accepts fails to compile, so a new kind cannot be
// overlooked.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

QString guestVipUntilText(const GuestVipTexts& where, const std::optional<QDateTime>& until) {
    if (!until) {
        return where.texts.guestVipNoExpiry();
    }
    // Only the day is shown, so the time zone can change the text: 23:30 UTC on Dec 17 is already
    // Dec 18 one hour further east.
    const QString date = date_format::format(where.locale, *until, date_format::DateShape::date, where.timeZone)
                             .value_or(until->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    return where.texts.guestVipUntil(date);
}

// The result is filled at once with the exit `later` and the starting offer, so a dialog closed
// from outside, without confirm() or later(), reads as postponed. `result` must not be null,
// because pending() and every text built on it read the offer through it.
GuestVipTransferDialogModel::GuestVipTransferDialogModel(GuestVipTexts where, GuestVipTransferGate& gate,
                                                         GuestVipPending pending,
                                                         std::shared_ptr<GuestVipDialogResult> result, QObject* parent)
    : PageViewModel(parent), _where(std::move(where)), _gate(gate), _result(std::move(result)) {
    *_result = GuestVipDialogResult{.exit = GuestVipDialogExit::later, .pending = std::move(pending)};
}

// An offer without an end has no days to count, so it gets the plain member title instead.
QString GuestVipTransferDialogModel::guestTitle() const {
    const GuestVipPending& offer = pending();
    return offer.guestUntil ? _where.texts.guestVipTransferGuestDays(offer.guestDaysLeft) : _where.texts.guestVipTransferGuestMember();
}

QString GuestVipTransferDialogModel::guestUntil() const { return guestVipUntilText(_where, pending().guestUntil); }

QString GuestVipTransferDialogModel::targetTitle() const {
    return pending().targetHasVip ? _where.texts.guestVipTransferTargetHasVip() : _where.texts.guestVipTransferTargetNone();
}

QString GuestVipTransferDialogModel::targetUntil() const {
    return pending().targetHasVip ? guestVipUntilText(_where, pending().targetUntil) : QString();
}

QString GuestVipTransferDialogModel::resultLabel() const {
    return pending().targetHasVip ? _where.texts.guestVipTransferResultExtendLabel()
                                  : _where.texts.guestVipTransferResultAdoptLabel();
}

QString GuestVipTransferDialogModel::resultUntil() const { return guestVipUntilText(_where, pending().resultUntil); }

QString GuestVipTransferDialogModel::keepPlan() const {
    return pending().mode == GuestVipTransferMode::extendKeepPlan ? _where.texts.guestVipTransferKeepPlan() : QString();
}

// The error text doubles as the retry flag. confirm() clears it, so the label goes back to its
// first wording while a new attempt runs.
QString GuestVipTransferDialogModel::confirmText() const {
    return _error.isEmpty() ? _where.texts.guestVipTransferConfirm() : _where.texts.retryAction();
}

void GuestVipTransferDialogModel::confirm() {
    if (_submitting || !shown()) {
        return;
    }
    // The state is set before doConfirm starts, because a QCoro task runs at once up to its first
    // real suspension. A reply that came without one would otherwise have its reset of _submitting
    // overwritten here, and the dialog would stay locked.
    _submitting = true;
    _error.clear();
    emit changed();
    detached(doConfirm(pending().transferToken));
}

void GuestVipTransferDialogModel::later() {
    // While a transfer runs its reply decides the exit, so a postponement is not accepted then.
    if (!_submitting && shown()) {
        close(GuestVipDialogExit::later);
    }
}

// The result is written before the signal, since a directly connected handler may end the dialog
// and let the waiting flow read it. _submitting is left alone: after a reply that closes, it is
// still true and further calls of confirm() are ignored.
void GuestVipTransferDialogModel::close(GuestVipDialogExit exit, std::optional<GuestVipTransferred> transferred) {
    _result->exit = exit;
    _result->transferred = std::move(transferred);
    emit closeRequested(QVariant(true));
}

QCoro::Task<void> GuestVipTransferDialogModel::doConfirm(QString transferToken) {
    // The dialog and this model may be destroyed while the gate is awaited, so no member may be
    // touched after the await until `self` has been checked.
    QPointer<GuestVipTransferDialogModel> self(this);
    GuestVipTransferReply reply{GuestVipTransferRetryable{}};
    try {
        reply = co_await _gate.transfer(std::move(transferToken));
    } catch (const std::exception&) {
        // An exception counts as a retryable reply, so the dialog unlocks with an error text
        // instead of staying in the submitting state.
        reply = GuestVipTransferReply{GuestVipTransferRetryable{}};
    }
    // `self` has to come first: shown() is a call on this model and must not run once the model is
    // gone.
    if (!self || !shown()) {
        co_return;
    }
    // An unconfirmed success closes as transferred but without a record, so the exit message takes
    // its end from the offer. A retryable reply leaves the offer as it was, and the next confirm()
    // sends the same token.
    std::visit(Overloaded{
                   [this](const GuestVipTransferSucceeded& done) { close(GuestVipDialogExit::transferred, done.record); },
                   [this](const GuestVipTransferUnconfirmedSuccess&) { close(GuestVipDialogExit::transferred); },
                   [this](const GuestVipTransferRetryable&) {
                       _submitting = false;
                       _error = _where.texts.guestVipTransferRetryable();
                       emit changed();
                   },
                   [this](const GuestVipTransferReconfirm& again) {
                       // Replacing the offer in the shared result changes the texts and the token
                       // together, so the next consent applies to the new terms. _updated then
                       // stays true for the rest of the dialog.
                       _result->pending = again.pending;
                       _updated = true;
                       _submitting = false;
                       emit changed();
                   },
                   [this](const GuestVipTransferDisabled&) { close(GuestVipDialogExit::disabled); },
                   [this](const GuestVipTransferNothingLeft&) { close(GuestVipDialogExit::nothingLeft); },
                   [this](const GuestVipTransferNeedsRelogin&) { close(GuestVipDialogExit::relogin); },
               },
               reply.kind);
}

QString guestVipExitMessage(const GuestVipTexts& where, const GuestVipDialogResult& result) {
    switch (result.exit) {
    case GuestVipDialogExit::transferred: {
        // The end is looked for in two places: the reply's record, then the offer's expected end.
        // If both are empty, the text says there is no expiry.
        std::optional<QDateTime> until = result.transferred ? result.transferred->until : std::nullopt;
        if (!until) {
            until = result.pending.resultUntil;
        }
        return where.texts.guestVipTransferDone(guestVipUntilText(where, until));
    }
    case GuestVipDialogExit::relogin:
        return where.texts.guestVipTransferRelogin();
    case GuestVipDialogExit::nothingLeft:
        return where.texts.guestVipTransferNothingLeft();
    case GuestVipDialogExit::disabled:
        return where.texts.guestVipTransferDisabled();
    case GuestVipDialogExit::later:
        break;
    }
    return where.texts.guestVipTransferKeptOnGuest();
}

// `dialogs`, `gate` and the texts inside `where` are references used across awaits, so they must
// outlive the task. The two functions are taken by value and live in the coroutine's own frame.
QCoro::Task<std::optional<GuestVipDialogResult>> resolveGuestVipAfterAuth(DialogService& dialogs, GuestVipTransferGate& gate,
                                                                          GuestVipTexts where,
                                                                          std::optional<GuestVipAuthOutcome> outcome,
                                                                          std::function<bool()> shown,
                                                                          std::function<void(QString)> message) {
    if (!outcome) {
        co_return std::nullopt;
    }
    // A move already made wins over an offer in the same outcome. Nothing has been awaited yet, so
    // this still runs inside the caller's call and shown() is not asked.
    if (outcome->transferred) {
        message(where.texts.guestVipTransferredByServer(guestVipUntilText(where, outcome->transferred->until)));
        co_return std::nullopt;
    }
    if (!outcome->pending) {
        co_return std::nullopt;
    }
    // Where the dialog may not be offered, the offer waits on the back end for a later sign-in.
    const bool supported = co_await gate.supported();
    // shown() is asked after the await, because the screen may have closed while the gate was
    // answering.
    if (!supported || !shown()) {
        co_return std::nullopt;
    }
    auto result = std::make_shared<GuestVipDialogResult>();
    auto model = std::make_unique<GuestVipTransferDialogModel>(where, gate, *outcome->pending, result);
    co_await showDialogModel(dialogs,
                             CommonDialogRequest{.content = GUEST_VIP_DIALOG, .contentWidth = GUEST_VIP_DIALOG_WIDTH},
                             std::move(model));
    // The caller still gets the result when its screen closed during the dialog; only the message
    // is dropped.
    if (!shown()) {
        co_return *result;
    }
    message(guestVipExitMessage(where, *result));
    co_return *result;
}
