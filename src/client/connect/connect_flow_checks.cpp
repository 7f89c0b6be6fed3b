/*
 * Coroutine checks of the TUN adapter and the system proxy, which write their results into the
 * flow under the token of the round they were started for. Both poll until the wanted condition
 * appears or their tries or time run out, and the proxy check applies the setting once more before
 * it fails. Objects and rounds can end during any wait, so after a wait the code tests the
 * lifetime marker, and the token where a stale round must stop, before going on.
 */
#include "connect/connect_flow_checks.h"

#include "common/log_sink.h"
#include "connect/connect_flow_rules.h"
#include "platform/network_interfaces.h"
#include "platform/system_proxy_settings.h"
#include "system/proxy.h"

// No value means no matching adapter was found, while an empty text means the adapter exists but
// has no address yet; callers must keep the two apart.
std::optional<QString> findOwnTunAdapterIp(const NetworkInterfaces& interfaces) {
    try {
        for (const NetworkInterfaceInfo& info : interfaces.list()) {
            if (ConnectFlowRules::isOwnTunAdapterName(info.name)) {
                return info.addresses.isEmpty() ? QString() : info.addresses.first().toString();
            }
        }
    } catch (...) {
        // An interface list that cannot be had finds nothing.
    }
    return std::nullopt;
}

ConnectFlowChecks::ConnectFlowChecks(Services services) : _s(std::move(services)) {}

ConnectFlowChecks::~ConnectFlowChecks() = default;

bool ConnectFlowChecks::current(const std::weak_ptr<int>& alive, ConnectFlow::Token token) const {
    // The lifetime marker is tested first, so the short circuit keeps _s from being read once the
    // object is gone.
    return !alive.expired() && _s.flow.token() == token;
}

QCoro::Task<bool> ConnectFlowChecks::checkAdapter(ConnectFlow::Token token) {
    // This weak copy lives in the coroutine frame and so outlasts the object; after each co_await
    // it must be tested before a member is touched.
    const std::weak_ptr<int> alive = _alive;
    ConnectFlow& flow = _s.flow;
    flow.setStep(token, ConnectStepId::adapterAuth, ConnectStepStatus::running);
    bool helperRunning = false;
    if (_s.checkService) {
        try {
            helperRunning = co_await _s.checkService() == WindowsHelperServiceStatus::running;
        } catch (const WaitEnded&) {
            // An ended wait is passed on to the caller instead of being taken as a helper that is
            // not running.
            throw;
        } catch (...) {
            helperRunning = false;
        }
        if (alive.expired()) {
            co_return false;
        }
    }
    // A helper that is not running is not failed yet: the step stays running, because an adapter
    // found below still settles it as ok.
    if (helperRunning) {
        flow.setStep(token, ConnectStepId::adapterAuth, ConnectStepStatus::ok);
    }
    flow.setStep(token, ConnectStepId::adapterUp, ConnectStepStatus::running);
    std::optional<QString> address;
    for (int attempt = 0; attempt < ADAPTER_TRIES; ++attempt) {
        if (!current(alive, token)) {
            co_return false;
        }
        address = findOwnTunAdapterIp(_s.interfaces);
        // Tests for presence, not content, so an adapter without an address also ends the search.
        if (address) {
            break;
        }
        co_await _s.clock.sleepFor(ADAPTER_RETRY);
    }
    // The last try also ends in a sleep, during which the round may have been replaced.
    if (!current(alive, token)) {
        co_return false;
    }
    if (!address) {
        std::optional<QString> rival;
        try {
            // The result becomes the detail of the failed step; a detection that throws only loses
            // that detail.
            rival = _s.detectRivalVpnAdapter ? _s.detectRivalVpnAdapter() : std::nullopt;
        } catch (...) {
            rival.reset();
        }
        if (!helperRunning) {
            flow.setStep(token, ConnectStepId::adapterAuth, ConnectStepStatus::fail, std::nullopt,
                         ConnectFailReason::helperNotRunning, ConnectRepair::reauthorize);
        }
        // With the helper running, adapterAuth stays ok and only this step fails, offering
        // reconnect; without it both steps fail and offer reauthorize.
        flow.setStep(token, ConnectStepId::adapterUp, ConnectStepStatus::fail, rival, ConnectFailReason::adapterMissing,
                     helperRunning ? ConnectRepair::reconnect : ConnectRepair::reauthorize);
        co_return false;
    }
    // The adapter being there settles this step even when the helper query failed or gave another
    // status.
    flow.setStep(token, ConnectStepId::adapterAuth, ConnectStepStatus::ok);
    flow.setStep(token, ConnectStepId::adapterUp, ConnectStepStatus::ok,
                 address->isEmpty() ? std::nullopt : std::optional<QString>(*address));
    co_return true;
}

