#pragma once

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include "platform/fake/fake_data_protection.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/recording_log_sink.h"

// A preferences file and a secure store of their own in a fresh temporary folder, the store
// over the fake data protection. The preferences are not opened yet.
struct TempStores {
    QTemporaryDir dir;
    QString prefsPath = dir.filePath(QStringLiteral("preferences.json"));
    FakeDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    Preferences prefs{prefsPath, secure, storeLog};
};
