#pragma once

#include <QtCore/QString>

class InstanceLock;

// Keeps a second client process of the same user from running: an exclusive lock on
// "VemraClient.lock" in the support folder, held from the first acquire() until the process
// ends (the system releases it then; the client never does).
class SingleInstanceLock {
public:
    SingleInstanceLock(InstanceLock& lock, QString lockFilePath);

    // True when this process now holds the lock. Any failure (the file cannot be created or
    // opened, another process holds the lock) answers false.
    bool acquire();

private:
    InstanceLock& _lock;
    QString _path;
};
