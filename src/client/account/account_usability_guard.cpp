#include "account/account_usability_guard.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <algorithm>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "storage/preferences.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 LATCH_MS = 3'600'000;             // a confirmed verdict holds for one hour
constexpr qint64 SETTLE_MS = 180'000;              // an entitlement change needs time to reach the back end
constexpr qint64 OBSERVED_GAP_MS = 180'000;        // observed confirmations start at most this often
constexpr qint64 CHECK_GAP_EXHAUSTED_MS = 180'000;  // connection failures with no node left
constexpr qint64 CHECK_GAP_AVAILABLE_MS = 600'000;  // connection failures with nodes left
constexpr qint64 DAY_MS = 86'400'000;
constexpr Micros ATTEMPT_LIMIT = 6s;               // one fetch of a confirmation
constexpr Micros MEMBERSHIP_WAIT = 3s;             // the refresh itself may go on and still fill the cache
constexpr double SUSPICIOUS_RATIO = 0.95;          // a user start at this quota use checks afresh first

SubscribeReceipt receiptOf(const AccountGuardReceipt& receipt, bool fresh) {
    return SubscribeReceipt{receipt.reason, receipt.code, receipt.userinfo, fresh, receipt.atMs / 1000};
}

}  // namespace

AccountUsabilityGuard::AccountUsabilityGuard(Clock& clock, Preferences& preferences, QObject* parent)
    : QObject(parent), _clock(clock), _preferences(preferences) {}

AccountUsabilityGuard::~AccountUsabilityGuard() = default;

void AccountUsabilityGuard::install(std::unique_ptr<AccountGuardEnv> environment, std::function<QString()> installId) {
    _env = std::move(environment);
    if (installId) {
        _installId = std::move(installId);
    }
    if (!_switchLoaded) {
        _switchLoaded = true;
        _loadSwitch();
    }
}

QString AccountUsabilityGuard::_installIdNow() {
    try {
        return _installId();
    } catch (...) {
        return {};
    }
}

bool AccountUsabilityGuard::_enabled() { return _env && _env->enabled() && _config.guardActiveFor(_installIdNow()); }

bool AccountUsabilityGuard::_settling() { return _clock.nowMs() < _settleUntil; }

std::optional<AccountUnusableState> AccountUsabilityGuard::state() {
    if (!_latched || !_enabled() || _latched->scope != _env->scope() || _clock.nowMs() >= _latchExpiry) {
        return std::nullopt;
    }
    return _latched;
}

std::optional<AccountUnusableState> AccountUsabilityGuard::idleState() {
    if (_env && _env->tunnelRunning()) {
        return std::nullopt;
    }
    return state();
}

AccountTier AccountUsabilityGuard::tier() { return _env ? _env->tier() : AccountTier::unknown; }

std::optional<UserinfoQuota> AccountUsabilityGuard::lastQuota() {
    if (!_enabled()) {
        return std::nullopt;
    }
    const auto receipt = _env->lastReceipt();
    if (!receipt || receipt->code != 0 || receipt->uid != _env->uid()) {
        return std::nullopt;
    }
    return UserinfoQuota::parse(receipt->userinfo);
}

bool AccountUsabilityGuard::checkinOffered() { return _serverCheckin && _config.checkinActiveFor(_installIdNow()); }

bool AccountUsabilityGuard::switchedOn() { return _config.guardActiveFor(_installIdNow()); }

void AccountUsabilityGuard::_latch(const AccountVerdict& verdict) {
    const auto scope = _env ? _env->scope() : std::nullopt;
    if (!scope || !verdict.unusableKind) {
        return;
    }
    const AccountUnusableKind kind = *verdict.unusableKind;
    const AccountTier tierNow = _env->tier();
    const qint64 now = _clock.nowMs();
    _latched = AccountUnusableState{
        kind,
        tierNow,
        *scope,
        verdict.evidence,
        now,
        kind == AccountUnusableKind::quotaExhausted && tierNow == AccountTier::free ? _env->freeRecoveryAtSec() : std::nullopt,
    };
    _latchExpiry = now + LATCH_MS;
    emit changed();
}

