#pragma once

#include "platform/system_proxy_settings.h"

class ProcessRunner;

// The desktop proxy of GNOME and the desktops that share its schema (org.gnome.system.proxy),
// written and read through the gsettings program.
class GsettingsProxySettings final : public SystemProxySettings {
public:
    explicit GsettingsProxySettings(ProcessRunner& runner);

    // Whether the schema is installed (false too when gsettings cannot be started).
    QCoro::Task<bool> isAvailable();

    QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) override;
    QCoro::Task<bool> stopProxy() override;
    QCoro::Task<SystemProxyReading> read() override;

private:
    QCoro::Task<void> set(QString schema, QString key, QString value);
    QCoro::Task<QByteArray> get(QString schema, QString key);

    ProcessRunner& _runner;
};
