#pragma once

#include <QtCore/QString>

// The user's XDG base folders, from the environment with the freedesktop defaults.
namespace XdgFolders {
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_RUNTIME_DIR; empty when unset.
QString runtimeDir();
}  // namespace XdgFolders
