#include "pages/session_limit/session_limit_copy.h"

namespace SessionLimitCopy {

QString warning(Millis remaining) {
    const qint64 ms = std::max<qint64>(0, remaining.count());
    const qint64 minutes = std::max<qint64>(1, (ms + 59'999) / 60'000);
    return QStringLiteral("Your free session ends in %1 min").arg(minutes);
}

}  // namespace SessionLimitCopy

namespace SessionLimitNoticeDialog {

CommonDialogRequest request(qint64 limitSeconds, bool upsell) {
    const qint64 minutes = std::max<qint64>(1, (std::max<qint64>(0, limitSeconds) + 59) / 60);
    return CommonDialogRequest{
        .content = CONTENT,
        .properties = {{QStringLiteral("title"), QStringLiteral("Free session ended")},
                       {QStringLiteral("message"),
                        QStringLiteral("Your free session of %1 min has ended. Reconnect to start a new one.").arg(minutes)},
                       {QStringLiteral("reconnectText"), QStringLiteral("Reconnect")},
                       {QStringLiteral("upgradeText"), upsell ? QStringLiteral("Upgrade") : QString()},
                       {QStringLiteral("closeText"), QStringLiteral("Close")}},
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
