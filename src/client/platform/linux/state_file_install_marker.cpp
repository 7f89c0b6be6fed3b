/*
 * Keeps a yes-or-no mark in a file, where a file that is missing, unreadable or different counts
 * as not set.
 */
#include "platform/linux/state_file_install_marker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace {
// Named after the registry value it stands for.
constexpr auto MARKER_FILE = "VemraVPN/windows_new_install_direct_v2_seen";
// Only the first bytes matter: a larger file is not ours.
constexpr qint64 MAX_READ = 16;
}  // namespace

QString StateFileInstallMarker::defaultPath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is treated like an unset variable.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir(base).filePath(QString::fromLatin1(MARKER_FILE));
}

bool StateFileInstallMarker::isSet() {
    QFile file(_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Trimming lets the written "1\n" match, while "10" does not.
    return file.read(MAX_READ).trimmed() == "1";
}

void StateFileInstallMarker::set() {
    if (!QDir().mkpath(QFileInfo(_filePath).absolutePath())) {
        return;
    }
    // QSaveFile puts the new content in place only on commit, so a failed write leaves the earlier
    // state.
    QSaveFile file(_filePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("1\n");
        (void)file.commit();
    }
}
