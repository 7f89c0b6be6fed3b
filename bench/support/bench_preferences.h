#pragma once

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
        prefs.open();
        for (int i = 0; i < 199; ++i) {
            prefs.setString(QStringLiteral("subsystem.key%1").arg(i), QStringLiteral("value of some length %1").arg(i));
        }
    }
};
