/*
 * Changes the profile list and the current profile id, two cells in _s.state, and has the setup
 * group or the proxy switch follow where needed. The ways of adding differ only in their source:
 * each obtains a finished profile first and then ends in putProfile, so a failed download or save
 * does not reach the list. Updates write back into the same list, and a deletion changes the list
 * before it turns to the files and the selection.
 */
#include "controller/profiles_controller_ext.h"

#include <QtCore/QFile>

#include <stdexcept>
#include <utility>

#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/log_sink.h"
#include "storage/preferences.h"
#include "common/snowflake.h"
#include "controller/common_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "core/core_controller.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"

namespace {

constexpr auto DAY = std::chrono::hours{24};

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Keeps what a picker answered; its error becomes the failure of the safe run.
template <typename T>
QCoro::Task<void> keepPicked(QCoro::Task<Result<T>> picking, std::shared_ptr<std::optional<T>> into) {
    const Result<T> result = co_await std::move(picking);
    // Throwing lets the surrounding safe run report the error. A cancelled pick is a success
    // without data, so it leaves the target empty and reports nothing.
    if (!result.isSuccess()) {
        throw std::runtime_error(result.message.toStdString());
    }
    *into = result.data;
}

}  // namespace

ProfilesControllerExt::ProfilesControllerExt(Services services, Operations operations)
    : _s(std::move(services)), _ops(std::move(operations)) {}

void ProfilesControllerExt::putProfile(const Profile& profile) {
    // Stored before its id can become current, so that the current id does not name a profile the
    // list lacks.
    _s.state.notifier(profilesProvider).put(profile);
    if (!_s.state.read(currentProfileIdProvider)) {
        _s.state.notifier(currentProfileIdProvider).setValue(profile.id);
    }
}

QCoro::Task<void> ProfilesControllerExt::putAndApplyProfile(Profile profile) {
    _s.state.notifier(profilesProvider).put(profile);
    _s.state.notifier(currentProfileIdProvider).setValue(profile.id);
    co_await _ops.setup.applyProfile({.force = true});
}

void ProfilesControllerExt::showProfilesPage() {
    _ops.common.toProfiles();
}

// Adding

QCoro::Task<void> ProfilesControllerExt::addProfileFormURL(QString url) {
    showProfilesPage();
    // Named before the await: GCC 12 mishandles a capturing lambda temporary in a co_await.
    Action add = [this, url] { return addFromUrl(url); };
    auto running = _ops.runs.runLoading(std::move(add), LoadingTag::profiles, _s.texts.addProfile());
    co_await std::move(running);
}

QCoro::Task<void> ProfilesControllerExt::addFromUrl(QString url) {
    const Profile fresh = Profile::normal(_s.ids, std::nullopt, url);
    // The fresh profile is not in the list yet; only the downloaded one is stored.
    const Profile downloaded = co_await ProfileExtension::update(fresh, _s.profiles);
    putProfile(downloaded);
}

QCoro::Task<void> ProfilesControllerExt::addProfileFormFile() {
    // Shared between this coroutine and the action, because the run returns no value: the action
    // fills it and the test below reads it.
    auto picked = std::make_shared<std::optional<PickedFile>>();
    Action pick = [this, picked] { return keepPicked(_s.picker.pickerFile(true), picked); };
    auto picking = _ops.runs.runSafely(std::move(pick));
    co_await std::move(picking);
    // A failed or cancelled pick, a file without bytes and an empty file all end here, before the
    // page changes or a profile is created.
    if (!*picked || !(*picked)->bytes || (*picked)->bytes->isEmpty()) {
        co_return;
    }
    const PickedFile file = **picked;
    showProfilesPage();
    Action add = [this, file] { return addFromFile(file); };
    auto running = _ops.runs.runLoading(std::move(add), LoadingTag::profiles, _s.texts.addProfile());
    co_await std::move(running);
}

QCoro::Task<void> ProfilesControllerExt::addFromFile(PickedFile file) {
    const Profile fresh = Profile::normal(_s.ids, file.name);
    const Profile saved = co_await ProfileExtension::saveFile(fresh, file.bytes.value_or(QByteArray()), _s.profiles);
    putProfile(saved);
}

QCoro::Task<void> ProfilesControllerExt::addProfileFormQrCode() {
    auto scanned = std::make_shared<std::optional<QString>>();
    Action scan = [this, scanned] { return keepPicked(_s.picker.pickerConfigQRCode(), scanned); };
    auto scanning = _ops.runs.runSafely(std::move(scan));
    co_await std::move(scanning);
    // Empty after a failed or cancelled scan. Otherwise the text takes the same path as a URL add,
    // with its page change and loading run.
    if (*scanned) {
        co_await addProfileFormURL(**scanned);
    }
}

