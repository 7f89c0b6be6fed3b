#pragma once

#include "platform/instance_lock.h"

// The instance lock as flock(LOCK_EX | LOCK_NB) on the lock file. The descriptor stays open for
// the life of the process, so the system drops the lock when the process ends, also when it is
// killed. flock belongs to the open file description: a second open in the same process fails
// as another process would.
class FlockInstanceLock final : public InstanceLock {
public:
    FlockInstanceLock() = default;
    FlockInstanceLock(const FlockInstanceLock&) = delete;
    FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;
    // Keeps the descriptor open: the lock outlives this object until the process ends.
    ~FlockInstanceLock() override = default;

    bool acquire(const QString& path) override;

private:
    int _descriptor = -1;
};
