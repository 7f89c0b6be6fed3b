/*
 * Runs backups and restores of the application's data, to a file or a WebDAV server, and keeps the
 * server binding and its reachability for the page. The settings cells are the source: a change of
 * the binding or of the loading state calls `rebuild`, which makes a new client and starts a new
 * check. The page's calls start detached coroutines that ask the user what they need, pass the
 * work through `_runs` and the loading runner, and show a success message only when it returned
 * true. Since dialogs and transfers can outlast the page or the model, the coroutines work on
 * copies of the services and the client and test the model before they use it again.
 */
#include "pages/backup_and_restore/backup_and_restore_view_model.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <exception>
#include <stdexcept>
#include <utility>

#include "account/dav_client.h"
#include "common/async/detached.h"
#include "common/async/run_on_worker.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/file_ext.h"
#include "common/utils_ext.h"
#include "controller/backup_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/shell_services.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

const QUrl WEBDAV_FORM_DIALOG{QStringLiteral("qrc:/Vemra/Pages/BackupAndRestore/WebDAVFormDialog.qml")};
const QUrl RESTORE_OPTIONS_DIALOG{QStringLiteral("qrc:/Vemra/Pages/BackupAndRestore/RestoreOptionsDialog.qml")};

using Services = BackupAndRestoreViewModel::Services;
using BackupRules::Connectivity;

// A client is released on the loop: its own request may be what told us to replace it.
std::shared_ptr<DAVClient> shared(std::unique_ptr<DAVClient> client) {
    // Coroutines hold copies of this pointer, so a client that `rebuild` has replaced lives until
    // the last backup, restore or check using it ends.
    return std::shared_ptr<DAVClient>(client.release(), [](DAVClient* gone) { gone->deleteLater(); });
}

// The archive written to a temporary file, offered for saving, and gone from the temporary
// folder either way (the picker deletes it). True when the user chose a place.
QCoro::Task<bool> backupToFile(Services s) {
    const QString archive = co_await s.backups.backup();
    if (archive.isEmpty()) {
        co_return false;
    }
    const auto saved = co_await s.picker.saveFileWithPath(UtilsExt::getBackupFileName(s.clock), archive);
    if (!saved.isSuccess()) {
        // Thrown, so that a failed save leaves through the loading run and is not taken for a
        // cancelled one, which returns false below.
        throw std::runtime_error(saved.message.toStdString());
    }
    co_return saved.data.has_value();
}

// The archive uploaded; the temporary archive is deleted after the upload, also after a failure.
QCoro::Task<bool> backupToServer(Services s, std::shared_ptr<DAVClient> client) {
    const QString archive = co_await s.backups.backup();
    if (archive.isEmpty()) {
        co_return false;
    }
    // The failure is kept and thrown again after the removal, so that the archive is deleted on
    // both paths and the caller still learns of the error.
    std::exception_ptr failure;
    bool uploaded = false;
    try {
        uploaded = co_await client->backup(archive);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(archive);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return uploaded;
}

QCoro::Task<void> restoreFromServer(Services s, std::shared_ptr<DAVClient> client, RestoreOption option) {
    // The download has to finish before the restore starts; if it throws, the restore is not
    // reached.
    co_await client->restore();
    co_await s.backups.restore(option);
}

// The action itself returns nothing, so the runner's own answer is what decides on the success
// message.
QCoro::Task<bool> guardedRestore(Services s, std::function<QCoro::Task<void>()> action) {
    co_return co_await s.runner.loadingRun<void>(std::move(action), LoadingTag::backup_restore, false, s.texts.restore());
}

// The picked file copied over the staging file on a worker, then restored: a large file copies
// while the loading line shows and the window answers. A failed copy yields false, so it ends
// the restore without a message.
QCoro::Task<bool> copyThenRestore(Services s, QString picked, RestoreOption option) {
    // The copy runs on another thread, so it captures only the two paths by value and touches
    // neither the model nor the services.
    auto copy = [picked, staging = s.stagingFile] { return static_cast<bool>(FileExt::safeCopy(picked, staging)); };
    if (!co_await runOnWorker(std::move(copy))) {
        co_return false;
    }
    co_await s.backups.restore(option);
    co_return true;
}

QCoro::Task<bool> restoreFromFile(Services s, QString picked, RestoreOption option) {
    // The lambda is no coroutine itself: it passes its captures by value to `copyThenRestore`,
    // whose frame then owns them, so nothing depends on how long the lambda lives.
    const std::optional<bool> restored = co_await s.runner.loadingRun<bool>(
        [s, picked, option] { return copyThenRestore(s, picked, option); }, LoadingTag::backup_restore, false, s.texts.restore());
    co_return restored.value_or(false);
}

QCoro::Task<bool> guardedBackup(Services s, std::function<QCoro::Task<bool>()> action) {
    const std::optional<bool> answer =
        co_await s.runner.loadingRun<bool>(std::move(action), LoadingTag::backup_restore, false, s.texts.backup());
    // A run without an answer counts as false, the same as a cancelled save or an empty archive:
    // no success message follows.
    co_return answer.value_or(false);
}

// The success message, after a run that returned true.
QCoro::Task<void> showSuccess(Services s, QString title, QString text) {
    MessageOptions options;
    options.title = std::move(title);
    co_await s.showMessage(std::move(text), std::move(options));
}

}  // namespace

