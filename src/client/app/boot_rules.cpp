/*
 * Answers the boot's questions from the arguments alone and builds the texts and event properties
 * that report the answers. Nothing here keeps state that could change a later answer, so the same
 * input gives the same result at any step of the boot. The name functions turn an enum into its
 * log text, and prefsGuardLine builds on prefsStateName.
 */
#include "app/boot_rules.h"

#include <QtCore/QRegularExpression>

#include "l10n/locale_rules.h"
#include "shell/auto_launch.h"
#include "telemetry/analytics.h"

namespace boot_rules {

bool hasAutoStartArgument(const QStringList& arguments) {
    return arguments.contains(QString::fromLatin1(AutoLaunch::AUTO_START_ARGUMENT), Qt::CaseSensitive);
}

FirstScreen firstScreen(bool regionDenied, bool appReady, bool loggedIn, bool booting) {
    // The refusal is tried first, so a signed-in user in a denied region sees no home; home comes
    // before booting, so it shows even while the boot step still runs.
    if (regionDenied) {
        return FirstScreen::regionUnavailable;
    }
    if (appReady && loggedIn) {
        return FirstScreen::home;
    }
    if (booting) {
        return FirstScreen::booting;
    }
    return FirstScreen::signIn;
}

QString firstScreenName(FirstScreen screen) {
    switch (screen) {
    case FirstScreen::regionUnavailable:
        return QStringLiteral("regionUnavailable");
    case FirstScreen::home:
        return QStringLiteral("home");
    case FirstScreen::booting:
        return QStringLiteral("booting");
    case FirstScreen::signIn:
        return QStringLiteral("signIn");
    }
    // Reached only with a value outside the enum, which then reads as sign-in.
    return QStringLiteral("signIn");
}

bool showWindowOnEntry(bool isAutoStart, bool silentLaunch) { return !(isAutoStart && silentLaunch); }

std::optional<int> staleProxyPort(const SystemProxyReading& reading) {
    if (reading.enable != 1) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral(R"(\A127\.0\.0\.1:(\d{2,5})\z)"));
    const QRegularExpressionMatch match = pattern.match(reading.server.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Five digits at most fit an int, so the conversion cannot overflow; "99999" comes back as
    // 99999 and the caller must check the range.
    return match.captured(1).toInt();
}

QString deviceRevokedNotice(const QString& locale) {
    return locale_rules::chooseCodeText(locale, QStringLiteral("Signed in on another device. Please log in again."),
                                        QStringLiteral("別のデバイスでログインされました。再度ログインしてください"),
                                        QStringLiteral("Вход выполнен на другом устройстве. Войдите снова."),
                                        QStringLiteral("账号已在其他设备登录，请重新登录"));
}

QString prefsStateName(PrefsStoreState state) {
    switch (state) {
    case PrefsStoreState::healthy:
        return QStringLiteral("healthy");
    case PrefsStoreState::repaired:
        return QStringLiteral("repaired");
    case PrefsStoreState::unusable:
        return QStringLiteral("unusable");
    }
    return QStringLiteral("unusable");
}

std::optional<QString> prefsGuardLine(const PrefsGuardResult& result) {
    if (result.state == PrefsStoreState::healthy) {
        return std::nullopt;
    }
    QString line = QStringLiteral("prefs store ") + prefsStateName(result.state) + QStringLiteral(": ") + result.detail;
    if (result.backupPath) {
        line += QStringLiteral(" (backup: ") + *result.backupPath + QLatin1Char(')');
    }
    return line;
}

Json prefsGuardProperties(const PrefsGuardResult& result) {
    return Json{{"detail", result.detail.toStdString()}, {"has_backup", result.backupPath.has_value()}};
}

Json initFailureProperties(const QString& error, const QString& errorType, bool autoStart) {
    // The error text is cleaned and cut before it enters the event; error_type goes in as given.
    return Json{{"error", Analytics::sanitizeCrashText(error, INIT_FAILURE_ERROR_LIMIT).toStdString()},
                {"error_type", errorType.toStdString()},
                {"auto_start", autoStart}};
}

QString subscriptionUrlText(const std::optional<QString>& url) {
    return url ? QStringLiteral("ok(len=%1)").arg(url->size()) : QStringLiteral("null");
}

}  // namespace boot_rules
