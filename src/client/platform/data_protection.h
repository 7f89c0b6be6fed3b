#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// Per-user data protection: bytes protected by one user can be unprotected by that user only,
// and any change to the protected bytes is detected.
//
// Both operations are synchronous and may be called from a worker thread; an implementation
// keeps no state that two calls share. Failures are values, never exceptions.
class DataProtection {
public:
    // The outcome of one call: the output bytes, or why there are none.
    struct Outcome {
        std::optional<QByteArray> bytes;
        QString error;  // empty on success

        bool ok() const { return bytes.has_value(); }
        static Outcome success(QByteArray out) { return {std::move(out), {}}; }
        static Outcome failure(QString why) { return {std::nullopt, std::move(why)}; }
    };

    virtual ~DataProtection() = default;

    // Protects `plain` for the current user. Fails when the user's key cannot be made or read.
    virtual Outcome protect(const QByteArray& plain) = 0;
    // Gives back the bytes `protect` was given. Fails on bytes another user protected, on
    // damaged or truncated bytes (empty ones included) and when the user's key cannot be read.
    virtual Outcome unprotect(const QByteArray& protectedBytes) = 0;
};
