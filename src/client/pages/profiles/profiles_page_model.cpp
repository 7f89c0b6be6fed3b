/*
 * Keeps the profiles page in step with the app's cells and runs its actions. The constructor
 * watches the profile list and the loading flag, and rebuild turns the list and each profile's
 * updating flag into card rows. Actions start as detached coroutines that can outlast the page, so
 * they copy what they need before an await. A shared _alive flag, cleared by pageGone and the
 * destructor, tells them whether the page is still there.
 */
#include "pages/profiles/profiles_page_model.h"

#include <QtCore/QFile>
#include <QtCore/QVariantMap>

#include <exception>
#include <stdexcept>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "common/string_extension.h"
#include "controller/profile_preview.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_controller_ext.h"
#include "l10n/age_text.h"
#include "l10n/app_localizations.h"
#include "pages/profiles/profiles_rules.h"
#include "pages/profiles/reorder_sheet_model.h"
#include "platform/clipboard.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/view_state_cells.h"
#include "shell/picker.h"
#include "storage/profile_files.h"

namespace {

// Raised into safeRun, which shows its text.
std::runtime_error pageError(const QString& text) { return std::runtime_error(text.toStdString()); }

// One update of update-all: a failure becomes a message under the profile's label.
QCoro::Task<void> updateOne(ProfilesControllerExt& profiles, Profile profile, std::shared_ptr<std::vector<UpdatingMessage>> messages) {
    // Taken first, because the profile is moved into the update and a failure still needs its
    // label.
    const QString label = ProfileExtension::realLabel(profile);
    try {
        co_await profiles.updateProfile(std::move(profile), true);
    } catch (const std::exception& error) {
        messages->push_back({StringExtension::shownName(label), QString::fromUtf8(error.what())});
    }
}

// The profile's file offered for saving under its label; throws what safeRun shows.
QCoro::Task<bool> exportFile(Picker& picker, const AppPath& paths, Profile profile) {
    const QString path = ProfileExtension::file(profile, paths);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw pageError(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    const Result<QString> saved = co_await picker.saveFile(ProfileExtension::realLabel(profile), bytes);
    if (!saved.isSuccess()) {
        throw pageError(saved.message);
    }
    // A successful result without a value gives false, so exportTask shows no success notice for
    // it.
    co_return saved.data.has_value();
}

}  // namespace

const QUrl ProfilesPageModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/Profiles/ProfilesView.qml")};
const QUrl ProfilesPageModel::ADD_SHEET{QStringLiteral("qrc:/Vemra/Pages/Profiles/AddProfileView.qml")};
const QUrl ProfilesPageModel::REORDER_SHEET{QStringLiteral("qrc:/Vemra/Pages/Profiles/ReorderableProfilesSheet.qml")};

ProfilesPageModel::ProfilesPageModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _stateWatch = _s.cells.watch(profilesStateProvider, [this] { rebuild(true); });
    _loadingWatch = _s.cells.watch(loadingProvider(LoadingTag::profiles), [this] {
        const bool loading = _s.cells.read(loadingProvider(LoadingTag::profiles));
        if (loading != _loading) {
            _loading = loading;
            emit loadingChanged();
        }
    });
    // The starting value is stored directly, without a loadingChanged.
    _loading = _s.cells.read(loadingProvider(LoadingTag::profiles));
    rebuild(true);
}

// Running tasks hold their own reference to the flag, so they can still read it after the model is
// gone.
ProfilesPageModel::~ProfilesPageModel() { *_alive = false; }

void ProfilesPageModel::rebuild(bool rewatch) {
    const ProfilesState state = _s.cells.read(profilesStateProvider);
    // The cards follow each profile's updating flag too, watched anew when the list changes.
    std::vector<Subscription> watches;
    std::vector<ProfilesListModel::Row> rows;
    rows.reserve(state.profiles.size());
    for (const Profile& p : state.profiles) {
        const auto flag = isUpdatingProvider(ProfileExtension::updatingKey(p));
        if (rewatch) {
            // A flag change rebuilds the rows but keeps the watches, so the subscription whose
            // callback is running is not destroyed from inside it.
            watches.push_back(_s.cells.watch(flag, [this] { rebuild(false); }));
        }
        rows.push_back({.profile = p,
                        .selected = state.currentProfileId == p.id,
                        .updating = _s.cells.read(flag),
                        .lastUpdate = p.lastUpdateDate ? DateTimeExtension::lastUpdateTimeDesc(*p.lastUpdateDate, _s.clock, _s.texts)
                                                       : QString()});
    }
    if (rewatch) {
        // The new watches were made before this assignment drops the old ones, so a profile that
        // stays in the list is watched without a gap.
        _flagWatches = std::move(watches);
    }
    const bool wasEmpty = empty();
    const int columns = state.columns;
    _cards.setRows(std::move(rows));
    // Compared with the values from before setRows: stateChanged is emitted only when the list
    // becomes empty or stops being so, or the column count changes. Changes to single cards are
    // announced by the list model.
    if (wasEmpty != empty() || columns != _columns) {
        _columns = columns;
        emit stateChanged();
    }
}

