#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The emergency manifest: gateway host names, and known addresses for some of them, that the
// operator keeps in object storage outside the gateway. It never carries credentials or proxy
// nodes: a manifest with such a key is refused whole.
struct OssManifest {
    qint64 version = 0;
    QStringList gateways;
    // Host → its IP literals; a later entry for a host replaces an earlier one.
    QMap<QString, QStringList> gatewayIps;

    // None for no text, a blank one, no JSON object, a refused key or any member of the wrong kind.
    static std::optional<OssManifest> tryParse(const std::optional<QString>& text);
    // 1 to 45 characters: a dotted IPv4 address of four parts 0..255 of 1 to 3 digits, or (with
    // a ":") at least two colons and nothing but hexadecimal digits and colons.
    static bool isIpLiteral(const QString& text);

    bool operator==(const OssManifest&) const = default;
};