// Updating

QCoro::Task<void> ProfilesControllerExt::updateProfile(Profile profile, bool showLoading) {
    // Computed once, so the flag that is lowered at the end is the same one that was raised, even
    // if the stored profile changes during the download.
    const QString key = ProfileExtension::updatingKey(profile);
    if (showLoading) {
        _s.state.notifier(isUpdatingProvider(key)).setValue(true);
    }
    try {
        const Profile updated = co_await ProfileExtension::update(profile, _s.profiles);
        _s.state.notifier(profilesProvider).put(updated);
        // Read after the download: if the user switched to another profile meanwhile, the
        // refreshed one is stored but not applied.
        if (_s.state.read(currentProfileIdProvider) == profile.id) {
            _ops.setup.applyProfileDebounce();
        }
    } catch (...) {
        // Lowered before the rethrow, since the line after the try block is not reached on a
        // failure. Lowering is harmless when showLoading was false.
        _s.state.notifier(isUpdatingProvider(key)).setValue(false);
        throw;
    }
    _s.state.notifier(isUpdatingProvider(key)).setValue(false);
}

QCoro::Task<void> ProfilesControllerExt::autoUpdateProfiles() {
    // A missing preference counts as switched on.
    if (!_s.preferences.getBool(QString::fromLatin1(SUB_AUTO_UPDATE)).value_or(true)) {
        co_return;
    }
    const qint64 days =
        _s.preferences.getInt(QString::fromLatin1(SUB_UPDATE_INTERVAL_DAYS)).value_or(DEFAULT_UPDATE_INTERVAL_DAYS);
    const Micros interval = std::chrono::duration_cast<Micros>(DAY * days);
    // A copy, because updateProfile writes to the same cell while this loop is suspended. Profiles
    // added meanwhile wait for the next run.
    const std::vector<Profile> profiles = _s.state.read(profilesProvider);
    for (const Profile& profile : profiles) {
        if (!profile.autoUpdate || profile.url.isEmpty()) {
            continue;
        }
        // A profile without an update date is due at once. With 3 days, one updated on Monday at
        // 10:00 becomes due just after Thursday 10:00; at that exact moment it is not yet, as the
        // comparison is strict.
        const bool due = !profile.lastUpdateDate || *profile.lastUpdateDate + interval < _s.profiles.clock.now();
        if (!due) {
            continue;
        }
        // Caught for each profile, so that one failed download does not keep the later ones from
        // being updated.
        try {
            co_await updateProfile(profile);
        } catch (const std::exception& e) {
            _s.log.warning(QStringLiteral("autoUpdateProfiles: ") + errorText(e));
        }
    }
}

// Deleting and ordering

QCoro::Task<void> ProfilesControllerExt::deleteProfile(qint64 id) {
    // Taken out of the list first, so the list read further down holds only the remaining
    // profiles.
    _s.state.notifier(profilesProvider).del(id);
    detached(clearEffect(id));
    if (_s.state.read(currentProfileIdProvider) != id) {
        co_return;
    }
    const std::vector<Profile> remaining = _s.state.read(profilesProvider);
    // The first remaining profile takes over. With 4, 9 and 12 in the list and 4 current, deleting
    // 4 makes 9 current, while deleting 9 has returned above and leaves 4 current.
    if (!remaining.empty()) {
        _s.state.notifier(currentProfileIdProvider).setValue(remaining.front().id);
        co_return;
    }
    // The list is empty now, so the selection is cleared before the proxy is told to stop.
    _s.state.notifier(currentProfileIdProvider).setValue(std::nullopt);
    co_await _ops.proxySwitch.updateStatus(false);
}

QCoro::Task<void> ProfilesControllerExt::clearEffect(qint64 id) {
    const QString idText = QString::number(id);
    const QString file = _s.profiles.paths.getProfilePath(idText);
    // A profile whose file does not exist is no error; the providers folder is still deleted.
    if (QFile::exists(file)) {
        QFile::remove(file);
    }
    co_await _s.core.deleteFile(_s.profiles.paths.getProvidersDirPath(idText));
}

void ProfilesControllerExt::reorder(std::vector<Profile> profiles) {
    _s.state.notifier(profilesProvider).reorder(std::move(profiles));
}
