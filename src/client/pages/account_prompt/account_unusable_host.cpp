/*
 * Shows the unusable-account card and carries out the button chosen on it. A repeating timer
 * started by place() polls the guard, promptHostStep judges the pending request, and _present
 * builds the card map and announces it with cardChanged. close() takes the choice, reports it to
 * the guard and starts the action as a detached coroutine. The open request, the last handled id
 * and the probe ids carry progress from tick to tick. Coroutines may outlive the host, so its own
 * ones hold a QPointer and test it before touching members after a wait.
 */
#include "pages/account_prompt/account_unusable_host.h"

#include <QtCore/QVariantList>

#include "account/account_usability_guard.h"
#include "account/ads_feed.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/log_sink.h"
#include "l10n/app_localizations.h"
#include "pages/account_prompt/account_prompt_copy.h"
#include "pages/account_prompt/account_prompt_host_rules.h"
#include "shell/window.h"

namespace {

// Rethrows to get at the exception's type and message. The pointer must not be null, as rethrowing
// a null one is undefined behaviour.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString styleName(AccountPromptButton::Style style) {
    switch (style) {
    case AccountPromptButton::Style::filled:
        return QStringLiteral("filled");
    case AccountPromptButton::Style::outlined:
        return QStringLiteral("outlined");
    case AccountPromptButton::Style::text:
        break;
    }
    return QStringLiteral("text");
}

// Optional parts are left out of the map rather than inserted empty. Each action travels as its
// wire name, the form that close() parses back.
QVariantMap cardMap(const AccountPromptCard& card) {
    QVariantList buttons;
    for (const AccountPromptButton& button : card.buttons) {
        const QString action = wireNameText(button.action);
        buttons.append(QVariantMap{{QStringLiteral("action"), action},
                                   {QStringLiteral("label"), button.label},
                                   {QStringLiteral("style"), styleName(button.style)},
                                   {QStringLiteral("key"), QStringLiteral("account_unusable_") + action}});
    }
    QVariantMap map{{QStringLiteral("icon"), card.icon},
                    {QStringLiteral("title"), card.title},
                    {QStringLiteral("body"), card.body},
                    {QStringLiteral("buttons"), buttons}};
    if (card.recoveryLine) {
        map.insert(QStringLiteral("recoveryLine"), *card.recoveryLine);
    }
    if (card.cycleResetAt) {
        // Unix seconds stay exact in a double.
        map.insert(QStringLiteral("cycleResetAt"), double(*card.cycleResetAt));
    }
    return map;
}

// Brings the window forward; a failure there changes nothing.
QCoro::Task<void> showWindow(QPointer<Window> window) {
    try {
        if (window) {
            co_await window->show();
        }
    } catch (...) {
    }
}

}  // namespace

AccountUnusableHost::AccountUnusableHost(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

AccountUnusableHost::~AccountUnusableHost() = default;

void AccountUnusableHost::setCanPop(bool canPop) {
    if (_canPop != canPop) {
        _canPop = canPop;
        emit canPopChanged();
    }
}

void AccountUnusableHost::place() {
    _placed = true;
    // The timer is made once and kept, so placing the host again only restarts it.
    if (!_timer) {
        _timer = _s.clock.createTimer();
        _timer->setSingleShot(false);
        _timer->setCallback([this] { _tick(); });
    }
    _timer->start(TICK);
}

void AccountUnusableHost::remove() {
    // Must come before the close() below, which reads the flag to decide whether an action starts,
    // yet still tells the guard that an open request was handled.
    _placed = false;
    if (_timer) {
        _timer->stop();
    }
    // A card that goes with the host closes without a choice; nothing is carried out.
    close(QString());
}

void AccountUnusableHost::_log(const QString& text) { _s.log.info(QStringLiteral("[account-prompt] ") + text); }

void AccountUnusableHost::_failed(const QString& what, std::exception_ptr error) {
    _s.log.warning(QStringLiteral("[account-prompt] ") + what + QStringLiteral(" failed: ") + failureText(error));
}

qint64 AccountUnusableHost::_nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(_s.clock.now().time_since_epoch()).count();
}

