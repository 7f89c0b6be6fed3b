#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <optional>

#include "common/clock.h"
#include "common/dialog_service.h"

class AppLocalizations;

// The texts of the free-session limit, in the loaded language.
namespace SessionLimitCopy {
// "Your free session ends in <n> min", whole minutes rounded up, at least one.
QString warning(const AppLocalizations& texts, Millis remaining);
}  // namespace SessionLimitCopy

// The notice after a cut: the limit in minutes, a reconnect action and, when offered, an upgrade
// action. It closes with "reconnect", "upgrade" or none (closed).
namespace SessionLimitNoticeDialog {
inline const QUrl CONTENT{QStringLiteral("qrc:/Vemra/Pages/SessionLimit/SessionLimitNoticeDialog.qml")};
enum class Choice { close, reconnect, upgrade };
CommonDialogRequest request(const AppLocalizations& texts, qint64 limitSeconds, bool upsell);
Choice choiceOf(const std::optional<QVariant>& answer);
}  // namespace SessionLimitNoticeDialog
