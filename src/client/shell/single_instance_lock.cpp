/*
 * Asks the platform lock for one fixed file path and returns its answer.
 */
#include "shell/single_instance_lock.h"

#include "platform/instance_lock.h"

SingleInstanceLock::SingleInstanceLock(InstanceLock& lock, QString lockFilePath)
    : _lock(lock), _path(std::move(lockFilePath)) {}

bool SingleInstanceLock::acquire() { return _lock.acquire(_path); }
