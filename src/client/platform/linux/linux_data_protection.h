#pragma once

#include <QtCore/QString>

#include "platform/data_protection.h"

// Data protection with AES-256-GCM under a random 32-byte key kept in a key file of the user.
// Protected bytes are nonce (12) ‖ ciphertext ‖ tag (16); a tag that does not verify is the
// decryption failure.
//
// The key file is made on first use: its folder with mode 0700 when missing, the file itself
// with O_CREAT|O_EXCL and mode 0600 (the key is written to a private temporary name first and
// linked into place, so no reader ever sees half a key). A symbolic link at the key's path is
// refused, never followed.
class LinuxDataProtection final : public DataProtection {
public:
    explicit LinuxDataProtection(QString keyFilePath);

    Outcome protect(const QByteArray& plain) override;
    Outcome unprotect(const QByteArray& protectedBytes) override;

    const QString& keyFilePath() const { return _keyFilePath; }

private:
    QString _keyFilePath;
};
