#pragma once

#include <memory>
#include <optional>

#include "platform/linux/gsettings_proxy_settings.h"
#include "platform/linux/state_file_proxy_settings.h"

class ProcessRunner;

// The Linux system proxy: the desktop's proxy schema when it is installed, otherwise the
// client's own state file. The choice is made once, at the first call.
class DesktopProxySettings final : public SystemProxySettings {
public:
    // `stateFilePath` is the state file in the support folder, used without the schema.
    DesktopProxySettings(ProcessRunner& runner, QString stateFilePath);

    QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) override;
    QCoro::Task<bool> stopProxy() override;
    QCoro::Task<SystemProxyReading> read() override;

private:
    QCoro::Task<SystemProxySettings*> backend();

    GsettingsProxySettings _gsettings;
    StateFileProxySettings _stateFile;
    std::optional<bool> _useGsettings;
};
