#include "platform/linux/boot_clock_observation.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <stdexcept>

#include <time.h>

QCoro::Task<Json> BootClockObservation::invoke(QString method) {
    if (method != QLatin1String(METHOD_SNAPSHOT)) {
        throw std::runtime_error("recovery observation: unknown method");
    }
    QFile file(_bootIdFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("recovery observation: boot id unreadable");
    }
    const QString scope = QString::fromLatin1(file.readAll()).trimmed().remove(u'-').toLower();
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    timespec now{};
    const bool read = clock_gettime(CLOCK_MONOTONIC, &now) == 0;
    Json reply = Json::object();
    reply["scope"] = scope.toStdString();
    // The monotonic clock never restarts within a boot.
    reply["epoch"] = 0;
    reply["monotonic_ms"] = read ? static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000 : 0;
    reply["available"] = read && hex.match(scope).hasMatch();
    co_return reply;
}
