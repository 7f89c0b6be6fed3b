#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "enum/profile_enums.h"
#include "models/view_settings.h"
#include "pages/backup_and_restore/backup_rules.h"
#include "providers/cell.h"
#include "providers/global_state.h"

class AppLocalizations;
class BackupControllerExt;
class Clock;
class DAVClient;
class DialogService;
class PickerService;
class ProviderContainer;
class SafeRunner;

// The backup page's state and steps: the bound WebDAV server (its account, file name and the
// outcome of the latest client's connectivity check), the loading line, the restore strategy,
// the WebDAV form, and the backups and restores through a file or the server.
//
// The page's client is made anew from the WebDAV settings whenever the settings or the loading
// flag change while a server is bound; each check carries a generation, so only the latest
// client's outcome colours the dot. Backups and restores run one at a time, in the order they
// were asked for (a restore's copy to the staging file and its download included); a run is
// guarded (its failure logged and shown in a dialog titled with its title) and its success
// message follows only a result of true. After a restore's scope dialog the page must still be
// shown to go on; everything else goes on after the page has closed.
class BackupAndRestoreViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool bound READ bound NOTIFY davChanged)
    Q_PROPERTY(QString user READ user NOTIFY davChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY davChanged)
    // "checking", "reachable" or "failed"; "" while no server is bound.
    Q_PROPERTY(QString connectivity READ connectivity NOTIFY connectivityChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The current strategy's label.
    Q_PROPERTY(QString restoreStrategyLabel READ restoreStrategyLabel NOTIFY restoreStrategyChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        // The file-name input and the strategy's options dialog.
        DialogService& dialogs;
        SafeRunner& runner;
        BackupControllerExt& backups;
        PickerService& picker;
        Clock& clock;
        // A new client of the settings; its connectivity check starts at once.
        std::function<std::unique_ptr<DAVClient>(const DAVProps&)> makeDavClient;
        // The shell's message dialog.
        std::function<QCoro::Task<std::optional<bool>>(QString message, MessageOptions options)> showMessage;
        // The shell's dialog of a QML content: the WebDAV form and the restore-scope dialog.
        std::function<QCoro::Task<std::optional<QVariant>>(CommonDialogRequest request)> showCommonDialog;
        // The staging file every restore reads: "backup.zip" in the support folder.
        QString stagingFile;
    };

    explicit BackupAndRestoreViewModel(Services services, QObject* parent = nullptr);
    ~BackupAndRestoreViewModel() override;

    bool bound() const { return _dav.has_value(); }
    QString user() const { return _dav ? _dav->user : QString(); }
    QString fileName() const { return _dav ? _dav->fileName : QString(); }
    QString connectivity() const;
    BackupRules::Connectivity connectivityState() const { return _connectivity; }
    bool loading() const { return _loading; }
    QString restoreStrategyLabel() const;

    // The page is shown, or gone: a restore waiting on its scope dialog stops once it is gone.
    void open();
    Q_INVOKABLE void close();

    // "Bind" and "Edit": the WebDAV form, empty or with the bound settings.
    Q_INVOKABLE void showAddWebDAV();
    // The File row: the file-name dialog.
    Q_INVOKABLE void changeFileName();
    Q_INVOKABLE void backupOnWebDAV();
    Q_INVOKABLE void restoreOnWebDAV();
    Q_INVOKABLE void backupOnLocal();
    Q_INVOKABLE void restoreOnLocal();
    Q_INVOKABLE void changeRestoreStrategy();

    // The WebDAV form's Save: {address, account, password} messages, all empty when saved.
    // Saving binds uri and user as typed with the file name "backup.zip"; the password goes to
    // the settings cell, which keeps it in the secure store only.
    Q_INVOKABLE QVariantMap submitForm(const QString& address, const QString& account, const QString& password);
    // The form's warning beside the address: the password would travel in the clear.
    Q_INVOKABLE bool passwordInClear(const QString& address, const QString& password) const;
    // The WebDAV form's Delete: no server bound and no password kept.
    Q_INVOKABLE void deleteWebDAV();

    // The steps behind the invokables, for whoever awaits them.
    QCoro::Task<void> handleShowAddWebDAV();
    QCoro::Task<void> handleChangeFileName();
    QCoro::Task<void> handleChange(std::optional<QString> fileName);
    QCoro::Task<void> handleBackupOnWebDAV();
    QCoro::Task<void> handleRestoreOnWebDAV();
    QCoro::Task<void> handleBackupOnLocal();
    QCoro::Task<void> handleRestoreOnLocal();
    QCoro::Task<void> handleUpdateRestoreStrategy();

signals:
    void davChanged();
    void connectivityChanged();
    void loadingChanged();
    void restoreStrategyChanged();

private:
    void rebuild();
    void setConnectivity(BackupRules::Connectivity state);
    QCoro::Task<void> check(std::shared_ptr<DAVClient> client, quint64 generation);
    // The scope of a restore; none when dismissed or the page went meanwhile.
    QCoro::Task<std::optional<RestoreOption>> askRestoreOption();

    Services _s;
    std::optional<DAVProps> _dav;
    bool _loading = false;
    BackupRules::Connectivity _connectivity = BackupRules::Connectivity::checking;
    // The client of the latest build; a run keeps the one it started with.
    std::shared_ptr<DAVClient> _client;
    quint64 _checkGeneration = 0;
    bool _shown = false;
    quint64 _shownGeneration = 0;
    SerialChain _runs;
    Subscription _davWatch;
    Subscription _loadingWatch;
    Subscription _strategyWatch;
};
