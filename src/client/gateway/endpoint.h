#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/json_value.h"
#include "common/record.h"

class GwLog;

// The error every unusable "tls_cert_sha256" reads to.
inline constexpr auto INVALID_ENDPOINT_PINS = "invalid endpoint certificate pins";

// Where an endpoint list came from. The back end's lists arrive in verified replies and may
// replace certificate verification by their pins; anything handed in from outside (a rescue
// text) may only narrow it.
enum class EndpointOrigin {
    gateway,  // "/endpoints" and sign-in replies, and the built-in list
    rescue,   // rescue texts, and stored lists whose origin is not known
};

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
    // A certificate digest (SHA-256 of the DER, hexadecimal). On a gateway list it admits a
    // certificate failing verification and never restricts one that passes; on a rescue list
    // the certificate must verify and match it.
    std::optional<QString> pin;
    // Lower-case hexadecimal SHA-256 digests of the DER: when present, the peer certificate must
    // be one of them; verified or not on a gateway list, verified on a rescue list.
    QStringList tlsCertSha256;
    // Seconds since the epoch from which the endpoint is no longer used.
    std::optional<qint64> validUntil;
    // In memory only: the origin of the list it belongs to, for the certificate decision.
    EndpointOrigin origin = EndpointOrigin::gateway;

    // Reads the back end's or the store's form. "sni" and "host" stand in for each other; texts
    // take any JSON value by its text; numbers are cut to integers, except "valid_until", which
    // must be an integer. Fails (RecordError) on a value of the wrong kind and, with
    // INVALID_ENDPOINT_PINS, on a "tls_cert_sha256" that is not a list of lower-case SHA-256 digests.
    static Endpoint fromJson(const Json& map);
    // The nine keys from "id" to "weight" ("doh" null when absent), then "pin",
    // "tls_cert_sha256" and "valid_until" only when set.
    Json toJson() const;
    // A copy with these addresses, empty ones and repeats dropped.
    Endpoint withIps(const QStringList& addresses) const;

    bool operator==(const Endpoint&) const = default;
};

// Whether `text` is exactly one address the gateway may dial: an IPv4 address in dotted decimal
// or an IPv6 address, nothing around it. A name never is, so none reaches the system resolver.
bool isAddressLiteral(const QString& text);

// `texts` without what may not be dialled, in order; each dropped text but an empty one is
// logged once to `log` (when given), masked, with `origin` saying where it came from.
QStringList dialableAddresses(const QStringList& texts, const char* origin, const GwLog* log);

namespace endpoint_json {
// Any JSON value as text: a text as it is, anything else in its JSON form.
QString anyText(const Json& value);
// The elements' texts that are address literals (dialableAddresses), repeats dropped; a value
// that is no list fails. What it drops is not logged here: the pool that reads the list does.
QStringList addressList(const Json& value);
}  // namespace endpoint_json

// The reading rules of each key; the keys are written in this order. Endpoint::fromJson reads
// "tls_cert_sha256" itself: a present null must fail, which the kit takes for absent.
template <>
struct record::Schema<Endpoint> {
    static constexpr std::string_view name = "Endpoint";
    static const auto& fields() {
        using E = Endpoint;
        static const auto f = std::tuple{
            field("id", &E::id),
            field("provider", &E::provider).readWith(endpoint_json::anyText),
            field("ips", &E::ips).readWith(endpoint_json::addressList),
            field("sni", &E::sni).readWith(endpoint_json::anyText),
            field("host", &E::host).readWith(endpoint_json::anyText),
            field("path", &E::path).readWith(endpoint_json::anyText),
            field("port", &E::port),
            field("doh", &E::doh).readWith([](const Json& j) { return std::optional(endpoint_json::anyText(j)); }),
            field("weight", &E::weight),
            field("pin", &E::pin).readWith([](const Json& j) { return std::optional(endpoint_json::anyText(j)); }),
            field("tls_cert_sha256", &E::tlsCertSha256).writeOnly(),
            field("valid_until", &E::validUntil).strict(),
        };
        return f;
    }
};
