/*
 * Brings a profile's configuration into its file and returns the record with matching metadata.
 * checkAndUpdateAndCopy decides whether a download is needed and hands over to update, which reads
 * label and subscription data from the response headers and passes the body to saveFile. There the
 * bytes go to a temporary file, are validated and only then copied over the profile's file. A
 * rejected configuration or a failed write surfaces as ProfileError.
 */
#include "models/profile_files.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include "common/app_path.h"
#include "common/clock.h"
#include "common/file_ext.h"
#include "models/config_validator.h"
#include "models/profile_downloader.h"
#include "models/subscription_info_ext.h"

namespace {

QString filePath(const Profile& profile, const AppPath& paths) { return paths.getProfilePath(QString::number(profile.id)); }

// The file name a Content-Disposition header carries: the percent-decoded name of an extended
// "filename*=charset''name", else "filename"; none without a header or a name.
// TODO(#6): replace with the shared helper once it lands.
std::optional<QString> getFileNameForDisposition(const std::optional<QString>& header) {
    if (!header) {
        return std::nullopt;
    }
    std::optional<QString> plain;
    std::optional<QString> extended;
    const auto parts = header->split(u';');
    // Part 0 is the disposition type, such as "attachment", so parameters start at 1.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const auto equals = parts[i].indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString name = parts[i].left(equals).trimmed().toLower();
        QString value = parts[i].mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            value = value.mid(1, value.size() - 2);
        }
        if (name == QStringLiteral("filename*")) {
            extended = value;
        } else if (name == QStringLiteral("filename")) {
            plain = value;
        }
    }
    // The extended name wins wherever it stands in the header. "UTF-8''a%20b.yaml" splits into
    // "UTF-8" and "a%20b.yaml", giving "a b.yaml"; without the two quotes the plain name is used.
    if (extended) {
        const auto split = extended->split(QStringLiteral("''"));
        if (split.size() >= 2) {
            return QUrl::fromPercentEncoding(split[1].toUtf8());
        }
    }
    return plain;
}

// The first text that holds more than blanks, trimmed; empty when none does.
// TODO(#6): replace with the shared helper once it lands.
QString takeFirstValid(std::initializer_list<std::optional<QString>> texts) {
    for (const auto& text : texts) {
        if (text && !text->trimmed().isEmpty()) {
            return text->trimmed();
        }
    }
    return {};
}

void check(const FileStatus& status) {
    if (!status) {
        throw ProfileError(status.error().toStdString());
    }
}

}  // namespace

namespace ProfileExtension {

QString file(const Profile& profile, const AppPath& paths) {
    const QString path = filePath(profile, paths);
    if (!QFileInfo::exists(path)) {
        check(FileExt::createExclusive(path));
    }
    return path;
}

// None means that nothing was done, because the file exists or there is no URL; a failed download
// throws instead.
QCoro::Task<std::optional<Profile>> checkAndUpdateAndCopy(Profile profile, ProfileServices services) {
    if (QFileInfo::exists(filePath(profile, services.paths)) || profile.url.isEmpty()) {
        co_return std::nullopt;
    }
    auto task = update(std::move(profile), services);
    co_return co_await std::move(task);
}

// Works on its own copy of the record, so when a step throws, the caller's profile is unchanged.
QCoro::Task<Profile> update(Profile profile, ProfileServices services) {
    auto download = services.downloader.getFileResponseForUrl(profile.url);
    const FileResponse response = co_await std::move(download);
    const auto disposition = getFileNameForDisposition(response.header("content-disposition"));
    // An existing label outranks the server's file name, and the id comes last, so the label never
    // ends up blank.
    profile.label = takeFirstValid({profile.label, disposition, QString::number(profile.id)});
    profile.subscriptionInfo = SubscriptionInfoExt::formHString(response.header("subscription-userinfo"));
    auto task = saveFile(std::move(profile), response.body, services);
    co_return co_await std::move(task);
}

QCoro::Task<Profile> saveFile(Profile profile, QByteArray bytes, ProfileServices services) {
    const QString temporary = services.paths.tempFilePath();
    check(FileExt::safeWriteAsBytes(temporary, bytes));
    auto validation = services.validator.validateConfig(temporary);
    const QString message = co_await std::move(validation);
    // An empty message means the configuration was accepted. On a rejection the profile's previous
    // file is still untouched.
    if (!message.isEmpty()) {
        FileSystemEntityExt::safeDelete(temporary);
        throw ProfileError(message.toStdString());
    }
    // The status is held back until the temporary file is deleted; checking it at once would throw
    // past the delete when the copy fails.
    const FileStatus copied = FileExt::safeCopy(temporary, filePath(profile, services.paths));
    FileSystemEntityExt::safeDelete(temporary);
    check(copied);
    profile.lastUpdateDate = services.clock.now();
    co_return profile;
}

// Unlike saveFile, this writes the bytes straight to the profile's file without running the
// validator. The date is set only after the write succeeded.
QCoro::Task<Profile> saveFileDirect(Profile profile, QByteArray bytes, ProfileServices services) {
    check(FileExt::safeWriteAsBytes(filePath(profile, services.paths), bytes));
    profile.lastUpdateDate = services.clock.now();
    co_return profile;
}

}  // namespace ProfileExtension
