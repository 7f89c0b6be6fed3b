/*
 * Resolves the user's base folders from environment variables, with a fallback under the home
 * folder for data and configuration and an empty path for the runtime folder.
 */
#include "platform/linux/xdg_folders.h"

#include <QtCore/QDir>

namespace {

// Relative or empty values are invalid and must be ignored.
QString absoluteOr(const char* variable, const QString& fallback) {
    // An unset variable reads as empty, which is not absolute.
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

}  // namespace

QString XdgFolders::dataHome() { return absoluteOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")); }

QString XdgFolders::configHome() { return absoluteOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")); }

QString XdgFolders::runtimeDir() { return absoluteOr("XDG_RUNTIME_DIR", QString()); }
