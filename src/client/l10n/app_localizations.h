#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// Every user-visible text by message key. This form knows English only: load() records the
// locale and signals, and each text is its English default. The localisation subsystem
// replaces it with catalogues per language; later features add their keys here.
class AppLocalizations : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)

public:
    explicit AppLocalizations(QObject* parent = nullptr);

    // Switches to `locale` (a tag such as "zh_CN"; empty follows the system) and emits
    // localeChanged when it differs from the current one.
    virtual void load(const QString& locale);
    QString locale() const { return _locale; }

    // "tip" (tip): the default title of message dialogs.
    virtual QString tip() const;
    // "Confirm" (confirm).
    virtual QString confirm() const;
    // "Cancel" (cancel).
    virtual QString cancel() const;
    // "The cache is corrupt. Do you want to clear it?" (cacheCorrupt): the preferences store
    // could not be opened.
    virtual QString cacheCorrupt() const;
    // The tray's texts by message key ("show", "connect", "rule", ...); the key itself when it has
    // none.
    virtual QString trayText(const QString& key) const;

    // "Just now".
    virtual QString justNow() const;
    // "1 minute ago", else "<n> minutes ago"; hours, days, months and years alike.
    virtual QString minutesAgo(qint64 n) const;
    virtual QString hoursAgo(qint64 n) const;
    virtual QString daysAgo(qint64 n) const;
    virtual QString monthsAgo(qint64 n) const;
    virtual QString yearsAgo(qint64 n) const;
    // "Please upload a valid QR code".
    virtual QString pleaseUploadValidQrcode() const;
    // "Invalid backup file" (invalidBackupFile).
    virtual QString invalidBackupFile() const;
    // "Recovery exception" (restoreException).
    virtual QString restoreException() const;

    // "Unknown network error" (unknownNetworkError) and "Network exception, please check your
    // connection and try again" (networkException): failed downloads.
    virtual QString unknownNetworkError() const;
    virtual QString networkException() const;

    // "Add" (add) and "Profile" (profile): joined, the title of the install-link dialog.
    virtual QString add() const;
    virtual QString profile() const;
    // "Do you want to pass" (doYouWantToPass).
    virtual QString doYouWantToPass() const;
    // "Create" (create).
    virtual QString create() const;
    // "Add Profile" (addProfile).
    virtual QString addProfile() const;
    // "Another VPN (<name>) is running and may conflict with Enhanced Mode, ..." (otherVpnDetected).
    virtual QString otherVpnDetected(const QString& name) const;

    // A free account's quota cycle (guest quota cycles): "Refresh to check the renewed
    // allowance." (quotaCycleRenewed), "500 MB daily" (quotaCycleDaily), "15 GB monthly · first
    // month prorated" (quotaCycleMonthly), "Starts: " + time (quotaCycleStarts), "Restores: " +
    // time (acctQuotaRestoresAt).
    virtual QString quotaCycleRenewed() const;
    virtual QString quotaCycleDaily() const;
    virtual QString quotaCycleMonthly() const;
    virtual QString quotaCycleStarts(const QString& time) const;
    virtual QString acctQuotaRestoresAt(const QString& time) const;
    // The first-month protection: rule + " " + state (quotaProtectionText), the 5 GB and 10 GB
    // rules, "Used this period; ..." and "Not used this period.", and the October-only note.
    virtual QString quotaProtectionText(const QString& rule, const QString& state) const;
    virtual QString quotaProtectionRule() const;
    virtual QString quotaProtectionRuleTen() const;
    virtual QString quotaProtectionUsed() const;
    virtual QString quotaProtectionAvailable() const;
    virtual QString quotaProtectionTenOctoberOnly() const;
    // The emergency grant: "1 GB of emergency data ..." (quotaAwardOneTimeDetail), "Data
    // remaining: " + amount, "Once monthly; used this period. Renews " + time, "One-time award,
    // included in total. Until " + time.
    virtual QString quotaAwardOneTimeDetail() const;
    virtual QString quotaAwardRemaining(const QString& amount) const;
    virtual QString quotaAwardMonthlyUsed(const QString& time) const;
    virtual QString quotaAwardOneTime(const QString& time) const;
    // "Wallet unavailable. Refresh to try again." (walletUnavailable): the wallet could not be
    // read.
    virtual QString walletUnavailable() const;

    // Self-update: "The current application is already the latest version" (checkUpdateError),
    // "Update available" (updateAvailableTitle), "Version " + version + " is available."
    // (updateAvailableBody), the forced update's note (updateForcedNote), "Update now"
    // (updateNow), "Later" (updateLater), and the notices of a rejected or failed download
    // (updateChecksumFailed, updateDownloadFailed).
    virtual QString checkUpdateError() const;
    virtual QString updateAvailableTitle() const;
    virtual QString updateAvailableBody(const QString& version) const;
    virtual QString updateForcedNote() const;
    virtual QString updateNow() const;
    virtual QString updateLater() const;
    virtual QString updateChecksumFailed() const;
    virtual QString updateDownloadFailed() const;

    // The boot's texts: "Vemra VPN" (appBrand), "Failed to fetch user info" (userInfoFailed),
    // "Failed to fetch subscription" (subscribeFetchFailed), "Subscription is unavailable"
    // (subscriptionUnavailable), "Sign in" (signIn), "Email" (email), "Password" (password).
    virtual QString appBrand() const;
    virtual QString userInfoFailed() const;
    virtual QString subscribeFetchFailed() const;
    virtual QString subscriptionUnavailable() const;
    virtual QString signIn() const;
    virtual QString email() const;
    virtual QString password() const;

signals:
    void localeChanged();

private:
    QString _locale;
};
