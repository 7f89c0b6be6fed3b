#include "l10n/app_localizations.h"

namespace {

// English plural: "1 <unit> ago", otherwise "<n> <unit>s ago".
QString ago(qint64 n, const QString& unit) {
    return n == 1 ? QStringLiteral("1 ") + unit + QStringLiteral(" ago")
                  : QString::number(n) + u' ' + unit + QStringLiteral("s ago");
}

}  // namespace

AppLocalizations::AppLocalizations(QObject* parent) : QObject(parent) {}

void AppLocalizations::load(const QString& locale) {
    if (locale == _locale) {
        return;
    }
    _locale = locale;
    emit localeChanged();
}

QString AppLocalizations::tip() const { return QStringLiteral("tip"); }

QString AppLocalizations::confirm() const { return QStringLiteral("Confirm"); }

QString AppLocalizations::cancel() const { return QStringLiteral("Cancel"); }

QString AppLocalizations::justNow() const { return QStringLiteral("Just now"); }

QString AppLocalizations::minutesAgo(qint64 n) const { return ago(n, QStringLiteral("minute")); }

QString AppLocalizations::hoursAgo(qint64 n) const { return ago(n, QStringLiteral("hour")); }

QString AppLocalizations::daysAgo(qint64 n) const { return ago(n, QStringLiteral("day")); }

QString AppLocalizations::monthsAgo(qint64 n) const { return ago(n, QStringLiteral("month")); }

QString AppLocalizations::yearsAgo(qint64 n) const { return ago(n, QStringLiteral("year")); }

QString AppLocalizations::pleaseUploadValidQrcode() const { return QStringLiteral("Please upload a valid QR code"); }
