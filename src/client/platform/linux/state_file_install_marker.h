#pragma once

#include <QtCore/QString>

#include "platform/install_marker.h"

// The install mark as a small file of ours under the user's state folder ($XDG_STATE_HOME, else
// ~/.local/state), which holds "1" once set.
class StateFileInstallMarker final : public InstallMarker {
public:
    explicit StateFileInstallMarker(QString filePath) : _filePath(std::move(filePath)) {}
    // "<state folder>/VemraVPN/windows_new_install_direct_v2_seen".
    static QString defaultPath();

    bool isSet() override;
    void set() override;

private:
    QString _filePath;
};
