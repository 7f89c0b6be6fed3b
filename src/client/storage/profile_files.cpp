/*
 * Downloads subscription profiles and stores them in files named after the profile's decimal id,
 * and finds and reads script files. checkAndUpdateAndCopy() leads to update(), which passes the
 * downloaded body to saveFile(), where a temporary copy is validated before it replaces the
 * profile file; saveFileDirect() skips that check. The coroutines take the profile by value and
 * answer a changed copy, so the caller's record changes only when it adopts the result.
 */
#include "storage/profile_files.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "storage/app_path.h"
#include "common/async/run_on_worker.h"
#include "common/clock.h"
#include "common/file_ext.h"
#include "common/string_null_ext.h"
#include "common/utils_ext.h"
#include "models/config_validator.h"
#include "models/profile_downloader.h"
#include "models/subscription_info_ext.h"

namespace {

QString filePath(const Profile& profile, const AppPath& paths) { return paths.getProfilePath(QString::number(profile.id)); }

}  // namespace

namespace ProfileExtension {

QString file(const Profile& profile, const AppPath& paths) {
    const QString path = filePath(profile, paths);
    if (!QFileInfo::exists(path)) {
        FileExt::createExclusive(path).orThrow<ProfileError>();
    }
    return path;
}

QCoro::Task<std::optional<Profile>> checkAndUpdateAndCopy(Profile profile, ProfileServices services) {
    // Asks filePath() and not file(), because file() creates a missing file and the test would
    // then find it present.
    if (QFileInfo::exists(filePath(profile, services.paths)) || profile.url.isEmpty()) {
        co_return std::nullopt;
    }
    auto task = update(std::move(profile), services);
    co_return co_await std::move(task);
}

QCoro::Task<Profile> update(Profile profile, ProfileServices services) {
    auto download = services.downloader.getFileResponseForUrl(profile.url);
    const FileResponse response = co_await std::move(download);
    const auto disposition = UtilsExt::getFileNameForDisposition(response.header("content-disposition"));
    profile.label = StringNullExt::takeFirstValid(profile.label, {disposition, QString::number(profile.id)});
    profile.subscriptionInfo = SubscriptionInfoExt::formHString(response.header("subscription-userinfo"));
    auto task = saveFile(std::move(profile), response.body, services);
    co_return co_await std::move(task);
}

QCoro::Task<Profile> saveFile(Profile profile, QByteArray bytes, ProfileServices services) {
    const QString temporary = services.paths.tempFilePath();
    FileExt::safeWriteAsBytes(temporary, bytes).orThrow<ProfileError>();
    auto validation = services.validator.validateConfig(temporary);
    const QString message = co_await std::move(validation);
    // An empty message means the configuration was accepted. Up to here only the temporary file
    // was written, so a rejection leaves the profile file untouched.
    if (!message.isEmpty()) {
        FileSystemEntityExt::safeDelete(temporary);
        throw ProfileError(message.toStdString());
    }
    // The status is kept and thrown only after the temporary file is deleted; throwing at once
    // would leave that file behind.
    const FileStatus copied = FileExt::safeCopy(temporary, filePath(profile, services.paths));
    FileSystemEntityExt::safeDelete(temporary);
    copied.orThrow<ProfileError>();
    profile.lastUpdateDate = services.clock.now();
    co_return profile;
}

QCoro::Task<Profile> saveFileDirect(Profile profile, QByteArray bytes, ProfileServices services) {
    // A whole subscription: written off the event loop.
    auto work = [path = filePath(profile, services.paths), bytes = std::move(bytes)] {
        // Path and bytes were captured by value, so the worker uses neither the profile nor the
        // services.
        FileExt::safeWriteAsBytes(path, bytes).orThrow<ProfileError>();
    };
    co_await runOnWorker(std::move(work));
    profile.lastUpdateDate = services.clock.now();
    co_return profile;
}

}  // namespace ProfileExtension

namespace ScriptExt {

QString path(const Script& script, const AppPath& paths) { return paths.getScriptPath(QString::number(script.id)); }

std::optional<QString> content(const Script& script, const AppPath& paths) {
    QFile file(path(script, paths));
    // Opening fails for a missing and an unreadable file alike, so both give none, while an empty
    // script gives an empty text.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace ScriptExt