void AccountUsabilityGuard::_clear() {
    if (!_latched) {
        return;
    }
    _latched.reset();
    _latchExpiry = 0;
    emit changed();
}

std::optional<AccountVerdict> AccountUsabilityGuard::_receiptSignal() {
    const auto last = _env->lastReceipt();
    if (!last || last->uid != _env->uid()) {
        return std::nullopt;
    }
    const SubscribeReceipt receipt = receiptOf(*last, false);
    AccountVerdict verdict = evaluateSubscribeReceipt(receipt, _env->membershipReason(), _env->tier());
    if (verdict.kind == AccountVerdictKind::unusable) {
        return verdict;
    }
    if (receipt.code == 0) {
        const auto quota = UserinfoQuota::parse(receipt.userinfo);
        if (quota && quota->usedRatio() >= SUSPICIOUS_RATIO) {
            return AccountVerdict{};
        }
    }
    return std::nullopt;
}

QCoro::Task<AccountStartDecision> AccountUsabilityGuard::beforeStart(bool automatic) {
    if (!_enabled() || _settling()) {
        co_return AccountStartDecision::allow;
    }
    if (automatic) {
        const auto latched = state();
        if (latched && !latched->requiresNodeFailure()) {
            _report(QStringLiteral("acct_start_refused"), *latched, Json{{"origin", "auto"}, {"via", "latch"}});
            co_return AccountStartDecision::refuse;
        }
        co_return AccountStartDecision::allow;
    }
    QPointer<AccountUsabilityGuard> self(this);
    if (!state()) {
        const auto last = _env->lastReceipt();
        if (last && last->uid == _env->uid()) {
            auto refreshing = _ensureMembershipFor(receiptOf(*last, false));
            co_await std::move(refreshing);
            if (!self || !_env) {
                co_return AccountStartDecision::allow;
            }
        }
    }
    std::optional<AccountVerdict> verdict;
    if (const auto latched = state()) {
        verdict = AccountVerdict{AccountVerdictKind::unusable, latched->kind, latched->evidence};
    } else {
        verdict = _receiptSignal();
    }
    if (!verdict || (verdict->kind == AccountVerdictKind::unusable && verdict->requiresNodeFailure())) {
        co_return AccountStartDecision::allow;
    }
    std::optional<AccountVerdict> firstSignal;
    if (verdict->kind == AccountVerdictKind::unusable) {
        firstSignal = verdict;
    }
    auto confirming = _single(firstSignal);
    const AccountConfirmResult result = co_await std::move(confirming);
    if (!self) {
        co_return AccountStartDecision::allow;
    }
    switch (result.outcome) {
    case AccountConfirmOutcome::confirmed:
        if (result.verdict && !result.verdict->requiresNodeFailure()) {
            _latch(*result.verdict);
            if (_latched) {
                const AccountUnusableState latched = *_latched;
                _report(QStringLiteral("acct_start_refused"), latched, Json{{"origin", "user"}, {"via", "confirmed"}});
                _requestPrompt(latched, AccountPromptTrigger::startRefused);
            }
            co_return AccountStartDecision::refuse;
        }
        co_return AccountStartDecision::allow;
    case AccountConfirmOutcome::usable:
    case AccountConfirmOutcome::unknown:
        _clear();
        co_return AccountStartDecision::allow;
    case AccountConfirmOutcome::sessionChanged:
        co_return AccountStartDecision::sessionChanged;
    }
    co_return AccountStartDecision::allow;
}

QCoro::Task<AccountConfirmResult> AccountUsabilityGuard::_single(std::optional<AccountVerdict> firstSignal, bool forceFirst) {
    return _confirmations.run([this, firstSignal, forceFirst] { return _confirm(firstSignal, forceFirst); });
}

