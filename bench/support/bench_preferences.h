#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "platform/linux/linux_data_protection.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/quiet_log.h"

// An open preferences store in a temporary folder, holding 199 keys of other parts as a user's
// would: each write rewrites them too.
struct BenchPreferences {
    QTemporaryDir dir;
    LinuxDataProtection protection{dir.filePath(QStringLiteral("keys/data.key"))};
    QuietLog log;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, log};
    Preferences prefs{dir.filePath(QStringLiteral("preferences.json")), secure, log};

    BenchPreferences() {
        // The first store is filled key by key, each key a write of the file; the others start
        // from a copy of its file, so that a benchmark's fixture costs one write, not 199.
        static QByteArray filled;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        if (!filled.isEmpty()) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(filled);
        }
        prefs.open();
        if (filled.isEmpty()) {
            for (int i = 0; i < 199; ++i) {
                prefs.setString(QStringLiteral("subsystem.key%1").arg(i), QStringLiteral("value of some length %1").arg(i));
            }
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            filled = file.readAll();
        }
    }
};
