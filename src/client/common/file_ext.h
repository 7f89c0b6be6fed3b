#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <functional>

// File helpers. Each runs synchronously and may run on any thread; heavy callers run them on a
// worker. Failures are values: the platform's error text with the path it concerns.

class FileStatus {
public:
    static FileStatus success() { return FileStatus{}; }
    static FileStatus failure(QString error) { return FileStatus{std::move(error)}; }

    bool ok() const { return _error.isEmpty(); }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return _error; }
    // Throws `Error` with the failure text; nothing on success.
    template <typename Error>
    void orThrow() const {
        if (!ok()) {
            throw Error(_error.toStdString());
        }
    }

private:
    FileStatus() = default;
    explicit FileStatus(QString error) : _error(std::move(error)) {}
    QString _error;
};

// Who may read a file written by replaceAtomically.
enum class FileAccess {
    keep,         // a replaced file keeps its mode; a new one gets the usual mode (umask)
    ownerOnly,    // 0600, for secrets
};

namespace FileExt {

// Makes `path` hold exactly `bytes`: a temporary file in the same folder is written,
// flushed to disk and renamed over `path`. Readers see the old or the new content, never a
// mix; on failure the old file is untouched and the temporary file is gone. Missing parent
// folders are created.
FileStatus replaceAtomically(const QString& path, QByteArrayView bytes, FileAccess access = FileAccess::keep);
// How a caller shapes one replace.
struct ReplaceOptions {
    FileAccess access = FileAccess::keep;
    // The temporary file's path (created new, never written through); empty: a hidden name
    // beside the target.
    QString temporaryPath;
    // Asked once the bytes are on disk and before the rename; a failure stops the replace, the
    // target stays as it was and the failure is answered.
    std::function<FileStatus()> beforeRename;
};
FileStatus replaceAtomically(const QString& path, QByteArrayView bytes, const ReplaceOptions& options);
// Writes the text (UTF-8) as the whole content of `path`, creating missing parent folders.
FileStatus safeWriteAsString(const QString& path, const QString& text);
// The same with bytes.
FileStatus safeWriteAsBytes(const QString& path, QByteArrayView bytes);
// Copies the file at `source` onto `target`, creating the target's missing folders. A missing
// source copies nothing and creates nothing: an empty stand-in would pass later checks for a
// real file.
FileStatus safeCopy(const QString& source, const QString& target);
// Creates an empty file that must not exist yet (O_CREAT | O_EXCL, mode 0600), so a planted
// file or link at a temporary name makes it fail instead of being written through.
FileStatus createExclusive(const QString& path);

// What the file system says of a file's identity and last change; equal stamps of one path mean
// no write, replace or delete came between them (each changes the inode, size or a time).
struct FileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (a link's target); a missing or unreadable one has none.
FileStamp stampOf(const QString& path);

}  // namespace FileExt

namespace FileSystemEntityExt {

// Deletes the file, link or folder at `path` when there is one (a link itself, never its
// target); a missing entry is success. A folder with content needs `recursive`.
FileStatus safeDelete(const QString& path, bool recursive = false);

}  // namespace FileSystemEntityExt