QCoro::Task<AccountConfirmResult> AccountUsabilityGuard::_confirm(std::optional<AccountVerdict> firstSignal, bool forceFirst) {
    if (!_env) {
        co_return AccountConfirmResult{};
    }
    AccountGuardEnv* env = _env.get();
    ReceiptFetch fetch = [this, forceFirst](bool force) { return _fetch(force || forceFirst); };
    std::function<std::optional<QString>()> reason = [env] { return env->membershipReason(); };
    std::function<AccountTier()> tierNow = [env] { return env->tier(); };
    std::function<AccountSessionIdentity()> identity = [env] { return env->sessionIdentity(); };
    auto confirming = confirmAccountUnusable(_clock, ATTEMPT_LIMIT, std::move(fetch), std::move(firstSignal),
                                             std::move(reason), std::move(tierNow), std::move(identity));
    co_return co_await std::move(confirming);
}

QCoro::Task<std::optional<SubscribeReceipt>> AccountUsabilityGuard::_fetch(bool force) {
    QPointer<AccountUsabilityGuard> self(this);
    AccountGuardEnv* env = _env.get();
    const qint64 seq = env->receiptSeq();
    const qint64 uid = env->uid();
    try {
        auto fetching = env->fetchSubscription(force);
        co_await std::move(fetching);
    } catch (...) {
        // No new receipt: judged below like any fetch that brought none.
    }
    if (!self || _env.get() != env) {
        co_return std::nullopt;
    }
    const auto last = env->lastReceipt();
    if (!last || env->receiptSeq() == seq || last->uid != uid) {
        if (last && last->uid == uid && !force) {
            co_return receiptOf(*last, false);
        }
        co_return std::nullopt;
    }
    const SubscribeReceipt receipt = receiptOf(*last, true);
    co_await _ensureMembershipFor(receipt);
    co_return receipt;
}

QCoro::Task<void> AccountUsabilityGuard::_ensureMembershipFor(SubscribeReceipt receipt) {
    if (!_env || !receiptNeedsMembership(receipt)) {
        co_return;
    }
    try {
        auto waiting = withTimeout(_clock, _refreshMembership(), MEMBERSHIP_WAIT, [] {});
        co_await std::move(waiting);
    } catch (...) {
        // The membership stays as it was.
    }
}

QCoro::Task<void> AccountUsabilityGuard::_refreshMembership() {
    // Taken before the first wait: the refresh may outlive the guard's interest in it.
    AccountGuardEnv* env = _env.get();
    auto refreshing = env->ensureMembership();
    co_await std::move(refreshing);
}

QCoro::Task<bool> AccountUsabilityGuard::onConnectionFailing(bool nodesExhausted) {
    if (!_enabled() || !_env->tunnelRunning() || _settling()) {
        co_return false;
    }
    const qint64 now = _clock.nowMs();
    if (now - _lastFailureCheck < (nodesExhausted ? CHECK_GAP_EXHAUSTED_MS : CHECK_GAP_AVAILABLE_MS)) {
        co_return false;
    }
    _lastFailureCheck = now;
    QPointer<AccountUsabilityGuard> self(this);
    auto confirming = _single(std::nullopt, true);
    const AccountConfirmResult result = co_await std::move(confirming);
    if (!self) {
        co_return false;
    }
    if (result.outcome == AccountConfirmOutcome::confirmed && result.verdict &&
        (!result.verdict->requiresNodeFailure() || nodesExhausted)) {
        auto stopping = _stopConfirmed(*result.verdict, nodesExhausted ? QStringLiteral("nodes_exhausted")
                                                                       : QStringLiteral("conn_failed"));
        co_return co_await std::move(stopping);
    }
    if (result.outcome == AccountConfirmOutcome::usable) {
        _clear();
    }
    co_return false;
}

