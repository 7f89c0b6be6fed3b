#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

// The current user's system proxy, read back in the shape of the Windows Internet Settings values
// the client checks.
struct SystemProxyReading {
    int enable = 0;      // "ProxyEnable": 1 while the desktop sends traffic to the manual proxy
    QString server;      // "ProxyServer": "<host>:<port>" of the HTTP proxy, "" when none is set
    QStringList bypass;  // the hosts that go direct

    bool operator==(const SystemProxyReading&) const = default;
};

// The host the system proxy points at: the core's mixed port listens on loopback only.
inline constexpr auto SYSTEM_PROXY_HOST = "127.0.0.1";

// The desktop's system-proxy setting: the "proxy" channel's two methods and the read-back of its
// values. The calls resume once the setting has been written or read.
class SystemProxySettings {
public:
    virtual ~SystemProxySettings() = default;

    // "StartProxy": the system proxy becomes 127.0.0.1:`port` for HTTP and HTTPS, with
    // `bypassDomain` going direct. Answers true once the setting holds. Throws PlatformError with
    // the reason when it cannot be written.
    virtual QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) = 0;

    // "StopProxy": the system proxy is switched off (the addresses stay). Answers true once it
    // is off. Throws PlatformError when it cannot be written.
    virtual QCoro::Task<bool> stopProxy() = 0;

    // Reads the setting back. Throws PlatformError when it cannot be read.
    virtual QCoro::Task<SystemProxyReading> read() = 0;
};
