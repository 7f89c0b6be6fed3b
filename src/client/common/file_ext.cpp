/*
 * Replaces, copies, creates, stamps and deletes files through POSIX calls, reporting failures as a
 * FileStatus instead of throwing. Replacing and copying share one path: the bytes go to a
 * temporary file, which is synced, closed and then renamed over the target. Until that rename the
 * target keeps its old content, and an early return makes the destructor remove the temporary.
 */
#include "common/file_ext.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Chunk size when streaming a copy: large enough for few system calls, small enough to keep
// memory flat for big profiles.
constexpr qsizetype COPY_CHUNK = 256 * 1024;
// Mode of a new file before the umask, as open(2) callers usually ask.
constexpr mode_t NEW_FILE_MODE = 0666;
// Mode of files that hold secrets.
constexpr mode_t OWNER_ONLY_MODE = 0600;
// Attempts at a fresh temporary name before giving up (names collide only with leftovers).
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// Numbers temporary names inside this process; the pid keeps processes apart.
std::atomic<quint64> temporaryCounter{0};

// Error 2 while opening /a/b reads "open failed: No such file or directory (/a/b)".
QString errorText(int error, const QString& what, const QString& path) {
    return what + QStringLiteral(" failed: ") + QString::fromStdString(std::generic_category().message(error)) +
           QStringLiteral(" (") + path + u')';
}

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// it.
FileStatus lastError(const QString& what, const QString& path) { return FileStatus::failure(errorText(errno, what, path)); }

FileStatus makeParentFolders(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (QDir().mkpath(parent)) {
        return FileStatus::success();
    }
    return FileStatus::failure(QStringLiteral("create folder failed (") + parent + u')');
}

FileStatus writeAll(int fd, QByteArrayView bytes, const QString& path) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked. If 100000 of 262144 are taken, the loop goes on
        // from offset 100000 with 162144 left.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError(QStringLiteral("write"), path);
        }
        data += written;
        left -= written;
    }
    return FileStatus::success();
}

// Best effort: a folder that cannot be opened is skipped, because the rename has already happened
// by then.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename durable; a failure here cannot undo it
        ::close(fd);
    }
}

