#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/dialog_service.h"
#include "providers/global_state.h"

class AppLocalizations;
class AppPath;
class Clock;
class GatewayClient;
class LogSink;
class ProcessRunner;
class TolvaneHttpOverrides;
struct Deployment;

// How one download, verify and launch ended.
enum class UpdateResult {
    success,         // the installer was started and the client asked to exit
    downloadFailed,  // no candidate could be downloaded, the user cancelled, or the start failed
    checksumFailed,  // a candidate was downloaded but no file matched the expected digest
};

// The texts of self-update that are chosen by the locale's language rather than the catalogue.
struct UpdateLocaleTexts {
    QString checkFailed;       // the notice of a failed version check
    QString downloadingTitle;  // the progress dialog's title
    QString cancel;            // its one button
};

// "zh…", "ja…" and "ru…" locales have their own texts; every other locale (and none) English.
const UpdateLocaleTexts& updateLocaleTexts(const QString& locale);

// The download addresses of an installer: the address itself, then its copy on the mirror when
// the mirror rule gives one. `mirrorBase` is the bucket's address, `storageDomain` the
// object-storage provider's domain. An empty address gives none.
QStringList updateDownloadCandidates(const QString& address, const QString& mirrorBase, const QString& storageDomain);

// The installer's file name: the raw last path segment of `address` when it is 1 to 128 of
// [A-Za-z0-9._-] and does not start with "."; otherwise "VemraVPN-Setup.exe".
QString installerFileName(const QString& address);

// The update dialog's body: the version line, then the trimmed changelog and the forced note,
// each after a blank line when present.
QString updateDialogBody(const AppLocalizations& texts, const QString& version, const QString& changelog, bool forced);

// The progress dialog's view model: its title and button by locale, the fraction received
// (indeterminate while no total is known) and its text, and whether the download has ended.
// Screens draw it and close the dialog once it reports `finished`; its Cancel asks the download
// to stop. Lives on the event loop.
class UpdateProgress : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(double fraction READ fraction NOTIFY progressChanged)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY progressChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY progressChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)

public:
    explicit UpdateProgress(const QString& locale, QObject* parent = nullptr);

    QString title() const { return _texts.downloadingTitle; }
    QString cancelText() const { return _texts.cancel; }
    // 0..1; 0 while no total is known.
    double fraction() const;
    bool indeterminate() const { return _total <= 0; }
    // The whole percentage, rounded and kept within 0..100, then "%"; "…" without a total.
    QString percentText() const;
    bool finished() const { return _finished; }

    // `total` at or below 0: not announced.
    void setProgress(qint64 received, qint64 total);
    void reset() { setProgress(0, 0); }
    // The download has an outcome: the dialog closes. Once.
    void finish();

    // The user's Cancel: asks the download to stop (cancelRequested); nothing once finished.
    Q_INVOKABLE void cancel();

signals:
    void progressChanged();
    void finishedChanged();
    void cancelRequested();

private:
    UpdateLocaleTexts _texts;
    qint64 _received = 0;
    qint64 _total = 0;
    bool _finished = false;
};

// The progress dialog's request for a view model: its own content, closed by neither a tap
// outside nor the back action.
CommonDialogRequest updateProgressDialogRequest(UpdateProgress* progress);

// Self-update: asks the back end whether a newer client exists, offers it, downloads the
// installer from its address or the mirror, checks its SHA-256 digest, starts it detached and
// has the client exit. Once per process silently at start-up, and whenever the user asks. One
// per process, made by the AppContext; its members are the process-wide flags. No failure
// reaches a caller: the check logs (and, asked by the user, shows) its failures, the download
// logs each candidate's and shows one notice. On the event loop.
class UpdateChecker {
public:
    // Each download may be at most this large, judged by bytes received and announced total.
    static constexpr qint64 MAX_PACKAGE_BYTES = 314'572'800;
    // The name of the installer when the address gives no fit one.
    static constexpr auto DEFAULT_INSTALLER_NAME = "VemraVPN-Setup.exe";
    static const QUrl PROGRESS_CONTENT;

    struct Services {
        Clock& clock;
        LogSink& log;
        GatewayClient& gateway;
        const AppLocalizations& texts;
        AppPath& paths;
        // Each download takes a fresh client from it: the process-wide proxy choice.
        const TolvaneHttpOverrides& http;
        ProcessRunner& processes;
        // The mirror base, the storage domain and the extra trust anchors.
        const Deployment& deployment;
    };
    // The shell's operations, bound by the AppContext.
    struct Shell {
        // The current locale ("zh_CN", "de", ...).
        std::function<QString()> locale;
        // GlobalState::showMessage: true when confirmed.
        std::function<QCoro::Task<std::optional<bool>>(QString, MessageOptions)> showMessage;
        // GlobalState::showNotifier.
        std::function<void(QString)> showNotifier;
        // Whether a host can show the progress dialog.
        std::function<bool()> hasNavigator;
        // GlobalState::showCommonDialog: ends when the dialog has closed.
        std::function<QCoro::Task<std::optional<QVariant>>(CommonDialogRequest)> showCommonDialog;
        // The controller's exit sequence.
        std::function<QCoro::Task<void>()> handleExit;
    };

    UpdateChecker(Services services, Shell shell, qint64 maxPackageBytes = MAX_PACKAGE_BYTES);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    const Services& services() const { return _services; }
    const Shell& shell() const { return _shell; }

    // The silent check, once per process (later calls end at once); `startupCheckRunning` while
    // it runs; a failure logs "update check failed: " and the error.
    QCoro::Task<void> maybeCheckOnStartup();
    // The check as the user asked for it: its outcome is shown; a failure logs "manual update
    // check failed: " and the error and shows the check-failed notice.
    QCoro::Task<void> checkManually();
    // The addresses a download of `address` tries, with this deployment's mirror.
    QStringList downloadCandidates(const QString& address) const;

    bool checkedAtStartup() const { return _checkedAtStartup; }
    // The popup host holds popups back while this is true.
    bool startupCheckRunning() const { return _startupCheckRunning; }
    bool progressDialogShown() const { return _progressDialogShown; }

    // Downloads the candidates in order until one matches `expectedSha256`, then starts it and
    // has the client exit; the progress dialog shows meanwhile when a host is there.
    QCoro::Task<UpdateResult> downloadVerifyAndLaunch(QStringList candidates, QString expectedSha256);

private:
    struct Attempt;
    QCoro::Task<void> check(bool manual);
    // The text of the check's failure, none when it ended well.
    QCoro::Task<std::optional<QString>> checkCatching(bool manual);
    QCoro::Task<void> runUpdateFlow(QString version, QString url, QString sha256, QString changelog, bool forced);
    QCoro::Task<UpdateResult> tryCandidates(QStringList candidates, QString expectedSha256,
                                            std::shared_ptr<UpdateProgress> progress, QString folder);
    QCoro::Task<void> download(QString address, QString filePath, std::shared_ptr<UpdateProgress> progress);
    QCoro::Task<void> showProgressDialog(std::shared_ptr<UpdateProgress> progress);
    QString newPrivateFolder();
    void log(const QString& line) const;

    Services _services;
    Shell _shell;
    qint64 _maxPackageBytes;
    bool _checkedAtStartup = false;
    bool _startupCheckRunning = false;
    bool _progressDialogShown = false;
    // Ends the update's pending waits when the checker goes.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
