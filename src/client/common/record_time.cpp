/*
 * Converts wall-clock times to and from local-time text and formats durations. Both time writers
 * share one layout and differ only in the separator, and the parser accepts either. Written text
 * carries no zone, so it reads back as the same moment only under the same local zone rules.
 */
#include "common/record_time.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

namespace {

// Splits a time into whole seconds (floored) and the microseconds past them.
std::pair<qint64, qint64> split(WallTime time) {
    const qint64 micros = time.time_since_epoch().count();
    qint64 seconds = micros / 1'000'000;
    qint64 rest = micros % 1'000'000;
    // Division truncates toward zero, so times before the epoch are floored here: -1 microsecond
    // becomes second -1 with 999999 left over.
    if (rest < 0) {
        rest += 1'000'000;
        --seconds;
    }
    return {seconds, rest};
}

QString localText(WallTime time, QChar separator) {
    const auto [seconds, micros] = split(time);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd")) + separator + local.toString(QStringLiteral("HH:mm:ss"));
    text += u'.' + QString::number(micros / 1000).rightJustified(3, u'0');
    // Milliseconds always show, microseconds only when nonzero: 5000 gives .005 and 5001 gives
    // .005001.
    if (micros % 1000 != 0) {
        text += QString::number(micros % 1000).rightJustified(3, u'0');
    }
    return text;
}

}  // namespace

QString isoLocalText(WallTime time) { return localText(time, u'T'); }

QString dateTimeText(WallTime time) { return localText(time, u' '); }

std::optional<WallTime> parseIsoTime(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?\z)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Absent seconds capture as an empty text, which toInt turns into 0, so 10:30 means 10:30:00.
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !clock.isValid()) {
        return std::nullopt;
    }
    QDateTime moment;
    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        moment = QDateTime(date, clock, Qt::LocalTime);
    } else if (zone == u'Z') {
        moment = QDateTime(date, clock, QTimeZone::utc());
    } else {
        const int sign = zone.front() == u'-' ? -1 : 1;
        const QString digits = zone.mid(1).remove(u':');
        // With the colon removed, +05:30 and +0530 both give 5 * 3600 + 30 * 60 = 19800 seconds;
        // +05 has no minutes part.
        const int offset = digits.left(2).toInt() * 3600 + (digits.size() > 2 ? digits.mid(2).toInt() * 60 : 0);
        moment = QDateTime(date, clock, QTimeZone(sign * offset));
    }
    if (!moment.isValid()) {
        return std::nullopt;
    }
    // Stored texts have four-digit years: a moment whose local date leaves them (an offset past
    // 0001-01-01 or 9999-12-31) could not be written back.
    const int localYear = moment.toLocalTime().date().year();
    if (localYear < 1 || localYear > 9999) {
        return std::nullopt;
    }
    // Padding on the right makes the digits microseconds: .5 becomes 500000, and no fraction
    // becomes 0. Adding it to the floored second reverses split, also before the epoch.
    const qint64 fraction = match.captured(7).leftJustified(6, u'0').toLongLong();
    return WallTime{Micros{moment.toSecsSinceEpoch() * 1'000'000 + fraction}};
}

QString durationText(Micros duration) {
    qint64 micros = duration.count();
    const QString sign = micros < 0 ? QStringLiteral("-") : QString();
    // The sign is taken off first so the remainders below stay positive: -1.5 seconds gives
    // -0:00:01.500000. Hours are not wrapped into days.
    micros = std::abs(micros);
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = micros / 60'000'000 % 60;
    const qint64 seconds = micros / 1'000'000 % 60;
    return sign + QString::number(hours) + u':' + QString::number(minutes).rightJustified(2, u'0') + u':' +
           QString::number(seconds).rightJustified(2, u'0') + u'.' +
           QString::number(micros % 1'000'000).rightJustified(6, u'0');
}