// A new file beside the target that becomes the target on commit(); dropped otherwise.
class AtomicFile {
public:
    explicit AtomicFile(QString path) : _path(std::move(path)) {}
    ~AtomicFile() {
        if (_fd >= 0) {
            ::close(_fd);
        }
        // A name still set here means the rename did not happen, so the leftover is removed.
        if (!_temporary.isEmpty()) {
            ::unlink(QFile::encodeName(_temporary).constData());
        }
    }
    // A copy would close the same descriptor and unlink the same name a second time.
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    FileStatus open(FileAccess access, const QString& temporaryPath = {}) {
        if (auto made = makeParentFolders(_path); !made) {
            return made;
        }
        const QFileInfo info(_path);
        const QString folder = info.absolutePath();
        // The temporary sits in the target's own folder because rename cannot cross file systems.
        // For /data/a.json, process 42 and counter 0 it is /data/.a.json.tmp-42-0.
        const QString stem = QDir(folder).filePath(u'.' + info.fileName() + QStringLiteral(".tmp-") +
                                                   QString::number(::getpid()) + u'-');
        const mode_t createMode = access == FileAccess::ownerOnly ? OWNER_ONLY_MODE : NEW_FILE_MODE;
        // A name chosen by the caller gets a single attempt: O_EXCL makes an existing file an
        // error rather than reusing it.
        if (!temporaryPath.isEmpty()) {
            _fd = ::open(QFile::encodeName(temporaryPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (_fd < 0) {
                return lastError(QStringLiteral("create"), temporaryPath);
            }
            // Recorded only once the file is created, so the destructor never unlinks a file that
            // this object did not make.
            _temporary = temporaryPath;
        }
        // Skipped when the caller's name has already given a descriptor.
        for (int attempt = 0; _fd < 0 && attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
            const QString candidate = stem + QString::number(temporaryCounter.fetch_add(1));
            _fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (_fd >= 0) {
                _temporary = candidate;
                break;
            }
            // Only a taken name is worth another number; other errors, such as a missing
            // permission, would repeat.
            if (errno != EEXIST) {
                return lastError(QStringLiteral("create"), candidate);
            }
        }
        if (_fd < 0) {
            return FileStatus::failure(QStringLiteral("create failed: no free temporary name (") + _path + u')');
        }
        struct stat existing {};
        // With keep, an existing target passes on its permission bits, and fchmod applies them
        // without the umask. A new target stays with the creation mode, and ownerOnly stays at
        // 0600 even where the old file was wider.
        if (access == FileAccess::keep && ::stat(QFile::encodeName(_path).constData(), &existing) == 0) {
            ::fchmod(_fd, existing.st_mode & 07777);
        }
        return FileStatus::success();
    }

    FileStatus write(QByteArrayView bytes) { return writeAll(_fd, bytes, _temporary); }

    FileStatus commit(const std::function<FileStatus()>& beforeRename = {}) {
        // Syncing before the rename keeps a crash from leaving the target's name on content that
        // never reached the disk.
        if (::fsync(_fd) != 0) {
            return lastError(QStringLiteral("sync"), _temporary);
        }
        const int closed = ::close(_fd);
        // Cleared before the result is checked, since the destructor must not close this number
        // again even when close reported an error.
        _fd = -1;
        if (closed != 0) {
            return lastError(QStringLiteral("close"), _temporary);
        }
        // Last chance for the caller to refuse: the new content is complete, the target is still
        // untouched, and a failure here drops the temporary.
        if (beforeRename) {
            if (FileStatus allowed = beforeRename(); !allowed) {
                return allowed;
            }
        }
        if (::rename(QFile::encodeName(_temporary).constData(), QFile::encodeName(_path).constData()) != 0) {
            return lastError(QStringLiteral("rename"), _path);
        }
        // The temporary name no longer exists after the rename, so the destructor has nothing left
        // to unlink.
        _temporary.clear();
        syncFolder(QFileInfo(_path).absolutePath());
        return FileStatus::success();
    }

private:
    QString _path;
    // Empty while there is no temporary file to remove.
    QString _temporary;
    int _fd = -1;
};

}  // namespace

namespace FileExt {

FileStatus replaceAtomically(const QString& path, QByteArrayView bytes, FileAccess access) {
    return replaceAtomically(path, bytes, ReplaceOptions{.access = access});
}

FileStatus replaceAtomically(const QString& path, QByteArrayView bytes, const ReplaceOptions& options) {
    AtomicFile file(path);
    if (auto opened = file.open(options.access, options.temporaryPath); !opened) {
        return opened;
    }
    if (auto written = file.write(bytes); !written) {
        return written;
    }
    return file.commit(options.beforeRename);
}

FileStatus safeWriteAsString(const QString& path, const QString& text) {
    return replaceAtomically(path, text.toUtf8());
}

FileStatus safeWriteAsBytes(const QString& path, QByteArrayView bytes) { return replaceAtomically(path, bytes); }

FileStatus safeCopy(const QString& source, const QString& target) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        // A missing source counts as success and leaves the target as it is; other open errors are
        // reported.
        return errno == ENOENT ? FileStatus::success() : lastError(QStringLiteral("open"), source);
    }
    AtomicFile out(target);
    // If this fails, the loop is skipped and the status is returned after the source is closed.
    // The mode kept is that of an existing target, not of the source.
    FileStatus status = out.open(FileAccess::keep);
    QByteArray chunk(COPY_CHUNK, Qt::Uninitialized);
    while (status) {
        const ssize_t count = ::read(in, chunk.data(), static_cast<size_t>(chunk.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            status = lastError(QStringLiteral("read"), source);
        } else if (count == 0) {
            // Only end of file commits, so a failed read or write leaves the old target in place.
            // An empty source gets here on its first read and gives an empty target.
            status = out.commit();
            break;
        } else {
            status = out.write(QByteArrayView(chunk.constData(), count));
        }
    }
    ::close(in);
    return status;
}

FileStatus createExclusive(const QString& path) {
    if (auto made = makeParentFolders(path); !made) {
        return made;
    }
    // O_EXCL leaves the check for an existing entry to the kernel, so of two callers racing for
    // one path just one succeeds; the other gets an error.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          OWNER_ONLY_MODE);
    if (fd < 0) {
        return lastError(QStringLiteral("create"), path);
    }
    ::close(fd);
    return FileStatus::success();
}

FileStamp stampOf(const QString& path) {
    struct stat info {};
    // stat follows links, so the stamp describes the file a link points to. Any failure, not just
    // a missing file, gives the default stamp.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
    constexpr qint64 NS = 1'000'000'000;
    return FileStamp{true,
                     static_cast<quint64>(info.st_dev),
                     static_cast<quint64>(info.st_ino),
                     static_cast<qint64>(info.st_size),
                     static_cast<qint64>(info.st_mtim.tv_sec) * NS + info.st_mtim.tv_nsec,
                     static_cast<qint64>(info.st_ctim.tv_sec) * NS + info.st_ctim.tv_nsec};
}

}  // namespace FileExt

namespace FileSystemEntityExt {

FileStatus safeDelete(const QString& path, bool recursive) {
    const QByteArray native = QFile::encodeName(path);
    struct stat entry {};
    // lstat does not follow links, so a link to a folder is unlinked itself and the folder stays.
    if (::lstat(native.constData(), &entry) != 0) {
        return errno == ENOENT ? FileStatus::success() : lastError(QStringLiteral("stat"), path);
    }
    if (!S_ISDIR(entry.st_mode)) {
        // The entry may vanish between lstat and unlink; ENOENT then still means the wanted
        // result.
        return ::unlink(native.constData()) == 0 || errno == ENOENT ? FileStatus::success()
                                                                    : lastError(QStringLiteral("delete"), path);
    }
    if (recursive) {
        // removeRecursively removes links inside, never what they point to.
        return QDir(path).removeRecursively() ? FileStatus::success()
                                               : FileStatus::failure(QStringLiteral("delete failed (") + path + u')');
    }
    // Without `recursive` only an empty folder goes; rmdir refuses one with entries, and that is
    // returned as a failure.
    return ::rmdir(native.constData()) == 0 || errno == ENOENT ? FileStatus::success()
                                                               : lastError(QStringLiteral("delete"), path);
}

}  // namespace FileSystemEntityExt
