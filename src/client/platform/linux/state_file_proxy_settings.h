#pragma once

#include "platform/system_proxy_settings.h"

// For desktops without a proxy schema: the setting lives in a small JSON file of the client's
// own, replaced whole on every write, so the read-back logic still runs. A missing file reads as
// a proxy that is off.
class StateFileProxySettings final : public SystemProxySettings {
public:
    explicit StateFileProxySettings(QString filePath);

    QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) override;
    QCoro::Task<bool> stopProxy() override;
    QCoro::Task<SystemProxyReading> read() override;

private:
    SystemProxyReading load() const;
    void store(const SystemProxyReading& reading) const;

    QString _filePath;
};