void AccountUnusableHost::_tick() {
    if (!_placed) {
        return;
    }
    PromptHostInput in{
        .pending = _s.guard.promptRequest(),
        .lastRequestId = _lastRequestId,
        .routeOpen = _open.has_value(),
        .navigator = _s.dialogs.hasNavigator(),
        .canPop = _canPop,
        .lastBlockReason = _lastBlockReason,
        .probingId = _probingId,
        .probedId = _probedId,
    };
    // Repeats the first test of promptHostStep, so quiet ticks end before the guard is asked for
    // more, and ensures that pending is set for the dereferences below. The two conditions must
    // stay alike.
    if (in.routeOpen || !in.pending || in.pending->sequence == _lastRequestId) {
        return;
    }
    in.current = _s.guard.state();
    in.wantsCheckin = promptWantsCheckin(in.pending->state, _s.guard.config(), _s.guard.checkinOffered());
    const PromptHostStep step = promptHostStep(in);
    // Stored even when the step clears it: an unchanged block is logged once, while one that ended
    // and came back is logged again.
    _lastBlockReason = step.blockReason;
    const QString id = QString::number(step.id);
    switch (step.action) {
    case PromptHostAction::idle:
        return;
    case PromptHostAction::drop:
        _lastRequestId = step.id;
        _log(QStringLiteral("drop #") + id + QStringLiteral(": no longer current"));
        return;
    case PromptHostAction::wait:
        if (step.logWaiting) {
            _log(QStringLiteral("#") + id + QStringLiteral(" waiting: ") + *step.blockReason);
        }
        return;
    case PromptHostAction::probe:
        // Set before the call, because a QCoro task runs at once up to its first real wait and may
        // compare this id before the call returns.
        _probingId = step.id;
        detached(_probeCheckin(step.id));
        return;
    case PromptHostAction::present:
        _present(*in.pending, step.withProbedOffer ? _probedOffer : std::nullopt);
        return;
    }
}

// Asks for the check-in offer for at most PROBE_LIMIT. An error in the handler, a timeout and a
// plain refusal all count as no offer.
QCoro::Task<void> AccountUnusableHost::_probeCheckin(qint64 id) {
    QPointer<AccountUnusableHost> self(this);
    // The handler is a parameter because a coroutine keeps its parameters in its own frame; a
    // capture would live in the lambda object, which may be gone when the task resumes.
    auto offer = [](std::function<QCoro::Task<std::optional<DailyCheckinStatus>>()> ask)
        -> QCoro::Task<std::optional<DailyCheckinStatus>> {
        try {
            co_return co_await ask();
        } catch (...) {
            co_return std::nullopt;
        }
    };
    std::optional<DailyCheckinStatus> found;
    try {
        found = co_await withTimeout(_s.clock, offer(_s.handlers.checkinOffer), PROBE_LIMIT,
                                     [] { return std::optional<DailyCheckinStatus>(); });
    } catch (...) {
        co_return;  // the clock went with the application
    }
    if (!self || !_placed || _probingId != id) {
        co_return;
    }
    _probingId = 0;
    _probedOffer = found;
    _probedId = id;
    _log(QStringLiteral("#") + QString::number(id) + QStringLiteral(" checkin offer=") +
         QString::number(found ? found->nextRewardBytes : 0));
    // Goes through the rules again instead of presenting directly, since a page may have opened or
    // the account may have changed during the wait.
    _tick();
}

void AccountUnusableHost::_present(const AccountPromptRequest& request, const std::optional<DailyCheckinStatus>& offer) {
    // Marks the request as handled, so the ticks after the card closes do not present it again.
    _lastRequestId = request.sequence;
    const AccountUnusableState& state = request.state;
    const QList<AccountPromptAction> actions = accountPromptActions(
        offer.has_value(), _s.guard.config(), state.kind, _s.purchaseAvailable ? _s.purchaseAvailable() : true, state.tier);
    const qint64 now = _nowSeconds();
    std::optional<qint64> recovery;
    // Only a recovery time still ahead is shown: with now at 1000, 1000 is left out and 1001 is
    // kept.
    if (state.tier == AccountTier::free && state.kind == AccountUnusableKind::quotaExhausted && state.freeRecoveryAt &&
        *state.freeRecoveryAt > now) {
        recovery = state.freeRecoveryAt;
    }
    std::optional<GuestQuotaCycle> cycle;
    // An unknown tier is included, since accountPromptCard treats it as free once there is a
    // cycle. An inactive cycle, or one whose reset is not ahead, is discarded, and the card falls
    // back to the recovery time, if there is one.
    if (state.kind == AccountUnusableKind::quotaExhausted && state.tier != AccountTier::member) {
        cycle = _s.feed.quotaCycle();
        if (cycle && (!cycle->active() || cycle->nextResetAt <= now)) {
            cycle.reset();
        }
    }
    if (request.trigger == AccountPromptTrigger::startRefused) {
        detached(showWindow(QPointer<Window>(&_s.window)));
    }
    std::optional<qint64> reward;
    if (offer && actions.contains(AccountPromptAction::checkin)) {
        reward = offer->nextRewardBytes;
    }
    _card = cardMap(accountPromptCard(_s.texts, _s.texts.locale(), state, actions, recovery, reward, cycle));
    // Keeps a copy, because the reference points into the running _tick call and close() needs the
    // request later.
    _open = request;
    _s.guard.promptShown(request, actions);
    QString line = QStringLiteral("show #") + QString::number(request.sequence) + QStringLiteral(" kind=") +
                   wireNameText(state.kind) + QStringLiteral(" tier=") + wireNameText(state.tier) +
                   QStringLiteral(" trigger=") + wireNameText(request.trigger);
    if (recovery) {
        line += QStringLiteral(" recovery=") + QString::number(*recovery);
    }
    if (cycle) {
        line += QStringLiteral(" cycle_reset=") + QString::number(cycle->nextResetAt);
    }
    _log(line);
    emit cardChanged();
}

