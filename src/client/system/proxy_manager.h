#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "system/proxy_state_source.h"

class Clock;
class LogSink;
class ProcessRunner;
class SystemProxySettings;
class Timer;

namespace proxy {
class Proxy;
}

// What ProxyManager needs besides its services.
struct ProxyManagerSettings {
    std::function<bool()> isExiting;  // the process-wide exiting flag; set once, never cleared
    QString guardPath;                // the crash-guard program, see crashGuardPath()
    qint64 clientPid = 0;             // handed to the crash guard
};

// Keeps the current user's system proxy in step with the proxy state: on while the proxy runs
// with the system-proxy switch on and the client is not exiting, off otherwise. Every 15 s it
// takes the setting back when another program has changed it, and at the first start of the
// proxy it starts the crash guard, once per process. Lives as long as the process.
class ProxyManager : public QObject {
    Q_OBJECT
public:
    ProxyManager(ProxyStateSource& source, proxy::Proxy& channel, SystemProxySettings& settings, ProcessRunner& runner,
                 Clock& clock, LogSink& log, ProxyManagerSettings options, QObject* parent = nullptr);
    ~ProxyManager() override;

    // Applies the current state at once, then every state that differs from the last applied
    // one, and arms the 15 s guard.
    void start();

private:
    void onStateChanged();
    void updateProxy(const ManagedProxyState& state);
    void ensureCrashGuard(int port);
    bool isExiting() const;
    QCoro::Task<void> guardTick();

    ProxyStateSource& _source;
    proxy::Proxy& _channel;
    SystemProxySettings& _settings;
    ProcessRunner& _runner;
    Clock& _clock;
    LogSink& _log;
    ProxyManagerSettings _options;
    std::optional<ManagedProxyState> _applied;
    std::unique_ptr<Timer> _guardTimer;
    bool _crashGuardTried = false;
};

// The crash guard beside the client: "VemraClientGuard" and the platform's executable extension.
QString crashGuardPath(const QString& executableDir, const QString& executableExtension);
