/*
 * Fetches the gateway's ads reply on a timer and holds its popups and the guest quota cycle,
 * emitting changed() when they differ from before. Timers and outside callers go through
 * refresh(), which joins or skips a redundant fetch; _run() then fetches and _ingest() stores. A
 * generation counter, raised on each account change, makes answers requested earlier worthless.
 */
#include "account/ads_feed.h"

#include <QtCore/QPointer>

#include <algorithm>

#include "account/account_wire.h"
#include "common/async/detached.h"
#include "common/random.h"

// The closures keep references to `gateway` and `random`, so both must outlive the feed.
GatewayAdsFeed::Services GatewayAdsFeed::overGateway(Clock& clock, GatewayClient& gateway, Random& random,
                                                     std::function<QString()> locale) {
    return Services{
        .clock = clock,
        .fetch = [&gateway, locale = std::move(locale)] { return gateway.engagementApi().fetchAds(locale()); },
        .userId = [&gateway] { return gateway.uid(); },
        .drawJitter = [&random] { return int(random.below(PERIOD_JITTER_BOUND)); },
    };
}

GatewayAdsFeed::GatewayAdsFeed(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

GatewayAdsFeed::~GatewayAdsFeed() = default;

void GatewayAdsFeed::start() {
    // The periodic timer doubles as the started mark, so a second start changes nothing until
    // stop() clears it.
    if (_periodic) {
        return;
    }
    _startTimer = _s.clock.singleShot(FIRST_DELAY, [this] { refreshInBackground(); });
    const int extra = std::clamp(_s.drawJitter(), 0, PERIOD_JITTER_BOUND - 1);
    _periodic = _s.clock.createTimer();
    _periodic->setSingleShot(false);
    _periodic->setCallback([this] { refreshInBackground(); });
    _periodic->start(PERIOD + std::chrono::seconds(extra));
}

// Only the timers end here; a fetch already out still stores its answer.
void GatewayAdsFeed::stop() {
    _startTimer.reset();
    _periodic.reset();
}

void GatewayAdsFeed::refreshInBackground() { detached(refresh()); }

QCoro::Task<void> GatewayAdsFeed::refresh() {
    if (_running && _runningGeneration == _generation) {
        const SharedResult<void> joined = *_running;
        co_await joined.ready();
        co_return;
    }
    const MonoTime now = _s.clock.monotonic();
    // The gap counts from the start of the last run, failed ones included. An account change lifts
    // it, because the generation no longer matches.
    if (_lastRun && _lastRun->generation == _generation && now - _lastRun->at < MIN_GAP) {
        co_return;
    }
    // A run of an older generation may still be out: it is no longer joined and drops its answer.
    SharedResult<void> done;
    _running = done;
    _runningGeneration = _generation;
    // The number keeps a late run from clearing its successor: if run 1 is overtaken by run 2
    // after an account change, run 1 ends with 1 against 2 and leaves `_running` alone.
    const quint64 number = ++_runningNumber;
    _lastRun = LastRun{now, _generation};
    const QPointer<GatewayAdsFeed> self(this);
    auto running = _run(_generation);
    co_await std::move(running);
    // The feed may be destroyed during the wait, so `self` is tested before any member; `done` is
    // a local and still releases the joined callers.
    if (self && self->_runningNumber == number) {
        self->_running.reset();
    }
    done.complete();
}

QCoro::Task<void> GatewayAdsFeed::_run(qint64 generation) {
    const QPointer<GatewayAdsFeed> self(this);
    const qint64 uid = _s.userId();
    GwResult reply;
    try {
        auto fetching = _s.fetch();
        reply = co_await std::move(fetching);
    } catch (...) {
        // A failed fetch keeps what is held; the next period tries again.
        co_return;
    }
    if (!self || _generation != generation) {
        co_return;
    }
    // The user id is compared as well as the generation, which covers a switch whose
    // accountChanged has not arrived yet.
    if (_s.userId() == uid && reply.code == 0 && reply.data.is_object()) {
        _ingest(reply.data, uid);
    }
}

void GatewayAdsFeed::_ingest(const Json& data, qint64 uid) {
    using account_wire::at;
    const Json& mobile = at(data, "mobile");
    QList<OpsPopup> popups = OpsPopup::fromMobile(mobile);
    std::optional<GuestQuotaCycle> cycle;
    if (uid > 0) {
        if (const Json& upsell = at(mobile, "upsell"); upsell.is_object()) {
            cycle = GuestQuotaCycle::parse(at(upsell, "quota_cycle"));
        }
    }
    const qint64 quotaUserId = cycle ? uid : 0;
    // Popups count as unchanged when their ledger keys match in order.
    const bool sameKeys = std::ranges::equal(popups, _popups, {}, &OpsPopup::ledgerKey, &OpsPopup::ledgerKey);
    // Without `_loaded`, a first reply that is empty would pass as unchanged and emit nothing.
    const bool same = _loaded && sameKeys && cycle == _quotaCycle && quotaUserId == _quotaUserId;
    _popups = std::move(popups);
    _quotaCycle = std::move(cycle);
    _quotaUserId = quotaUserId;
    _loaded = true;
    ++_replies;
    if (!same) {
        emit changed();
    }
}

// Popups stay, since only the quota cycle belongs to a user.
void GatewayAdsFeed::onAccountChanged() {
    ++_generation;
    const bool held = _quotaCycle.has_value();
    _quotaCycle.reset();
    _quotaUserId = 0;
    if (held) {
        emit changed();
    }
    if (started()) {
        _startTimer = _s.clock.singleShot(ACCOUNT_CHANGE_DELAY, [this] { refreshInBackground(); });
    }
}

// The owner is checked on each read: a cycle stored for user 7 gives none once the id is 8.
std::optional<GuestQuotaCycle> GatewayAdsFeed::quotaCycle() const {
    const qint64 uid = _s.userId();
    return uid > 0 && uid == _quotaUserId ? _quotaCycle : std::nullopt;
}

GatewayAdsFeedHooks installGatewayAdsFeedRuntime(GatewayAdsFeed& feed, GatewayClient& gateway) {
    GatewayAdsFeedHooks hooks{.gateway = &gateway};
    hooks.accountListener = QObject::connect(&gateway.events(), &GatewayEvents::accountChanged, &feed,
                                             [&feed] { feed.onAccountChanged(); });
    feed.start();
    return hooks;
}

void uninstallGatewayAdsFeedRuntime(GatewayAdsFeed& feed, GatewayAdsFeedHooks& hooks) {
    QObject::disconnect(hooks.accountListener);
    hooks = {};
    feed.stop();
}
