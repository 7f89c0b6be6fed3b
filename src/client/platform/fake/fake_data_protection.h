#pragma once

#include <QtCore/QByteArray>

#include <algorithm>

#include "platform/data_protection.h"

// Data protection for tests: a marker of the "user" followed by the bytes reversed. Bytes of
// another marker, or without one, fail to unprotect. Either direction can be told to fail.
class FakeDataProtection final : public DataProtection {
public:
    explicit FakeDataProtection(QByteArray user = "user-a") : _marker("fake-dp:" + user + ":") {}

    Outcome protect(const QByteArray& plain) override {
        ++protectCalls;
        if (failProtect) {
            return Outcome::failure(QStringLiteral("fake protect failure"));
        }
        return Outcome::success(_marker + reversed(plain));
    }

    Outcome unprotect(const QByteArray& protectedBytes) override {
        ++unprotectCalls;
        if (failUnprotect || !protectedBytes.startsWith(_marker)) {
            return Outcome::failure(QStringLiteral("fake decryption failure"));
        }
        const QByteArray body = protectedBytes.mid(_marker.size());
        return Outcome::success(reversed(body));
    }

    bool failProtect = false;
    bool failUnprotect = false;
    int protectCalls = 0;
    int unprotectCalls = 0;

private:
    static QByteArray reversed(const QByteArray& bytes) {
        QByteArray out = bytes;
        std::reverse(out.begin(), out.end());
        return out;
    }

    QByteArray _marker;
};