// Text that names no action counts as dismiss. Without an open card nothing happens, so a second
// close does not report the request twice.
void AccountUnusableHost::close(const QString& action) {
    if (!_open) {
        return;
    }
    // Copied because the reset below destroys the stored request. Request and card are cleared
    // before the guard is told, so anything that call reaches finds no card open.
    const AccountPromptRequest request = *_open;
    const AccountPromptAction chosen =
        enumFromWire<AccountPromptAction>(action.toStdString()).value_or(AccountPromptAction::dismiss);
    _open.reset();
    _card.clear();
    _s.guard.promptHandled(request, chosen);
    emit cardChanged();
    if (_placed) {
        detached(_carryOut(chosen));
    }
}

// Store and support need a navigator, while relogin and check-in start without that test. An
// exception ends here and is logged under the action's wire name if the host still exists.
QCoro::Task<void> AccountUnusableHost::_carryOut(AccountPromptAction action) {
    QPointer<AccountUnusableHost> self(this);
    try {
        switch (action) {
        case AccountPromptAction::purchase:
            if (_s.dialogs.hasNavigator()) {
                _s.handlers.openStore();
            }
            break;
        case AccountPromptAction::contactSupport:
            if (_s.dialogs.hasNavigator()) {
                _s.handlers.contactSupport();
            }
            break;
        case AccountPromptAction::relogin:
            co_await _s.handlers.relogin();
            break;
        case AccountPromptAction::checkin:
            co_await _claimCheckin();
            break;
        case AccountPromptAction::dismiss:
            break;
        }
    } catch (...) {
        if (self) {
            _failed(wireNameText(action), std::current_exception());
        }
    }
}

// Claims the reward, then shows one message for the outcome. If the host was removed or there is
// no navigator, only the message is skipped; the claim has already been made.
QCoro::Task<void> AccountUnusableHost::_claimCheckin() {
    QPointer<AccountUnusableHost> self(this);
    DailyCheckinClaimResult result;
    try {
        result = co_await _s.handlers.claimCheckin();
    } catch (...) {
        if (self) {
            _failed(QStringLiteral("checkin claim"), std::current_exception());
        }
        result = DailyCheckinClaimResult{};
    }
    if (!self || !_placed) {
        co_return;
    }
    if (result.outcome == DailyCheckinClaimOutcome::granted) {
        // The guard is told before the follow-up wait, so neither a failure there nor a removal of
        // the host meanwhile keeps the news from it.
        _s.guard.onEntitlementChanged();
        try {
            co_await _s.handlers.afterCheckinGranted();
        } catch (...) {
        }
        if (!self || !_placed) {
            co_return;
        }
    }
    if (!_s.dialogs.hasNavigator()) {
        co_return;
    }
    QString text;
    switch (result.outcome) {
    case DailyCheckinClaimOutcome::granted:
        // A grant without a positive size gets its own text, so no amount of 0 is shown.
        text = result.rewardBytes > 0 ? _s.texts.acctCheckinGranted(formatQuotaBytes(result.rewardBytes))
                                      : _s.texts.acctCheckinGrantedNoAmount();
        break;
    case DailyCheckinClaimOutcome::alreadyToday:
        text = _s.texts.acctCheckinAlreadyToday();
        break;
    case DailyCheckinClaimOutcome::capReached:
        text = _s.texts.acctCheckinCapReached();
        break;
    case DailyCheckinClaimOutcome::disabled:
    case DailyCheckinClaimOutcome::failed:
        text = _s.texts.acctCheckinFailed();
        break;
    }
    _s.handlers.notify(text);
}
