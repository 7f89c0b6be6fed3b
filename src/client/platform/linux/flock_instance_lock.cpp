/*
 * Locks the file at a path without waiting and holds the lock by keeping the descriptor.
 */
#include "platform/linux/flock_instance_lock.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Only the user reads or writes the lock file.
constexpr mode_t LOCK_FILE_MODE = 0600;

}  // namespace

bool FlockInstanceLock::acquire(const QString& path) {
    if (_descriptor >= 0) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // Without O_CLOEXEC a started program would inherit the descriptor and could keep the lock
    // after this process ends.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, LOCK_FILE_MODE);
    if (descriptor < 0) {
        return false;
    }
    // LOCK_NB fails at once instead of waiting.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    _descriptor = descriptor;
    return true;
}
