#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// One way to reach the gateway: the front to connect to, the name to present, the addresses to
// dial, an optional DNS-over-HTTPS resolver for the host and optional certificate pins. A plain
// value; lists of endpoints are kept and replaced whole.
struct Endpoint {
    qint64 id = 0;
    // "cloudflare", "aliyun-esa", "vps", "direct" or anything the back end sends, carried as is.
    QString provider = QStringLiteral("vps");
    // Addresses to connect to, in order, without repeats or empty texts.
    QStringList ips;
    // The TLS server name; the transport falls back to host when it is empty.
    QString sni;
    // The name in the Host header.
    QString host;
    // The prefix of every call's path.
    QString path = QStringLiteral("/api/v1");
    int port = 443;
    // A resolver URL for host (JSON form of DNS over HTTPS).
    std::optional<QString> doh;
    // Carried and stored; orders nothing.
    int weight = 100;
    // A certificate digest (SHA-256 of the DER, hexadecimal) that admits a certificate failing
    // verification; never restricts one that passes.
    std::optional<QString> pin;
    // Lower-case hexadecimal SHA-256 digests of the DER: when present, the peer certificate must
    // be one of them, verified or not.
    QStringList tlsCertSha256;
    // Seconds since the epoch from which the endpoint is no longer used.
    std::optional<qint64> validUntil;

    bool operator==(const Endpoint&) const = default;
};