// Returns a copy, which a task can keep across an await while the stored list changes; none when
// no profile has the id.
std::optional<Profile> ProfilesPageModel::profile(qint64 id) const {
    for (const Profile& p : _s.cells.read(profilesProvider)) {
        if (p.id == id) {
            return p;
        }
    }
    return std::nullopt;
}

void ProfilesPageModel::select(const QString& id) {
    // Text that is not a valid id is ignored and leaves the current profile as it is.
    if (const std::optional<qint64> value = profiles_rules::idOf(id)) {
        _s.cells.notifier(currentProfileIdProvider).setValue(*value);
    }
}

void ProfilesPageModel::pageGone() {
    // The flag drops before the signal, so a second call emits nothing and listeners already see
    // the page as gone.
    if (*_alive) {
        *_alive = false;
        emit gone();
    }
}

void ProfilesPageModel::updateAll() { detached(updateAllTask()); }

QCoro::Task<void> ProfilesPageModel::updateAllTask() {
    if (_updatingAll) {
        co_return;
    }
    _updatingAll = true;
    QPointer<ProfilesPageModel> self(this);
    // The two guards differ: self says whether the object still exists, while alive also turns
    // false when the page has gone but the object remains.
    const auto alive = _alive;
    // The references are taken now so that nothing after an await has to go through this.
    ProfilesControllerExt& profiles = _s.profiles;
    GlobalState& global = _s.global;
    // Every update starts before the first is awaited; failures gather in the order they happen.
    auto messages = std::make_shared<std::vector<UpdatingMessage>>();
    std::vector<QCoro::Task<void>> running;
    for (const Profile& p : _s.cells.read(profilesProvider)) {
        if (!p.url.isEmpty()) {
            // updateOne turns standard exceptions into messages, so one such failure does not keep
            // the loop below from awaiting the other updates.
            running.push_back(updateOne(profiles, p, messages));
        }
    }
    for (auto& task : running) {
        co_await std::move(task);
    }
    // Update-all is free again however the dialog ends: a window gone drops the messages, any
    // other failure still reaches the handler of detached tasks.
    std::exception_ptr failure;
    if (*alive && !messages->empty()) {
        try {
            co_await global.showAllUpdatingMessagesDialog(std::vector<UpdatingMessage>(*messages));
        } catch (const NoNavigatorError&) {
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Tests self and not alive: a model that outlives its page must be freed for another run too.
    if (self) {
        self->_updatingAll = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ProfilesPageModel::openAdd() {
    ExtendRequest request{ADD_SHEET, {{QStringLiteral("pageModel"), QVariant::fromValue<QObject*>(this)}}, QStringLiteral("/profiles/add")};
    detached(_s.dialogs.showExtend(std::move(request)));
}

void ProfilesPageModel::openReorder() {
    ProfilesControllerExt& profiles = _s.profiles;
    // The sheet model has no parent, so the task at the end of this method has to free it. Its
    // callback captures the controller and not this, so a reorder does not depend on the page
    // model.
    auto* sheet = new ReorderSheetModel(_s.cells.read(profilesProvider),
                                        [&profiles](std::vector<Profile> list) { profiles.reorder(std::move(list)); });
    SheetRequest request{REORDER_SHEET, {{QStringLiteral("sheetModel"), QVariant::fromValue<QObject*>(sheet)}}, QStringLiteral("/profiles/sort")};
    request.scrollControlled = true;
    // Turns null if something else deletes the sheet model first, which prevents a second delete.
    QPointer<ReorderSheetModel> guard(sheet);
    auto shown = _s.dialogs.showSheet(std::move(request));
    // The lambda captures nothing and takes its state as parameters. Those are kept in the
    // coroutine's frame, whereas captures would die with the temporary lambda at its first
    // suspension.
    detached([](QCoro::Task<std::optional<QVariant>> shown, QPointer<ReorderSheetModel> guard) -> QCoro::Task<void> {
        try {
            co_await std::move(shown);
        } catch (...) {
            delete guard.data();
            throw;
        }
        if (guard) {
            // Deferred to the event loop, so code still on the stack can finish with the object;
            // after a failed show it is deleted at once and the error passed on.
            guard->deleteLater();
        }
    }(std::move(shown), guard));
}

void ProfilesPageModel::addFromQrCode() { detached(_s.profiles.addProfileFormQrCode()); }

void ProfilesPageModel::addFromFile() { detached(_s.profiles.addProfileFormFile()); }

void ProfilesPageModel::addFromUrl() { detached(addFromUrlTask()); }

QCoro::Task<void> ProfilesPageModel::addFromUrlTask() {
    const AppLocalizations& texts = _s.texts;
    InputRequest request;
    request.title = texts.importFromURL();
    request.label = texts.url();
    // Captures the texts alone, so the dialog can validate even if this model has gone.
    request.validator = [&texts](const QString& text) { return profiles_rules::validateUrl(text, texts); };
    ProfilesControllerExt& profiles = _s.profiles;
    const std::optional<QString> url = co_await _s.dialogs.showInput(std::move(request));
    // No URL means the input was left without an answer, and nothing is added.
    if (url) {
        detached(profiles.addProfileFormURL(*url));
    }
}

void ProfilesPageModel::runMenu(const QString& idText, const QString& entry) {
    // The tasks get the id and look the profile up again, so an entry chosen for a profile that
    // has since been removed does nothing where they need one. Unreadable ids and unknown entries
    // are ignored.
    const std::optional<qint64> id = profiles_rules::idOf(idText);
    if (!id) {
        return;
    }
    if (entry == QLatin1String("edit")) {
        // The opener is an optional callback, and calling an empty std::function would throw, so
        // it is tested together with the profile.
        if (const std::optional<Profile> p = profile(*id); p && _s.openEdit) {
            detached(_s.openEdit(*p));
        }
    } else if (entry == QLatin1String("preview")) {
        detached(previewTask(*id));
    } else if (entry == QLatin1String("sync")) {
        detached(syncTask(*id));
    } else if (entry == QLatin1String("more/override")) {
        if (_s.openOverride) {
            detached(_s.openOverride(*id));
        }
    } else if (entry == QLatin1String("more/copyLink")) {
        detached(copyLinkTask(*id));
    } else if (entry == QLatin1String("more/exportFile")) {
        detached(exportTask(*id));
    } else if (entry == QLatin1String("delete")) {
        detached(deleteTask(*id));
    }
}

QCoro::Task<void> ProfilesPageModel::syncTask(qint64 id) {
    const std::optional<Profile> p = profile(id);
    if (!p || p->url.isEmpty()) {
        co_return;
    }
    ProfilesControllerExt& profiles = _s.profiles;
    // The run uses the loading tag the constructor watches, which is how a sync reaches the page's
    // loading state. The lambda owns a copy of the profile.
    co_await _s.runner.loadingRun<void>([&profiles, p = *p] { return profiles.updateProfile(p, true); }, LoadingTag::profiles);
}

QCoro::Task<void> ProfilesPageModel::previewTask(qint64 id) {
    if (std::optional<Profile> p = profile(id)) {
        // The shared flag goes along, so the preview can tell after its own waits whether the page
        // is still there.
        co_await showProfilePreview(_s.setup, _s.dialogs, _s.editorPage, std::move(*p), _alive);
    }
}

QCoro::Task<void> ProfilesPageModel::copyLinkTask(qint64 id) {
    const std::optional<Profile> p = profile(id);
    // Without this test a profile that has no URL would overwrite the clipboard with empty text.
    if (!p || p->url.isEmpty()) {
        co_return;
    }
    _s.clipboard.setText(p->url);
    _s.global.showNotifier(_s.texts.copySuccess());
}

QCoro::Task<void> ProfilesPageModel::exportTask(qint64 id) {
    const std::optional<Profile> p = profile(id);
    if (!p) {
        co_return;
    }
    // Everything used after the save dialog is gathered here, the success text included, since the
    // model may be gone by then.
    const auto alive = _alive;
    Picker& picker = _s.picker;
    const AppPath& paths = _s.paths;
    GlobalState& global = _s.global;
    const QString done = _s.texts.exportSuccess();
    SafeRunOptions options;
    options.title = _s.texts.tip();
    const std::optional<bool> saved =
        co_await _s.runner.safeRun<bool>([&picker, &paths, p = *p] { return exportFile(picker, paths, p); }, std::move(options));
    // Both false and an empty optional skip the notice, as does a page that has gone in the
    // meantime.
    if (saved == true && *alive) {
        global.showNotifier(done);
    }
}

QCoro::Task<void> ProfilesPageModel::deleteTask(qint64 id) {
    MessageOptions options;
    options.title = _s.texts.tip();
    ProfilesControllerExt& profiles = _s.profiles;
    const std::optional<bool> answer = co_await _s.global.showMessage(_s.texts.deleteTip(_s.texts.profile()), options);
    // Only an explicit yes deletes; a refusal and a missing answer both keep the profile. The
    // controller reference was taken before the wait, so the deletion does not go through this.
    if (answer == true) {
        co_await profiles.deleteProfile(id);
    }
}
