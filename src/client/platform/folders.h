#pragma once

#include <QtCore/QString>

// The folders the platform assigns to the client. Every answer comes at once, is an absolute
// path without a trailing separator, and may name a folder that does not exist yet; nothing
// here creates, checks or deletes anything. Safe to call from any thread.
class Folders {
public:
    virtual ~Folders() = default;

    // The per-user application-support folder: everything the client keeps between runs.
    virtual QString supportFolder() const = 0;
    // The platform's shared temporary folder; AppPath makes its private folder inside it.
    virtual QString temporaryFolder() const = 0;
    // The user's downloads folder; the home folder when the platform names none.
    virtual QString downloadsFolder() const = 0;
    // The folder of the running client executable, whatever the working folder is.
    virtual QString executableFolder() const = 0;
    // What the platform appends to executable names ("" on Linux, ".exe" on Windows).
    virtual QString executableExtension() const = 0;
    // The machine-wide program-data folder of the client, which the installer may write (the
    // download token lies there).
    virtual QString programDataFolder() const = 0;
};
