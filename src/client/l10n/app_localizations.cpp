#include "l10n/app_localizations.h"

#include <QtCore/QStringView>

#include <utility>

namespace {

// The tray's English texts.
constexpr std::pair<QStringView, QStringView> TRAY_ENGLISH[] = {
    {u"show", u"Show"},
    {u"connect", u"Connect"},
    {u"disconnect", u"Disconnect"},
    {u"selectNode", u"Select node"},
    {u"autoSelect", u"Auto select"},
    {u"standardMode", u"Standard Mode"},
    {u"enhancedMode", u"Enhanced Mode (TUN)"},
    {u"autoLaunch", u"Auto launch"},
    {u"exit", u"Exit"},
    {u"disconnected", u"Disconnected"},
    {u"connected", u"Connected"},
    {u"connecting", u"Connecting..."},
    {u"connSwitchingNode", u"Switching to a healthier node\u2026"},
    {u"connPhaseDegraded", u"Connected \u00B7 data issue"},
    {u"connPhaseFailed", u"Connection issue"},
    {u"rule", u"Rule"},
    {u"global", u"Global"},
};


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

QString AppLocalizations::cacheCorrupt() const { return QStringLiteral("The cache is corrupt. Do you want to clear it?"); }

QString AppLocalizations::unknownNetworkError() const { return QStringLiteral("Unknown network error"); }

QString AppLocalizations::networkException() const {
    return QStringLiteral("Network exception, please check your connection and try again");
}

QString AppLocalizations::trayText(const QString& key) const {
    for (const auto& [name, english] : TRAY_ENGLISH) {
        if (name == key) {
            return english.toString();
        }
    }
    return key;
}

QString AppLocalizations::justNow() const { return QStringLiteral("Just now"); }

QString AppLocalizations::minutesAgo(qint64 n) const { return ago(n, QStringLiteral("minute")); }

QString AppLocalizations::hoursAgo(qint64 n) const { return ago(n, QStringLiteral("hour")); }

QString AppLocalizations::daysAgo(qint64 n) const { return ago(n, QStringLiteral("day")); }

QString AppLocalizations::monthsAgo(qint64 n) const { return ago(n, QStringLiteral("month")); }

QString AppLocalizations::yearsAgo(qint64 n) const { return ago(n, QStringLiteral("year")); }

QString AppLocalizations::pleaseUploadValidQrcode() const { return QStringLiteral("Please upload a valid QR code"); }

QString AppLocalizations::invalidBackupFile() const { return QStringLiteral("Invalid backup file"); }

QString AppLocalizations::restoreException() const { return QStringLiteral("Recovery exception"); }

QString AppLocalizations::add() const { return QStringLiteral("Add"); }

QString AppLocalizations::profile() const { return QStringLiteral("Profile"); }

QString AppLocalizations::doYouWantToPass() const { return QStringLiteral("Do you want to pass"); }

QString AppLocalizations::create() const { return QStringLiteral("Create"); }

QString AppLocalizations::addProfile() const { return QStringLiteral("Add Profile"); }

QString AppLocalizations::otherVpnDetected(const QString& name) const {
    return QStringLiteral("Another VPN (") + name +
           QStringLiteral(") is running and may conflict with Enhanced Mode, which can prevent you from getting online. "
                          "Consider turning it off first.");
}

QString AppLocalizations::quotaCycleRenewed() const { return QStringLiteral("Refresh to check the renewed allowance."); }

QString AppLocalizations::quotaCycleDaily() const { return QStringLiteral("500 MB daily"); }

QString AppLocalizations::quotaCycleMonthly() const { return QStringLiteral("15 GB monthly \u00B7 first month prorated"); }

QString AppLocalizations::quotaCycleStarts(const QString& time) const { return QStringLiteral("Starts: ") + time; }

QString AppLocalizations::acctQuotaRestoresAt(const QString& time) const { return QStringLiteral("Restores: ") + time; }

QString AppLocalizations::quotaProtectionText(const QString& rule, const QString& state) const {
    return rule + u' ' + state;
}

QString AppLocalizations::quotaProtectionRule() const {
    return QStringLiteral("First month: at least 5 GB. Once per month, 1 GB is added automatically below 300 MB.");
}

QString AppLocalizations::quotaProtectionRuleTen() const {
    return QStringLiteral("First month: at least 10 GB. Once per month, 1 GB is added automatically below 300 MB.");
}

QString AppLocalizations::quotaProtectionUsed() const {
    return QStringLiteral("Used this period; available again after reset.");
}

QString AppLocalizations::quotaProtectionAvailable() const { return QStringLiteral("Not used this period."); }

QString AppLocalizations::quotaProtectionTenOctoberOnly() const {
    return QStringLiteral("The 10 GB first-month minimum is October-only; new users in November return to 5 GB.");
}

QString AppLocalizations::quotaAwardOneTimeDetail() const {
    return QStringLiteral(
        "1 GB of emergency data has been added to this period's total. This is a one-time award, not a monthly benefit.");
}

QString AppLocalizations::quotaAwardRemaining(const QString& amount) const {
    return QStringLiteral("Data remaining: ") + amount;
}

QString AppLocalizations::quotaAwardMonthlyUsed(const QString& time) const {
    return QStringLiteral("Once monthly; used this period. Renews ") + time;
}

QString AppLocalizations::quotaAwardOneTime(const QString& time) const {
    return QStringLiteral("One-time award, included in total. Until ") + time;
}

QString AppLocalizations::walletUnavailable() const { return QStringLiteral("Wallet unavailable. Refresh to try again."); }

QString AppLocalizations::checkUpdateError() const {
    return QStringLiteral("The current application is already the latest version");
}

QString AppLocalizations::updateAvailableTitle() const { return QStringLiteral("Update available"); }

QString AppLocalizations::updateAvailableBody(const QString& version) const {
    return QStringLiteral("Version ") + version + QStringLiteral(" is available.");
}

QString AppLocalizations::updateForcedNote() const {
    return QStringLiteral("This update is required to keep using the app.");
}

QString AppLocalizations::updateNow() const { return QStringLiteral("Update now"); }

QString AppLocalizations::updateLater() const { return QStringLiteral("Later"); }

QString AppLocalizations::updateChecksumFailed() const {
    return QStringLiteral("Update verification failed. The file may be corrupted; please try again later.");
}

QString AppLocalizations::updateDownloadFailed() const {
    return QStringLiteral("Update download failed. Please try again later.");
}

QString AppLocalizations::appBrand() const { return QStringLiteral("Vemra VPN"); }
QString AppLocalizations::userInfoFailed() const { return QStringLiteral("Failed to fetch user info"); }
QString AppLocalizations::subscribeFetchFailed() const { return QStringLiteral("Failed to fetch subscription"); }
QString AppLocalizations::subscriptionUnavailable() const { return QStringLiteral("Subscription is unavailable"); }
QString AppLocalizations::signIn() const { return QStringLiteral("Sign in"); }
QString AppLocalizations::email() const { return QStringLiteral("Email"); }
QString AppLocalizations::password() const { return QStringLiteral("Password"); }
