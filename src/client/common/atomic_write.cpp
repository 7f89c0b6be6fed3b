#include "common/atomic_write.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           QFileDevice::Permissions permissions) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return QStringLiteral("cannot create folder %1").arg(info.absolutePath());
    }
    QSaveFile file(path);
    // QSaveFile writes a temporary file beside the target, syncs it and renames it on commit.
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    }
    // Before any byte is written, so the content is never readable by others.
    if (!file.setPermissions(permissions)) {
        file.cancelWriting();
        return QStringLiteral("cannot set permissions of %1: %2").arg(path, file.errorString());
    }
    // QSaveFile buffers; a failure of the final flush is not reported by commit() in Qt 6.4.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return QStringLiteral("cannot write %1: %2").arg(path, error);
    }
    if (!file.commit()) {
        return QStringLiteral("cannot replace %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}
