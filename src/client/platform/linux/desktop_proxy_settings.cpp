/*
 * Forwards each proxy call to one of two backends, gsettings or the state file. backend() probes
 * gsettings and keeps the answer, so a later start, stop or read reaches the same store.
 */
#include "platform/linux/desktop_proxy_settings.h"

DesktopProxySettings::DesktopProxySettings(ProcessRunner& runner, QString stateFilePath)
    : _gsettings(runner), _stateFile(std::move(stateFilePath)) {}

QCoro::Task<SystemProxySettings*> DesktopProxySettings::backend() {
    if (!_useGsettings) {
        const bool available = co_await _gsettings.isAvailable();
        _useGsettings = available;
    }
    // Both backends are members, so the pointer stays valid as long as this object lives.
    co_return *_useGsettings ? static_cast<SystemProxySettings*>(&_gsettings) : &_stateFile;
}

QCoro::Task<bool> DesktopProxySettings::startProxy(int port, QStringList bypassDomain) {
    auto* settings = co_await backend();
    co_return co_await settings->startProxy(port, std::move(bypassDomain));
}

QCoro::Task<bool> DesktopProxySettings::stopProxy() {
    auto* settings = co_await backend();
    co_return co_await settings->stopProxy();
}

QCoro::Task<SystemProxyReading> DesktopProxySettings::read() {
    auto* settings = co_await backend();
    co_return co_await settings->read();
}
