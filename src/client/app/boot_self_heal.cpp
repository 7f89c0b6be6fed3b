/*
 * Runs the gateway repair once under a time limit and keeps its answer for later callers.
 */
#include "app/boot_self_heal.h"

#include <QtCore/QPointer>

#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "gateway/gateway_healing.h"

BootSelfHeal::BootSelfHeal(GatewayHealing& healing, Clock& clock, LogSink& log)
    : _healing(healing), _clock(clock), _log(log) {}

QCoro::Task<bool> BootSelfHeal::run() {
    if (_tried) {
        co_return _ok;
    }
    QPointer<BootSelfHeal> self(this);
    // Set before the wait, so a call made meanwhile starts no second repair; it gets _ok, still
    // false then.
    _tried = true;
    _log.warning(QStringLiteral("boot self-heal: gateway request failed on startup, running fallback rescue…"));
    bool ok = false;
    try {
        auto repairing = withTimeout(_clock, _healing.repairConnection(), SELF_HEAL_LIMIT, [] { return false; });
        ok = co_await std::move(repairing);
    } catch (...) {
        ok = false;
    }
    // The object may have gone during the wait; the local result is still valid then.
    if (!self) {
        co_return ok;
    }
    _ok = ok;
    _log.info(QStringLiteral("boot self-heal: rescue ") + (ok ? QStringLiteral("ok → retry") : QStringLiteral("no-op")));
    co_return ok;
}
