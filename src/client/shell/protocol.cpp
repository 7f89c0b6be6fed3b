/*
 * Registers a URL scheme for the executable path given at construction and turns a refusal into a
 * logged warning.
 */
#include "shell/protocol.h"

#include "common/log_sink.h"
#include "platform/url_protocols.h"

const QStringList& Protocol::schemes() {
    // Built on the first call and shared by reference from then on.
    static const QStringList schemes{QStringLiteral("clash"), QStringLiteral("clashmeta"), QStringLiteral("tolvane")};
    return schemes;
}

Protocol::Protocol(UrlProtocolRegistry& registry, QString executablePath, LogSink& log)
    : _registry(registry), _executable(std::move(executablePath)), _log(log) {}

void Protocol::registerScheme(const QString& scheme) {
    if (!_registry.registerScheme(scheme, _executable)) {
        _log.warning(QStringLiteral("protocol register failed: ") + scheme);
    }
}
