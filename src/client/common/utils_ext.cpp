/*
 * Turns durations, header values, locale texts, labels and the clock's time into short texts, and
 * supplies one key sequence. A Content-Disposition header is first split at its semicolons with
 * quotes and escapes left in place, then each value is unquoted on its own, so a quoted semicolon
 * survives both steps. Labels are counted up on their digits as text rather than as a number.
 * Nothing is stored between calls except one compiled pattern.
 */
#include "common/utils_ext.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/date_time_extension.h"

namespace {

// Beyond this many hours the timer text stops counting.
constexpr double MAX_HOURS = 99;
// The application's name at the start of exported file names.
constexpr auto APP_NAME = "VemraClient";

// Splits a header value at ";" outside double quotes.
QStringList splitParameters(const QString& header) {
    QStringList parts;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QChar c = header[i];
        // An escaped pair is copied whole, so a \" inside quotes does not end the quoted stretch.
        // The backslash stays in for unquote to remove.
        if (quoted && c == u'\\' && i + 1 < header.size()) {
            current += c;
            current += header[++i];
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
        }
        // For attachment; filename="a;b.txt" only the first semicolon cuts, which gives two parts.
        if (c == u';' && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

// A parameter value without its quotes and escapes.
QString unquote(const QString& value) {
    // The size test comes first because a lone quote both starts and ends with one; it is returned
    // as it stands.
    if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"')) {
        return value;
    }
    QString out;
    const QString inner = value.mid(1, value.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // The character after a backslash is taken literally. A backslash at the very end has
        // nothing to escape and is kept.
        if (inner[i] == u'\\' && i + 1 < inner.size()) {
            ++i;
        }
        out += inner[i];
    }
    return out;
}

// Adds one to a decimal digit text of any length.
QString incrementDigits(QString digits) {
    // Carries from the right: "129" turns its 9 into 0 and its 2 into 3, giving "130". Working on
    // the text means no number can overflow.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != u'9') {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
        digits[i] = u'0';
    }
    // Reached only when each digit was 9: "99" has become "00" and gets a leading 1, "100".
    return u'1' + digits;
}

}  // namespace

namespace UtilsExt {

QString getTimeText(std::optional<qint64> milliseconds) {
    if (!milliseconds) {
        return QStringLiteral("00:00:00");
    }
    const double seconds = static_cast<double>(*milliseconds) / 1000;
    const double hours = std::floor(seconds / 3600);
    // The hours are already rounded down, so 99 h 30 min still shows its real time and the cap
    // starts at 100 h. It also keeps the hours to two digits, since getDateStringLast2 would cut a
    // third.
    if (hours > MAX_HOURS) {
        return QStringLiteral("99:59:59");
    }
    // 3723000 ms is 3723 s: 1 hour, 62.05 minutes modulo 60 gives 2, and 3723 modulo 60 gives 3,
    // so "01:02:03".
    const auto minutes = static_cast<qint64>(std::floor(std::fmod(seconds / 60, 60)));
    const auto rest = static_cast<qint64>(std::floor(std::fmod(seconds, 60)));
    return getDateStringLast2(static_cast<qint64>(hours)) + u':' + getDateStringLast2(minutes) + u':' +
           getDateStringLast2(rest);
}

QString getDateStringLast2(qint64 number) { return (u'0' + QString::number(number)).right(2); }

std::optional<QString> getFileNameForDisposition(const std::optional<QString>& header) {
    if (!header) {
        return std::nullopt;
    }
    std::optional<QString> plain;
    std::optional<QString> extended;
    const QStringList parts = splitParameters(*header);
    // Part 0 is the disposition type, not a parameter. Both names are collected before choosing,
    // so the order in the header does not matter; of a repeated parameter the last one counts.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString name = parts[i].left(equals).trimmed().toLower();
        const QString value = unquote(parts[i].mid(equals + 1).trimmed());
        if (name == QStringLiteral("filename*")) {
            extended = value;
        } else if (name == QStringLiteral("filename")) {
            plain = value;
        }
    }
    if (extended) {
        // UTF-8''a%20b.txt splits into the charset and a%20b.txt, which decodes to "a b.txt". A
        // value without two adjacent single quotes falls through to the plain name.
        const QStringList pieces = extended->split(QStringLiteral("''"));
        if (pieces.size() >= 2) {
            return QUrl::fromPercentEncoding(pieces[1].toUtf8());
        }
    }
    return plain;
}

std::optional<LocaleParts> getLocaleForString(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QStringList parts = text->split(u'_');
    // With two parts the second is the country, so "zh_CN" has no script, while "zh_Hans_CN" has
    // all three. An empty text still splits into one part and gives an empty language code.
    switch (parts.size()) {
        case 1: return LocaleParts{parts[0], std::nullopt, std::nullopt};
        case 2: return LocaleParts{parts[0], std::nullopt, parts[1]};
        case 3: return LocaleParts{parts[0], parts[1], parts[2]};
        default: return std::nullopt;
    }
}

QString getOverwriteLabel(const QString& label) {
    // Only ASCII digits match, which incrementDigits relies on, and \z ties the match to the very
    // end: "a(1)(9)" becomes "a(1)(10)" with the first number untouched.
    static const QRegularExpression numbered(QStringLiteral("\\(([0-9]+)\\)\\z"));
    const auto match = numbered.match(label);
    if (!match.hasMatch()) {
        return label + QStringLiteral("(1)");
    }
    return label.left(match.capturedStart()) + u'(' + incrementDigits(match.captured(1)) + u')';
}

QString logFile(Clock& clock) {
    return QLatin1String(APP_NAME) + u'_' + DateTimeExtension::show(clock.now()) + QStringLiteral(".log");
}

QString getBackupFileName(Clock& clock) {
    return QLatin1String(APP_NAME) + QStringLiteral("_backup_") + DateTimeExtension::show(clock.now()) +
           QStringLiteral(".zip");
}

QKeySequence controlSingleActivator() { return QKeySequence(Qt::CTRL | Qt::Key_W); }

}  // namespace UtilsExt
