#include "pages/session_limit/session_limit_copy.h"

#include "l10n/app_localizations.h"

namespace SessionLimitCopy {

QString warning(const AppLocalizations& texts, Millis remaining) {
    const qint64 ms = std::max<qint64>(0, remaining.count());
    const qint64 minutes = std::max<qint64>(1, (ms + 59'999) / 60'000);
    return texts.sessionLimitWarning(QString::number(minutes));
}

}  // namespace SessionLimitCopy

namespace SessionLimitNoticeDialog {

CommonDialogRequest request(const AppLocalizations& texts, qint64 limitSeconds, bool upsell) {
    const qint64 minutes = std::max<qint64>(1, (std::max<qint64>(0, limitSeconds) + 59) / 60);
    return CommonDialogRequest{
        .content = CONTENT,
        .properties = {{QStringLiteral("title"), texts.sessionLimitEndedTitle()},
                       {QStringLiteral("message"), texts.sessionLimitEndedMessage(QString::number(minutes))},
                       {QStringLiteral("reconnectText"), texts.sessionLimitReconnect()},
                       {QStringLiteral("upgradeText"), upsell ? texts.sessionLimitUpgrade() : QString()},
                       {QStringLiteral("closeText"), texts.sessionLimitClose()}},
        .dismissible = true,
    };
}

Choice choiceOf(const std::optional<QVariant>& answer) {
    const QString text = answer ? answer->toString() : QString();
    if (text == QLatin1String("reconnect")) {
        return Choice::reconnect;
    }
    if (text == QLatin1String("upgrade")) {
        return Choice::upgrade;
    }
    return Choice::close;
}

}  // namespace SessionLimitNoticeDialog
