// The health tick of a connection that is up, and the line-health hint it and the smart switch set.
#include "connect/connect_flow_manager.h"

#include <QtCore/QPointer>

#include <exception>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "selection/smart_select_engine.h"

namespace {

// The source the tick's measurements name.
constexpr auto HEALTH_SOURCE = "health";

// The tick's delay test ran out of its 6 s.
class HealthDelayTimedOut : public std::exception {
public:
    const char* what() const noexcept override { return "delay test timed out"; }
};

}  // namespace

void ConnectFlowManager::_startHealthTimer() {
    // A new timer replaces any earlier one. Its callback only starts a detached tick, so a slow
    // tick does not hold up the next period.
    _healthTimer = _s.clock.createTimer();
    _healthTimer->setSingleShot(false);
    _healthTimer->setCallback([this] { detached(_healthTick()); });
    _healthTimer->start(HEALTH_PERIOD);
}

void ConnectFlowManager::_stopHealthTimer() { _healthTimer.reset(); }

QCoro::Task<void> ConnectFlowManager::_healthTick() {
    const QPointer<ConnectFlowManager> self(this);
    if (_disposed || _s.global.isExiting) {
        co_return;
    }
    // Nothing runs any more, so the tick ends its own timer; _startHealthTimer makes a new one.
    if (!_running()) {
        _stopHealthTimer();
        co_return;
    }
    const std::optional<QString> node = _currentNode();
    // The tick is skipped but the timer stays. During a round the checks already measure the line.
    if (!_coreConnected() || _s.flow.phase() == ConnectFlowPhase::checking || !node) {
        co_return;
    }
    LogSink& log = _s.log;
    try {
        co_await _healthTickBody(*node);
    } catch (const WaitEnded&) {
        // Must stand before the general handlers, which would log an ended wait as a tick error
        // and swallow it.
        throw;
    } catch (const std::exception& e) {
        if (self) {
            log.warning(QStringLiteral("[health-check] tick error (ignored): ") + QString::fromUtf8(e.what()));
        }
    } catch (...) {
        if (self) {
            log.warning(QStringLiteral("[health-check] tick error (ignored): unknown error"));
        }
    }
}

QCoro::Task<void> ConnectFlowManager::_healthTickBody(QString node) {
    const QPointer<ConnectFlowManager> self(this);
    LogSink& log = _s.log;
    const QString source = QString::fromLatin1(HEALTH_SOURCE);
    _recheckNode(node, source);
    const QString testUrl = _s.cells.read(appSettingProvider).testUrl;
    // A timeout is thrown, not returned as a delay, so it ends in _healthTick's handler as a
    // logged, ignored error and does not mark the line.
    const Delay delay = co_await withTimeout(_s.clock, _s.core.getDelay(testUrl, node), HEALTH_DELAY_LIMIT,
                                             []() -> Delay { throw HealthDelayTimedOut(); });
    if (!self || !_running()) {
        co_return;
    }
    // No value, 0 and negative values all count as unreachable.
    if (!delay.value || *delay.value < 1) {
        log.info(QStringLiteral("[health-check] node ") + logQuoted(node) + QStringLiteral(" 204 unreachable, re-checking"));
        // The mark must come before the checks are scheduled: it stores the token of the round
        // that is ending, and _settleLineHint waits for a different one.
        _markLineSuspect();
        scheduleChecks();
        co_return;
    }
    const bool tun = _enhancedIntent();
    // In TUN mode the adapter carries direct traffic, so the probe needs no proxy; otherwise it
    // goes through the mixed port.
    const DataProbeResult result = co_await _probe(tun ? ProbeVia::direct : ProbeVia::mixed, _mixedPort());
    if (!self || !_running()) {
        co_return;
    }
    SmartSelectEngine& engine = _s.smartSelect;
    const NodeTransport transport = _transportOfNode(node);
    if (result.ok) {
        engine.recordSession(node, result.bytes, result.ms, true, source, transport);
        if (_s.global.dataStuckHint.value()) {
            _s.global.dataStuckHint = false;
        }
        detached(engine.exploreOne(_candidateNames(node), _candidateTypes()));
        co_return;
    }
    _markLineSuspect();
    // A negative count means the probe measured no amount. It is recorded as -1, with
    // "inconclusive" when no error code came; a count of 0 or more is recorded as it is.
    if (result.bytes < 0) {
        const QString code = result.errorCode.isEmpty() ? QStringLiteral("inconclusive") : result.errorCode;
        engine.recordSession(node, -1, result.ms, false, source, transport, code, result.layer);
        log.info(QStringLiteral("[health-check] node ") + logQuoted(node) +
                 QStringLiteral(" data probe timed out, re-checking (treat as unusable)"));
    } else {
        engine.recordSession(node, result.bytes, result.ms, false, source, transport, result.errorCode, result.layer);
        log.info(QStringLiteral("[health-check] node ") + logQuoted(node) +
                 QStringLiteral(" data frozen (<16KB), re-checking"));
    }
    scheduleChecks();
}

void ConnectFlowManager::_markLineSuspect() {
    if (!_confirmConfig()) {
        return;
    }
    _suspectToken = _s.flow.token();
    _setLineHint(LineHint::suspect);
}

// Takes a suspect hint back once a later round has ended. If the mark was made at token 7, the
// hint stays while the token is 7 and settles when a round with another token leaves checking.
void ConnectFlowManager::_settleLineHint(ConnectFlowPhase phase) {
    const std::optional<LineHint> hint = _s.global.lineHint.value();
    if (!hint) {
        return;
    }
    if (phase == ConnectFlowPhase::idle) {
        _clearLineHint();
        return;
    }
    if (*hint != LineHint::suspect || phase == ConnectFlowPhase::checking) {
        return;
    }
    if (_suspectToken == _s.flow.token()) {
        return;  // no new round has run since the mark
    }
    _suspectToken.reset();
    // The hint becomes marginal only if the node noted as marginal is still the current one;
    // otherwise it is removed.
    const bool marginal = _marginalNode && _marginalNode == _currentNode();
    _setLineHint(marginal ? std::optional<LineHint>(LineHint::marginal) : std::nullopt);
}

void ConnectFlowManager::_setLineHint(std::optional<LineHint> hint) {
    // Writes only a changed value, so an unchanged hint causes no notification.
    if (_s.global.lineHint.value() != hint) {
        _s.global.lineHint = hint;
    }
}

// The token and the noted node go with the hint, so nothing from this connection affects a later
// one.
void ConnectFlowManager::_clearLineHint() {
    _suspectToken.reset();
    _marginalNode.reset();
    _setLineHint(std::nullopt);
}