QCoro::Task<bool> AccountUsabilityGuard::_stopConfirmed(AccountVerdict verdict, QString trigger) {
    _latch(verdict);
    const std::optional<AccountUnusableState> latched = _latched;
    if (_env->tunnelRunning()) {
        QPointer<AccountUsabilityGuard> self(this);
        auto stopping = _env->stopTunnel();
        const bool stopped = co_await std::move(stopping);
        if (!self) {
            co_return stopped;
        }
        if (latched) {
            _report(QStringLiteral("acct_auto_stop"), *latched, Json{{"trigger", trigger.toStdString()}, {"stopped", stopped}});
            _requestPrompt(*latched, AccountPromptTrigger::autoStop);
        }
        emit changed();
        co_return stopped;
    }
    if (latched) {
        _requestPrompt(*latched, AccountPromptTrigger::observed);
    }
    co_return false;
}

void AccountUsabilityGuard::observeReceipt(const AccountGuardReceipt& receipt) {
    if (!_enabled() || receipt.uid != _env->uid()) {
        return;
    }
    const SubscribeReceipt fresh = receiptOf(receipt, true);
    const AccountVerdict verdict = evaluateSubscribeReceipt(fresh, _env->membershipReason(), _env->tier());
    emit changed();
    if (verdict.kind == AccountVerdictKind::usable) {
        _clear();
        const auto quota = UserinfoQuota::parse(fresh.userinfo);
        if (_config.nearQuota && quota && quota->usedPercent() >= _config.nearQuotaPct) {
            // A later turn of the loop: the gateway's listener loop is not held up.
            QMetaObject::invokeMethod(
                this, [this] { detached(_refreshMembershipAndNotify(QPointer<AccountUsabilityGuard>(this))); },
                Qt::QueuedConnection);
        }
        return;
    }
    if (verdict.kind != AccountVerdictKind::unusable || verdict.requiresNodeFailure()) {
        return;
    }
    const qint64 now = _clock.nowMs();
    if (_settling() || _confirmations.isBusy() || state() || now - _lastObservedStart < OBSERVED_GAP_MS) {
        return;
    }
    _lastObservedStart = now;
    QMetaObject::invokeMethod(
        this, [this, fresh] { detached(_confirmObserved(fresh)); }, Qt::QueuedConnection);
}

QCoro::Task<void> AccountUsabilityGuard::_refreshMembershipAndNotify(QPointer<AccountUsabilityGuard> self) {
    if (!_env) {
        co_return;
    }
    try {
        auto refreshing = _refreshMembership();
        co_await std::move(refreshing);
    } catch (...) {
        // The quota banner keeps the tier it has.
    }
    if (self) {
        emit changed();
    }
}

QCoro::Task<void> AccountUsabilityGuard::_confirmObserved(SubscribeReceipt receipt) {
    if (!_enabled()) {
        co_return;
    }
    QPointer<AccountUsabilityGuard> self(this);
    co_await _ensureMembershipFor(receipt);
    if (!self || !_env) {
        co_return;
    }
    const AccountVerdict verdict = evaluateSubscribeReceipt(receipt, _env->membershipReason(), _env->tier());
    if (verdict.kind != AccountVerdictKind::unusable || verdict.requiresNodeFailure()) {
        co_return;
    }
    auto confirming = _single(verdict);
    const AccountConfirmResult result = co_await std::move(confirming);
    if (!self) {
        co_return;
    }
    if (result.outcome == AccountConfirmOutcome::usable) {
        _clear();
    } else if (result.outcome == AccountConfirmOutcome::confirmed && result.verdict && !result.verdict->requiresNodeFailure()) {
        auto stopping = _stopConfirmed(*result.verdict, QStringLiteral("observed"));
        co_await std::move(stopping);
    }
}

void AccountUsabilityGuard::onEntitlementChanged() {
    _settleUntil = _clock.nowMs() + SETTLE_MS;
    _clear();
}

void AccountUsabilityGuard::_requestPrompt(const AccountUnusableState& state, AccountPromptTrigger trigger) {
    if (trigger != AccountPromptTrigger::startRefused) {
        if (!_periodKeyLoaded) {
            _periodKeyLoaded = true;
            _lastPeriodKey = _preferences.getString(QString::fromLatin1(PROMPT_SHOWN_KEY));
        }
        const QString key = accountPromptPeriodKey(state);
        if (key == _lastPeriodKey) {
            return;
        }
        _lastPeriodKey = key;
        // A failed write still lets the prompt go out.
        _preferences.setString(QString::fromLatin1(PROMPT_SHOWN_KEY), key);
    }
    ++_promptSequence;
    _promptRequest = AccountPromptRequest{_promptSequence, state, trigger};
}

