#pragma once

#include <QtCore/QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class LogSink;
class SystemProxySettings;

namespace proxy {

// The client's side of the "proxy" channel: switches the current user's system proxy through
// the platform's implementation. One instance per process.
class Proxy {
public:
    Proxy(SystemProxySettings& platform, LogSink& log);

    // "StartProxy" with the mixed port and the bypass patterns: afterwards the system proxy reads
    // enabled with "127.0.0.1:<port>". Answers the platform's boolean; a failure is logged and
    // answers false. Never throws.
    QCoro::Task<std::optional<bool>> startProxy(int port, QStringList bypassDomain);

    // "StopProxy": afterwards the system proxy no longer reads enabled. Answers like startProxy.
    QCoro::Task<std::optional<bool>> stopProxy();

private:
    SystemProxySettings& _platform;
    LogSink& _log;
};

}  // namespace proxy
