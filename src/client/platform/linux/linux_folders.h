#pragma once

#include "platform/folders.h"

// Folders of a Linux desktop: the XDG data folder of the application (QStandardPaths'
// AppDataLocation, so the application and organisation names must be set first), the
// temporary folder, the XDG downloads folder, the executable's folder from /proc and
// /var/lib/VemraVPN for machine-wide program data.
class LinuxFolders final : public Folders {
public:
    LinuxFolders();

    QString supportFolder() const override { return _support; }
    QString temporaryFolder() const override { return _temporary; }
    QString downloadsFolder() const override { return _downloads; }
    QString executableFolder() const override { return _executable; }
    QString executableExtension() const override { return {}; }
    // The machine-wide state folder the package installs for the client.
    QString programDataFolder() const override { return QStringLiteral("/var/lib/VemraVPN"); }

private:
    // Looked up once: QStandardPaths is not meant to be asked from worker threads.
    QString _support;
    QString _temporary;
    QString _downloads;
    QString _executable;
};
