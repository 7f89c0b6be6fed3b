/*
 * Drives the system proxy along two paths. A change signal runs onStateChanged, which drops
 * repeats and lets updateProxy switch the proxy on or off; a repeating timer runs guardTick, which
 * reads the real setting and switches it on again if it differs. Both paths start the channel's
 * tasks detached, so _applied records the state last requested and not whether the switch
 * succeeded.
 */
#include "system/proxy_manager.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "common/string_extension.h"
#include "platform/process_runner.h"
#include "platform/system_proxy_settings.h"
#include "system/proxy.h"

namespace {
constexpr auto GUARD_INTERVAL = std::chrono::seconds{15};  // how soon a setting another program changed is taken back
constexpr auto GUARD_NAME = "VemraClientGuard";  // restores the system proxy when the client dies
constexpr auto LOCAL_HOST = "127.0.0.1:";  // the core's mixed port listens on loopback only

bool wantsSystemProxy(const ManagedProxyState& state) { return state.isStart && state.systemProxy; }
}  // namespace

QString crashGuardPath(const QString& executableDir, const QString& executableExtension) {
    return QDir(executableDir).filePath(QString::fromLatin1(GUARD_NAME) + executableExtension);
}

ProxyManager::ProxyManager(ProxyStateSource& source, proxy::Proxy& channel, SystemProxySettings& settings,
                           ProcessRunner& runner, Clock& clock, LogSink& log, ProxyManagerSettings options, QObject* parent)
    : QObject(parent),
      _source(source),
      _channel(channel),
      _settings(settings),
      _runner(runner),
      _clock(clock),
      _log(log),
      _options(std::move(options)) {}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the complete
// type to delete it.
ProxyManager::~ProxyManager() = default;

void ProxyManager::start() {
    // The unique connection and the timer check below let start() be called again without doubling
    // signals or ticks.
    connect(&_source, &ProxyStateSource::changed, this, &ProxyManager::onStateChanged, Qt::UniqueConnection);
    onStateChanged();
    if (!_guardTimer) {
        _guardTimer = _clock.createTimer();
        _guardTimer->setSingleShot(false);
        _guardTimer->setCallback([this] { detached(guardTick()); });
        _guardTimer->start(GUARD_INTERVAL);
    }
}

void ProxyManager::onStateChanged() {
    auto state = _source.current();
    // _applied is empty at first, so the first state is acted on even when it is off: that run
    // calls stopProxy.
    if (_applied && *_applied == state) {
        return;
    }
    _applied = state;
    updateProxy(state);
}

void ProxyManager::updateProxy(const ManagedProxyState& state) {
    _log.debug(QStringLiteral("updateProxy isStart: ") + StringExtension::boolText(state.isStart) +
               QStringLiteral(" systemProxy: ") + StringExtension::boolText(state.systemProxy) +
               QStringLiteral(" port: ") + QString::number(state.port));
    // Exiting overrides the state: a change that arrives during exit switches the proxy off even
    // if the state still wants it on.
    if (wantsSystemProxy(state) && !isExiting()) {
        detached(_channel.startProxy(state.port, state.bassDomain));
        ensureCrashGuard(state.port);
        return;
    }
    detached(_channel.stopProxy());
}

void ProxyManager::ensureCrashGuard(int port) {
    if (_crashGuardTried) {
        return;
    }
    // Set before the file check, so a missing guard program is looked for and logged once. A
    // failed spawn clears it again below.
    _crashGuardTried = true;
    if (!QFileInfo::exists(_options.guardPath)) {
        _log.info(QStringLiteral("[crash-guard] ") + _options.guardPath + QStringLiteral(" missing, skip"));
        return;
    }
    const QString pid = QString::number(_options.clientPid);
    const QString portText = QString::number(port);
    try {
        _runner.startDetached(_options.guardPath, {QStringLiteral("--spawn"), pid, portText});
        _log.info(QStringLiteral("[crash-guard] spawned (pid=") + pid + QStringLiteral(", port=") + portText + u')');
    } catch (const std::exception& e) {
        _crashGuardTried = false;  // the next application of the proxy tries again
        _log.info(QStringLiteral("[crash-guard] spawn failed: ") + QString::fromUtf8(e.what()));
    }
}

// An unset function counts as not exiting.
bool ProxyManager::isExiting() const { return _options.isExiting && _options.isExiting(); }

QCoro::Task<void> ProxyManager::guardTick() {
    const auto state = _source.current();
    // A tick restores only the "on" state; when the proxy is not wanted, whatever another program
    // has set is left alone.
    if (isExiting() || !wantsSystemProxy(state)) {
        co_return;
    }
    // The manager may be destroyed while the read below is pending. `self` and `state` live in the
    // coroutine frame and stay usable, but members may be touched only after `self` is tested,
    // which is why that test comes first in the later condition.
    QPointer<ProxyManager> self(this);
    SystemProxyReading reading;
    try {
        reading = co_await _settings.read();
    } catch (const std::exception& e) {
        if (self) {
            _log.info(QStringLiteral("[proxy-guard] registry check failed: ") + QString::fromUtf8(e.what()));
        }
        co_return;
    }
    // The state may have moved on while the setting was read: reclaim only what is still wanted.
    if (!self || isExiting() || _source.current() != state) {
        co_return;
    }
    const QString expected = QString::fromLatin1(LOCAL_HOST) + QString::number(state.port);
    if (reading.enable == 1 && reading.server == expected) {
        co_return;
    }
    _log.info(QStringLiteral("[proxy-guard] system proxy overwritten externally (enable=") + QString::number(reading.enable) +
              QStringLiteral(", server=\"") + reading.server + QStringLiteral("\", expected ") + expected +
              QStringLiteral("), reclaimed"));
    detached(_channel.startProxy(state.port, state.bassDomain));
}