BackupAndRestoreViewModel::BackupAndRestoreViewModel(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
    _davWatch = _s.cells.watch(davSettingProvider, [this] { rebuild(); });
    _loadingWatch = _s.cells.watch(loadingProvider(LoadingTag::backup_restore), [this] { rebuild(); });
    // This cell holds the whole settings record, so the strategies are compared to keep other
    // settings from refreshing the label.
    _strategyWatch = _s.cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.restoreStrategy != next.restoreStrategy) {
            emit restoreStrategyChanged();
        }
    });
    // The label is a translated text, so a change of language has to announce it too.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &BackupAndRestoreViewModel::restoreStrategyChanged);
    rebuild();
}

BackupAndRestoreViewModel::~BackupAndRestoreViewModel() = default;

// Empty without a binding, whatever state the last check left in `_connectivity`.
QString BackupAndRestoreViewModel::connectivity() const {
    return _dav ? BackupRules::connectivityName(_connectivity) : QString();
}

QString BackupAndRestoreViewModel::restoreStrategyLabel() const {
    return _s.texts.lookup(BackupRules::strategyKey(_s.cells.read(appSettingProvider).restoreStrategy));
}

void BackupAndRestoreViewModel::open() {
    _shown = true;
    // Tells one showing of the page from the next. If the options dialog was asked for in showing
    // 1 and the page has been closed and opened again since, the number is 2 and
    // `askRestoreOption` drops the answer.
    ++_shownGeneration;
}

void BackupAndRestoreViewModel::close() { _shown = false; }

// Runs for a change of the loading state as well, so the server is checked again when a backup or
// restore begins and when it ends.
void BackupAndRestoreViewModel::rebuild() {
    const std::optional<DAVProps> dav = _s.cells.read(davSettingProvider);
    const bool loading = _s.cells.read(loadingProvider(LoadingTag::backup_restore));
    const bool settingsChanged = dav != _dav;
    _dav = dav;
    if (loading != _loading) {
        _loading = loading;
        emit loadingChanged();
    }
    // Raised even when no binding is left, so that a check still under way cannot set the state
    // afterwards.
    ++_checkGeneration;
    _client.reset();
    if (_dav) {
        _client = shared(_s.makeDavClient(*_dav));
        setConnectivity(Connectivity::checking);
        detached(check(_client, _checkGeneration));
    }
    if (settingsChanged) {
        emit davChanged();
        // Needed besides `setConnectivity`, because `connectivity` also depends on whether there
        // is a binding: removing it empties the text while `_connectivity` stays as it was.
        emit connectivityChanged();
    }
}

void BackupAndRestoreViewModel::setConnectivity(Connectivity state) {
    if (state != _connectivity) {
        _connectivity = state;
        emit connectivityChanged();
    }
}

QCoro::Task<void> BackupAndRestoreViewModel::check(std::shared_ptr<DAVClient> client, quint64 generation) {
    const QPointer<BackupAndRestoreViewModel> self(this);
    const bool reachable = co_await client->pingResult();
    // `self` is tested first, since the generation is read through it. A ping started as
    // generation 3 that answers after a rebuild made it 4 is dropped.
    if (!self || generation != self->_checkGeneration) {
        co_return;  // a newer client's check decides the dot
    }
    self->setConnectivity(reachable ? Connectivity::reachable : Connectivity::failed);
}