QCoro::Task<void> ConnectFlowChecks::checkSystemProxy(ConnectFlow::Token token, int port, QStringList bypass) {
    const std::weak_ptr<int> alive = _alive;
    ConnectFlow& flow = _s.flow;
    flow.setStep(token, ConnectStepId::proxyApply, ConnectStepStatus::running);
    bool applied = co_await waitProxyApplied(token, port, PROXY_FIRST_WAIT);
    if (alive.expired()) {
        co_return;
    }
    // False can also mean that the round went stale during the wait, which is why the token is
    // tested again before anything is applied.
    if (!applied) {
        // A stale round, a stop or an exit must not switch the system proxy back on: it would
        // point at a port nothing listens on.
        if (!current(alive, token) || (_s.mayApplySystemProxy && !_s.mayApplySystemProxy())) {
            co_return;
        }
        _s.log.info(QStringLiteral("[connect-flow] system proxy not applied, reclaiming"));
        if (_s.proxyChannel != nullptr) {
            co_await _s.proxyChannel->startProxy(port, bypass);
            if (alive.expired()) {
                co_return;
            }
        }
        // The setting counts only once it is read back, so the result of startProxy is not used
        // and a second wait decides.
        applied = co_await waitProxyApplied(token, port, PROXY_SECOND_WAIT);
        if (alive.expired()) {
            co_return;
        }
        if (!applied) {
            flow.setStep(token, ConnectStepId::proxyApply, ConnectStepStatus::fail, std::nullopt,
                         ConnectFailReason::proxyNotApplied, ConnectRepair::reapplyProxy);
            co_return;
        }
    }
    flow.setStep(token, ConnectStepId::proxyApply, ConnectStepStatus::ok, ConnectFlowRules::expectedProxyServer(port));
}

QCoro::Task<bool> ConnectFlowChecks::waitProxyApplied(ConnectFlow::Token token, int port, Millis limit) {
    const std::weak_ptr<int> alive = _alive;
    Clock& clock = _s.clock;
    const MonoTime deadline = clock.monotonic() + limit;
    while (clock.monotonic() < deadline) {
        if (!current(alive, token)) {
            co_return false;
        }
        const bool applied = co_await isSystemProxyApplied(port);
        if (alive.expired()) {
            co_return false;
        }
        if (applied) {
            co_return true;
        }
        co_await clock.sleepFor(PROXY_POLL);
    }
    // The last sleep may run past the deadline, so one more read catches a setting applied
    // meanwhile; even a limit of zero gets this one read.
    if (!current(alive, token)) {
        co_return false;
    }
    co_return co_await isSystemProxyApplied(port);
}

QCoro::Task<bool> ConnectFlowChecks::isSystemProxyApplied(int port) {
    if (_s.systemProxy == nullptr) {
        // Without a reader there is nothing to compare, and the check counts as passed so that the
        // round is not failed on missing evidence.
        co_return true;
    }
    try {
        const SystemProxyReading reading = co_await _s.systemProxy->read();
        co_return ConnectFlowRules::systemProxyPointsAt(reading.enable == 1, reading.server, port);
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        // A failed read is likewise no proof of a missing proxy, so it neither triggers a new
        // apply nor fails the step.
        co_return true;
    }
}
