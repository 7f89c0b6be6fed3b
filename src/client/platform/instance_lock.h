#pragma once

#include <QtCore/QString>

// An exclusive lock between processes of the same user, held on a file.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Creates the file when missing, opens it for writing (truncating it) and takes an
    // exclusive lock on it without waiting. True when this process now holds the lock; false
    // when the file cannot be created or opened or another holder has it (another process, or
    // another open of the same file in this process). The lock is held until the process ends;
    // a second call after a success answers true again.
    virtual bool acquire(const QString& path) = 0;
};
