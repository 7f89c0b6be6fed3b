/*
 * Forwards both switches to the platform's settings and turns a std::exception into a logged
 * warning and the answer false.
 */
#include "system/proxy.h"

#include "common/log_sink.h"
#include "platform/system_proxy_settings.h"

namespace proxy {

Proxy::Proxy(SystemProxySettings& platform, LogSink& log) : _platform(platform), _log(log) {}

QCoro::Task<std::optional<bool>> Proxy::startProxy(int port, QStringList bypassDomain) {
    try {
        // Awaited inside the try because a failure in the platform's task is rethrown here;
        // returning the task unawaited would bypass the handler.
        co_return co_await _platform.startProxy(port, std::move(bypassDomain));
    } catch (const std::exception& e) {
        _log.warning(QStringLiteral("[proxy] StartProxy failed: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<std::optional<bool>> Proxy::stopProxy() {
    try {
        co_return co_await _platform.stopProxy();
    } catch (const std::exception& e) {
        _log.warning(QStringLiteral("[proxy] StopProxy failed: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

}  // namespace proxy
