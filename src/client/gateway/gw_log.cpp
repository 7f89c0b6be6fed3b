#include "gateway/gw_log.h"

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include "common/print.h"

namespace {

constexpr auto PREFIX = "[GW] ";  // tells gateway lines apart in the shared log
constexpr auto MASK = "***";      // stands for what a masked host or URL hides

void printToConsole(const QString& message) { qDebug().noquote() << QLatin1String(PREFIX) + message; }

}  // namespace

GwLog::GwLog(Sink sink, Start start) : _sink(std::move(sink)), _open(start == Start::open) {}

GwLog::Sink GwLog::toPrint(CommonPrint& print) {
    return [print = QPointer<CommonPrint>(&print)](const QString& message) {
        if (print) {
            print->log(QLatin1String(PREFIX) + message);
        } else {
            printToConsole(message);
        }
    };
}

void GwLog::operator()(const QString& message) const noexcept {
    try {
        if (_open && _sink) {
            _sink(message);
        } else {
            printToConsole(message);
        }
    } catch (...) {
        // A log line is never worth a failure of the request that writes it.
    }
}

QString gwMaskHost(const QString& host) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        return QLatin1String(MASK);
    }
    const qsizetype dot = trimmed.indexOf(u'.');
    if (dot > 0) {
        return trimmed.left(dot) + u'.' + QLatin1String(MASK);
    }
    return trimmed.left(1) + QLatin1String(MASK);
}

QString gwMaskUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return QLatin1String(MASK);
    }
    return parsed.scheme() + QStringLiteral("://") + gwMaskHost(parsed.host());
}
