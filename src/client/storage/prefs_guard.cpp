/*
 * Opens the preferences at start-up and, when that fails because the file's bytes are malformed,
 * moves the file out of the way and opens them again. ensureUsable() drives the steps: open,
 * locate the path, quarantine, reopen. It relies on Preferences::open() reading the file afresh
 * after a failure, and shares its test for malformed bytes through Preferences::classify().
 */
#include "storage/prefs_guard.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "common/clock.h"
#include "common/record_time.h"

namespace {

// A failure text longer than this is cut, so the detail stays one readable line.
constexpr qsizetype BRIEF_LIMIT = 160;
constexpr auto CORRUPT_SUFFIX = ".corrupt-";

// "2025-03-04T05:06:07.089123" → "2025-03-04-050607089123"
QString corruptStamp(WallTime now) {
    // Windows does not allow colons in file names, and the stamp becomes part of one.
    QString stamp = isoLocalText(now);
    stamp.remove(u':');
    stamp.remove(u'.');
    stamp.replace(u'T', u'-');
    return stamp;
}

}  // namespace

QString prefsStoreStateText(PrefsStoreState state) {
    switch (state) {
    case PrefsStoreState::healthy:
        return QStringLiteral("PrefsStoreState.healthy");
    case PrefsStoreState::repaired:
        return QStringLiteral("PrefsStoreState.repaired");
    case PrefsStoreState::unusable:
        return QStringLiteral("PrefsStoreState.unusable");
    }
    return {};
}

PrefsGuard::PrefsGuard(Preferences& preferences, Locate locate, Clock& clock)
    : _preferences(preferences), _locate(std::move(locate)), _clock(clock) {}

bool PrefsGuard::isStoreReadable(const QByteArray& bytes) {
    return Preferences::classify(bytes).content != Preferences::Content::malformed;
}

QString PrefsGuard::_brief(const StoreError& error) {
    // Malformed-input texts end with the byte offset, which a cut could remove, so they stay
    // whole.
    if (error.malformedInput) {
        return error.text();
    }
    const QString text = error.text();
    if (text.size() > BRIEF_LIMIT) {
        return text.left(BRIEF_LIMIT) + QStringLiteral("…");
    }
    return text;
}

PrefsGuard::Quarantine PrefsGuard::quarantineIfCorrupt(const QString& path) {
    QFile file(path);
    if (!QFileInfo::exists(path)) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, false, StoreError{FILE_SYSTEM_ERROR, QStringLiteral("cannot open %1: %2").arg(path, file.errorString())}};
    }
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    // Taken before close(), which resets the error string. The file must be closed by the time it
    // is renamed, as Windows refuses to rename an open one.
    const QString readError = file.errorString();
    file.close();
    if (readFailed) {
        return {std::nullopt, false, StoreError{FILE_SYSTEM_ERROR, QStringLiteral("cannot read %1: %2").arg(path, readError)}};
    }
    if (isStoreReadable(bytes)) {
        return {};
    }
    const QString backup = path + QString::fromLatin1(CORRUPT_SUFFIX) + corruptStamp(_clock.now());
    // QFile::rename() does not overwrite, so an existing file of that name makes it fail and leads
    // to the deletion below.
    if (QFile::rename(path, backup)) {
        return {backup, true, std::nullopt};
    }
    QFile victim(path);
    if (!victim.remove()) {
        return {std::nullopt, false, StoreError{FILE_SYSTEM_ERROR, QStringLiteral("cannot move or delete %1: %2").arg(path, victim.errorString())}};
    }
    // Quarantined without a backup path means the file was deleted and its contents are gone.
    return {std::nullopt, true, std::nullopt};
}

PrefsGuardResult PrefsGuard::ensureUsable() {
    const auto failure = _preferences.open();
    if (!failure) {
        return {PrefsStoreState::healthy, QString(), std::nullopt};
    }
    const QString detail = _brief(*failure);
    const auto [path, locateError] = _locate();
    if (!path) {
        const StoreError error = locateError.value_or(StoreError{FILE_SYSTEM_ERROR, QStringLiteral("no store path")});
        return {PrefsStoreState::unusable, detail + QStringLiteral("; locate failed: ") + _brief(error), std::nullopt};
    }
    const auto quarantine = quarantineIfCorrupt(*path);
    if (quarantine.error) {
        return {PrefsStoreState::unusable, detail + QStringLiteral("; quarantine failed: ") + _brief(*quarantine.error), std::nullopt};
    }
    // The file was absent or its bytes were readable, so the failure to open has another cause and
    // moving the file would not cure it.
    if (!quarantine.quarantined) {
        return {PrefsStoreState::unusable, detail, std::nullopt};
    }
    if (const auto again = _preferences.open()) {
        return {PrefsStoreState::unusable, _brief(*again), std::nullopt};
    }
    // The detail is still the first failure, so the answer tells why the file was set aside.
    return {PrefsStoreState::repaired, detail, quarantine.backupPath};
}
