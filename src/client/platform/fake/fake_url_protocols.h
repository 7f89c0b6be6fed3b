/*
 * Notes each scheme as an attempt before deciding its outcome, so a failing scheme appears in
 * attempts but not in registered. Repeated registrations are listed again, in call order.
 */
#pragma once

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include "platform/url_protocols.h"

// Records registrations as "<scheme> <executable>"; schemes in `failing` fail.
class FakeUrlProtocols final : public UrlProtocolRegistry {
public:
    bool registerScheme(const QString& scheme, const QString& executable) override {
        attempts << scheme;
        if (failing.contains(scheme)) {
            return false;
        }
        registered << scheme + QLatin1Char(' ') + executable;
        return true;
    }

    QSet<QString> failing;
    QStringList attempts;
    QStringList registered;
};