// These calls return at once; each coroutine runs on by itself, and its result reaches the page
// through the cells, signals and dialogs.
void BackupAndRestoreViewModel::showAddWebDAV() { detached(handleShowAddWebDAV()); }
void BackupAndRestoreViewModel::changeFileName() { detached(handleChangeFileName()); }
void BackupAndRestoreViewModel::backupOnWebDAV() { detached(handleBackupOnWebDAV()); }
void BackupAndRestoreViewModel::restoreOnWebDAV() { detached(handleRestoreOnWebDAV()); }
void BackupAndRestoreViewModel::backupOnLocal() { detached(handleBackupOnLocal()); }
void BackupAndRestoreViewModel::restoreOnLocal() { detached(handleRestoreOnLocal()); }
void BackupAndRestoreViewModel::changeRestoreStrategy() { detached(handleUpdateRestoreStrategy()); }

QCoro::Task<void> BackupAndRestoreViewModel::handleShowAddWebDAV() {
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(this))},
                           {QStringLiteral("editing"), _dav.has_value()}};
    // Without a binding the three values are left out, not sent as empty texts.
    if (_dav) {
        properties.insert(QStringLiteral("address"), _dav->uri);
        properties.insert(QStringLiteral("account"), _dav->user);
        properties.insert(QStringLiteral("password"), _dav->password);
    }
    co_await _s.showCommonDialog(CommonDialogRequest{WEBDAV_FORM_DIALOG, std::move(properties)});
}

// Returns the error texts in either case, and stores the binding only when no field has one.
// Storing it triggers `rebuild` through the cell's watch, which makes the new client and checks
// it.
QVariantMap BackupAndRestoreViewModel::submitForm(const QString& address, const QString& account, const QString& password) {
    const BackupRules::FormErrors errors = BackupRules::checkForm(address, account, password, _s.texts);
    if (errors.ok()) {
        // A new binding starts over with the default file name.
        _s.cells.notifier(davSettingProvider)
            .setValue(DAVProps{.uri = address, .user = account, .password = password,
                               .fileName = QString::fromLatin1(BackupRules::DEFAULT_FILE_NAME)});
    }
    return {{QStringLiteral("address"), errors.address},
            {QStringLiteral("account"), errors.account},
            {QStringLiteral("password"), errors.password}};
}

bool BackupAndRestoreViewModel::passwordInClear(const QString& address, const QString& password) const {
    return DAVClient::passwordInClear(QUrl(address.trimmed()), password);
}

// The watch on the cell does the rest: `rebuild` drops the client and outdates its check. A
// transfer under way keeps its own copy of the client.
void BackupAndRestoreViewModel::deleteWebDAV() { _s.cells.notifier(davSettingProvider).setValue(std::nullopt); }

QCoro::Task<void> BackupAndRestoreViewModel::handleChangeFileName() {
    if (!_dav) {
        co_return;
    }
    const QPointer<BackupAndRestoreViewModel> self(this);
    InputRequest request{.title = _s.texts.file(), .value = _dav->fileName, .label = _s.texts.file(),
                         .resetValue = QString::fromLatin1(BackupRules::DEFAULT_FILE_NAME), .validator = {}};
    std::optional<QString> text = co_await _s.dialogs.showInput(std::move(request));
    // The model may have gone while the dialog was open; the name entered is then dropped.
    if (self) {
        co_await self->handleChange(std::move(text));
    }
}

QCoro::Task<void> BackupAndRestoreViewModel::handleChange(std::optional<QString> fileName) {
    if (!fileName) {
        co_return;
    }
    // Any text is taken as it is, the empty one included.
    _s.cells.notifier(davSettingProvider).update([&fileName](const std::optional<DAVProps>& current) -> std::optional<DAVProps> {
        // The binding may have been deleted while the dialog was open. It stays deleted then,
        // instead of coming back with only a file name.
        if (!current) {
            return std::nullopt;
        }
        DAVProps next = *current;
        next.fileName = *fileName;
        return next;
    });
}

// None means that no restore may start: the dialog was dismissed, the model is gone, or the page
// was closed, or closed and opened again, while it was asking.
QCoro::Task<std::optional<RestoreOption>> BackupAndRestoreViewModel::askRestoreOption() {
    const QPointer<BackupAndRestoreViewModel> self(this);
    const quint64 shown = _shownGeneration;
    const std::optional<QVariant> chosen = co_await _s.showCommonDialog(CommonDialogRequest{RESTORE_OPTIONS_DIALOG, {}});
    if (!self || !self->_shown || shown != self->_shownGeneration || !chosen) {
        co_return std::nullopt;
    }
    co_return BackupRules::restoreOptionOf(chosen->toString());
}

