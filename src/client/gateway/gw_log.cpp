#include "gateway/gw_log.h"

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include "common/print.h"

namespace {

constexpr auto PREFIX = "[GW] ";  // tells gateway lines apart in the shared log
constexpr auto MASK = "***";      // stands for what a masked host or URL hides

GwLogSink& installedSink() {
    static GwLogSink sink;
    return sink;
}

void printToConsole(const QString& message) { qDebug().noquote() << QLatin1String(PREFIX) + message; }

}  // namespace

void setGwLogSink(GwLogSink sink) { installedSink() = std::move(sink); }

GwLogSink commonPrintGwLogSink(CommonPrint& print) {
    return [print = QPointer<CommonPrint>(&print)](const QString& message) {
        if (print) {
            print->log(QLatin1String(PREFIX) + message);
        } else {
            printToConsole(message);
        }
    };
}

void gwLog(const QString& message) noexcept {
    try {
        if (const auto& sink = installedSink()) {
            sink(message);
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
