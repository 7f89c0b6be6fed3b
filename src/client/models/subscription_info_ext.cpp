#include "models/subscription_info_ext.h"

#include <QtCore/QHash>

#include <charconv>

namespace {

// A decimal integer with an optional sign and blanks around it; none for anything else, a
// number outside the 64-bit range or a negative one (no traffic or date figure is below zero).
std::optional<qint64> parseDecimal(const QString& text) {
    const QByteArray digits = text.trimmed().toLatin1();
    const char* begin = digits.constData();
    const char* end = begin + digits.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return std::nullopt;
        }
    }
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc{} || ptr != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

namespace SubscriptionInfoExt {

SubscriptionInfo formHString(const std::optional<QString>& header) {
    if (!header) {
        return {};
    }
    QHash<QString, std::optional<qint64>> values;
    for (const auto& rawPart : header->split(u';')) {
        const QString part = rawPart.trimmed();
        const auto equals = part.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString key = part.left(equals);
        const auto next = part.indexOf(u'=', equals + 1);
        const QString value = part.mid(equals + 1, next < 0 ? -1 : next - equals - 1);
        values.insert(key, parseDecimal(value));
    }
    const auto figure = [&](const QString& key) { return values.value(key).value_or(0); };
    return SubscriptionInfo{figure(QStringLiteral("upload")), figure(QStringLiteral("download")), figure(QStringLiteral("total")),
                            figure(QStringLiteral("expire"))};
}

}  // namespace SubscriptionInfoExt