QCoro::Task<void> BackupAndRestoreViewModel::handleBackupOnLocal() {
    // The services are copied because the run may outlast the model; after the await only the copy
    // is used.
    const Services s = _s;
    const bool done = co_await _runs.run([s] { return guardedBackup(s, [s] { return backupToFile(s); }); });
    if (done) {
        co_await showSuccess(s, s.texts.backup(), s.texts.backupSuccess());
    }
}

QCoro::Task<void> BackupAndRestoreViewModel::handleBackupOnWebDAV() {
    const Services s = _s;
    // `rebuild` replaces `_client` whenever the loading state changes, so the upload holds the
    // client it began with.
    std::shared_ptr<DAVClient> client = _client;
    if (!client) {
        co_return;
    }
    const bool done = co_await _runs.run([s, client] { return guardedBackup(s, [s, client] { return backupToServer(s, client); }); });
    if (done) {
        co_await showSuccess(s, s.texts.backup(), s.texts.backupSuccess());
    }
}

QCoro::Task<void> BackupAndRestoreViewModel::handleRestoreOnLocal() {
    const Services s = _s;
    const QPointer<BackupAndRestoreViewModel> self(this);
    const std::optional<RestoreOption> option = co_await askRestoreOption();
    if (!self || !option) {
        co_return;
    }
    const auto picked = co_await s.picker.pickerFile(false);
    // A cancelled picker, a failed one and an empty path all end here without a message, before
    // the loading run starts.
    if (!self || !picked.isSuccess() || !picked.data || picked.data->path.isEmpty()) {
        co_return;
    }
    const QString path = picked.data->path;
    const RestoreOption chosen = *option;
    // The path and the option are captured by value, and the model is reached through `self`,
    // which was tested after the last await.
    const bool done = co_await self->_runs.run([s, path, chosen] { return restoreFromFile(s, path, chosen); });
    if (done) {
        co_await showSuccess(s, s.texts.restore(), s.texts.restoreSuccess());
    }
}

QCoro::Task<void> BackupAndRestoreViewModel::handleRestoreOnWebDAV() {
    const Services s = _s;
    const QPointer<BackupAndRestoreViewModel> self(this);
    // The client of the settings shown when the row was tapped.
    std::shared_ptr<DAVClient> client = _client;
    if (!client) {
        co_return;
    }
    const std::optional<RestoreOption> option = co_await askRestoreOption();
    // The question is asked before the run starts, so dismissing it downloads nothing.
    if (!self || !option) {
        co_return;
    }
    const RestoreOption chosen = *option;
    const bool done = co_await self->_runs.run(
        [s, client, chosen] { return guardedRestore(s, [s, client, chosen] { return restoreFromServer(s, client, chosen); }); });
    if (done) {
        co_await showSuccess(s, s.texts.restore(), s.texts.restoreSuccess());
    }
}

// After the dialog only the copied services are used, so this needs no test of whether the model
// still exists.
QCoro::Task<void> BackupAndRestoreViewModel::handleUpdateRestoreStrategy() {
    const Services s = _s;
    const RestoreStrategy current = s.cells.read(appSettingProvider).restoreStrategy;
    OptionsRequest request{.title = s.texts.restoreStrategy(), .options = {}, .texts = {}, .current = enumNameText(current)};
    // `options` and `texts` are filled in step: the same index holds the enum's name, which comes
    // back as the answer, and its translated label.
    for (const RestoreStrategy strategy : {RestoreStrategy::compatible, RestoreStrategy::override}) {
        request.options.append(enumNameText(strategy));
        request.texts.append(s.texts.lookup(BackupRules::strategyKey(strategy)));
    }
    const OptionsResult result = co_await s.dialogs.showOptions(std::move(request));
    if (!result.chosen || !result.value) {
        co_return;
    }
    // The answer is turned back from its name into the enum; a name that fits no strategy changes
    // nothing.
    const auto strategy = enumFromName<RestoreStrategy>(result.value->toString().toStdString());
    if (!strategy) {
        co_return;
    }
    // The strategy is set on the record as it is now, so settings changed while the dialog was
    // open are kept. The listener from the constructor then announces the new label.
    s.cells.notifier(appSettingProvider).update([&strategy](AppSettingProps props) {
        props.restoreStrategy = *strategy;
        return props;
    });
}