QString accountPromptPeriodKey(const AccountUnusableState& state) {
    return state.scope + u'|' + wireNameText(state.kind) + QStringLiteral("|d") + QString::number(state.since / DAY_MS);
}

void AccountUsabilityGuard::promptShown(const AccountPromptRequest& request, const QList<AccountPromptAction>& actions) {
    Json names = Json::array();
    for (const AccountPromptAction action : actions) {
        names.push_back(wireNameText(action).toStdString());
    }
    _report(QStringLiteral("acct_prompt_shown"), request.state,
            Json{{"trigger", wireNameText(request.trigger).toStdString()}, {"actions", std::move(names)}});
}

void AccountUsabilityGuard::promptHandled(const AccountPromptRequest& request, AccountPromptAction action) {
    if (_promptRequest.value() == request) {
        _promptRequest = std::nullopt;
    }
    _report(QStringLiteral("acct_prompt_click"), request.state,
            Json{{"trigger", wireNameText(request.trigger).toStdString()}, {"action", wireNameText(action).toStdString()}});
}

void AccountUsabilityGuard::_report(const QString& event, const AccountUnusableState& state, Json extra) {
    if (!_env) {
        return;
    }
    Json fields{{"v", 1},
                {"kind", wireNameText(state.kind).toStdString()},
                {"tier", wireNameText(state.tier).toStdString()},
                {"evidence", state.evidence.toStdString()}};
    for (auto& [key, value] : extra.items()) {
        fields[key] = value;
    }
    _env->report(event, std::move(fields));
}

void AccountUsabilityGuard::reportNearQuota(const QString& event, const NearQuotaNotice& notice) {
    if (!_env) {
        return;
    }
    _env->report(event, Json{{"v", 1}, {"tier", "free"}, {"pct", notice.pct}, {"daily", notice.daily}});
}

void AccountUsabilityGuard::onConfig(const Json& reply) {
    const AccountPromptConfig config = AccountPromptConfig::fromConfig(reply);
    _serverCheckin = reply.is_object() && reply.contains("checkin_enabled") && reply["checkin_enabled"].is_boolean() &&
                     reply["checkin_enabled"].get<bool>();
    _configReceived = true;
    _rememberSwitch(config);
    _applyConfig(config);
}

void AccountUsabilityGuard::_rememberSwitch(const AccountPromptConfig& config) {
    const QString text = QString::fromLatin1(config.guard ? "1:" : "0:") + QString::number(config.guardRollout);
    const QString key = QString::fromLatin1(SWITCH_KEY);
    if (_preferences.getString(key) != text) {
        _preferences.setString(key, text);
    }
}

void AccountUsabilityGuard::_applyConfig(const AccountPromptConfig& config) {
    if (config == _config) {
        return;
    }
    _config = config;
    if (!_config.guardActiveFor(_installIdNow())) {
        _latched.reset();
        _latchExpiry = 0;
        _promptRequest = std::nullopt;
    }
    emit changed();
}

void AccountUsabilityGuard::_loadSwitch() {
    const auto stored = _preferences.getString(QString::fromLatin1(SWITCH_KEY));
    if (!stored || _configReceived) {
        return;
    }
    const QStringList pieces = stored->split(u':');
    if (pieces.size() != 2 || (pieces[0] != QLatin1String("0") && pieces[0] != QLatin1String("1"))) {
        return;
    }
    bool ok = false;
    const qint64 rollout = pieces[1].toLongLong(&ok);
    if (!ok) {
        return;
    }
    _applyConfig(_config.withGuard(pieces[0] == QLatin1String("1"), static_cast<int>(std::clamp<qint64>(rollout, 0, 100))));
}
