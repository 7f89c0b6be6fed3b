#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <optional>

#include "common/clock.h"
#include "common/dialog_service.h"
#include "l10n/copy_table.h"

class AppLocalizations;

// The texts of the free-session limit, from a small table of their own in six languages.
struct SessionLimitCopy {
    // "en", "fa", "ja", "ru", "zh" or "zh_TW".
    QString language = QStringLiteral("en");

    // The language of a message locale: "-" read as "_"; "zh_TW", "zh_HK", "zh_MO" and "zh_Hant"
    // read Traditional Chinese, any other "zh" Chinese; "ja", "ru", "fa" their own; else English.
    static SessionLimitCopy forLocale(const QString& locale);
    // The copy of the loaded message locale.
    static SessionLimitCopy current(const AppLocalizations& texts);

    QString title() const;
    QString close() const;
    QString upgrade() const;
    QString reconnect() const;
    QString upsellLine() const;
    // The notice's explanation: the limit, rounded up to whole minutes unless whole hours.
    QString body(qint64 limitSeconds) const;
    // Before the cut: the remaining time cut down to whole minutes, at least one.
    QString warning(Millis remaining) const;
    // A duration: whole hours with the hour word, else minutes rounded up.
    QString duration(qint64 seconds) const;

private:
    copy_table::CopyLanguage table() const;
};

// The notice after a cut: the limit, a reconnect action and, when offered, an upgrade action.
// It closes with "reconnect", "upgrade" or none (closed).
namespace SessionLimitNoticeDialog {
inline const QUrl CONTENT{QStringLiteral("qrc:/Vemra/Pages/SessionLimit/SessionLimitNoticeDialog.qml")};
enum class Choice { close, reconnect, upgrade };
CommonDialogRequest request(const SessionLimitCopy& copy, qint64 limitSeconds, bool upsell);
Choice choiceOf(const std::optional<QVariant>& answer);
}  // namespace SessionLimitNoticeDialog
