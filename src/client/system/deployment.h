#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <tuple>
#include <vector>

#include "common/record.h"
#include "models/deployment_defaults.h"

// The outside world's addresses that the client itself contacts: run-time values handed out by
// the AppContext (a loopback deployment in tests); they join this record as later parts need
// them. The build-time defaults of records are DeploymentDefaults (models/).
struct Deployment {
    // Trust anchors added to the system's for the client's own HTTPS (the gateway transport,
    // its name lookups and downloads). Empty in production; the test CA in a loopback
    // deployment. Verification stays on either way.
    std::vector<QSslCertificate> extraCaCertificates;
    // The privileged helper service's port on 127.0.0.1.
    quint16 helperPort = 48732;
    // SHA-256 of the delivered core executable, lowercase hexadecimal: the helper's ping must
    // answer exactly this. Empty until supplied, so no helper is trusted.
    QByteArray expectedCoreDigest;
    // The one IPv4 address of the DPI-trial peer: a local trial may only mark a proxy of this
    // server. Empty until supplied, so no trial is accepted.
    QString dpiTrialPeer;
    // SHA-256 of the access code of the hidden diagnostics entry, 64 hexadecimal digits in
    // either case. Empty until supplied, so no code opens it.
    QString secretGateDigest;
    // The Cloudflare address optimiser: the ranges it samples, its seed addresses and the port
    // it measures connections to.
    std::vector<QString> cfSampleRanges = DeploymentDefaults::cfSampleRanges();
    std::vector<QString> cfSeedAddresses = DeploymentDefaults::cfSeedAddresses();
    quint16 cfProbePort = 443;

    // The gateway's built-in endpoint list is made from these (see DeploymentDefaults).
    std::vector<QString> gatewayHosts = DeploymentDefaults::gatewayHosts();
    QString gatewayEdgeAddress = DeploymentDefaults::gatewayEdgeAddress();
    QString gatewayServerAddress = DeploymentDefaults::gatewayServerAddress();
    std::vector<QString> gatewayCloudflareHosts = DeploymentDefaults::gatewayCloudflareHosts();
    std::vector<QString> gatewayCloudflareAddresses = DeploymentDefaults::gatewayCloudflareAddresses();
    QString gatewayCloudflareResolver = DeploymentDefaults::gatewayCloudflareResolver();
    // The resolvers that seeding asks, in order.
    std::vector<QString> gatewaySeedResolvers = DeploymentDefaults::gatewaySeedResolvers();
    // The port of the built-in and seeded endpoints.
    quint16 gatewayPort = 443;
    // Node selection's data-probe download hosts (the 1 MB file over HTTPS, the 10 MB file over
    // plain HTTP, the speed-test download over HTTPS, tried in this order) and the host of the
    // plain-HTTP page answering 204 that delay tests fall back to. Only the core contacts them.
    std::vector<QString> probeTargetHosts = DeploymentDefaults::probeTargetHosts();
    QString probePageHost = DeploymentDefaults::probePageHost();
    // The heartbeat's connectivity check: four pages (a video site's 204 page, two favicons, a
    // search engine's 204 page) keyed "yt", "ig", "fb", "g" in this order. Only the core
    // contacts them; the placeholders name hosts nobody serves.
    std::vector<QString> connCheckUrls = {QStringLiteral("http://yt.check.vemra.test/generate_204"),
                                          QStringLiteral("http://ig.check.vemra.test/favicon.ico"),
                                          QStringLiteral("http://fb.check.vemra.test/favicon.ico"),
                                          QStringLiteral("http://g.check.vemra.test/generate_204")};
    // The rescue sources: HTTPS URLs of encrypted endpoint lists separated by commas, tried in
    // order; blank entries are skipped.
    QString gatewayRescueSources = DeploymentDefaults::gatewayRescueSources();
    // The host names of the built-in primary and secondary fallback tiers.
    std::vector<QString> gatewayFallbackPrimaryHosts = DeploymentDefaults::gatewayFallbackPrimaryHosts();
    std::vector<QString> gatewayFallbackSecondaryHosts = DeploymentDefaults::gatewayFallbackSecondaryHosts();
    // The object-storage host ("name" or "name:port") serving the emergency manifest.
    QString gatewayObjectStorageHost = DeploymentDefaults::gatewayObjectStorageHost();
    // The internet check: a public anycast address and the port it dials.
    QString internetProbeAddress = DeploymentDefaults::internetProbeAddress();
    quint16 internetProbePort = 443;
    // The IP check's public IP-information services, asked all at once.
    std::vector<IpInfoService> ipInfoServices = DeploymentDefaults::ipInfoServices();
    // The application signing key of unauthenticated gateway calls (and the rescue key's
    // input): 64 lowercase hexadecimal digits, supplied at build or install time; a secret that
    // never reaches a log. The repository's empty placeholder gives no key, so such calls are
    // refused unsent.
    QString appSigningKey = DeploymentDefaults::appSigningKey();
    // Self-update: the object-storage bucket that mirrors installers (a download's path is put
    // under its host) and the object-storage provider's domain.
    QString updateMirrorBase = DeploymentDefaults::updateMirrorBase();
    QString objectStorageDomain = DeploymentDefaults::objectStorageDomain();
    // The operator's product namespaces whose AmneziaWG device recipes the client fills: its
    // own first, then the operator's three other products.
    std::vector<QString> awgProductNamespaces{QStringLiteral("vemravpn"), QStringLiteral("tolvane"),
                                              QStringLiteral("plimmer"), QStringLiteral("orenza")};

    // Product analytics: the intake's API key (32 hexadecimal digits, supplied at install time;
    // a secret that never reaches a log; empty turns delivery off), its zone ("US" in any case
    // picks the US intake, anything else the EU one) and the two intake URLs.
    QString analyticsApiKey;
    QString analyticsZone = QStringLiteral("EU");
    QString analyticsEuUrl = QStringLiteral("https://eu.analytics.vemra.test/2/httpapi");
    QString analyticsUsUrl = QStringLiteral("https://us.analytics.vemra.test/2/httpapi");

    // What the dashboard's share and community dialogs show as QR codes and open in the
    // browser: the product's public web address and the invite link of its Telegram group.
    QString shareUrl = QStringLiteral("https://vemra.test/");
    QString telegramGroupUrl = QStringLiteral("https://t.me/vemra_test");
    // The host of Telegram's web share ("https://<host>/share/url?url=…&text=…"), which the
    // share page opens with the invite link.
    QString telegramShareHost = QStringLiteral("t.me");

    // The live-support chat: the chat service's embed host and the operator's website id there
    // (a UUID). Placeholders until supplied.
    QString crispEmbedHost = QStringLiteral("chat.vemra.test");
    QString crispWebsiteId = QStringLiteral("00000000-0000-4000-8000-000000000000");

    bool operator==(const Deployment&) const = default;
};

// A certificate in a record's JSON is its PEM text.
template <>
struct record::Codec<QSslCertificate> {
    static QSslCertificate read(const Json& j, const ReadOptions&) {
        if (!j.is_string()) {
            fail("expected a PEM certificate, got " + kindOf(j));
        }
        const auto certificates = QSslCertificate::fromData(QByteArray::fromStdString(j.get<std::string>()), QSsl::Pem);
        if (certificates.size() != 1 || certificates.front().isNull()) {
            fail("expected one PEM certificate");
        }
        return certificates.front();
    }
    static Json write(const QSslCertificate& value) { return value.toPem().toStdString(); }
    static QString text(const QSslCertificate& value) { return value.subjectDisplayName(); }
    static std::size_t hash(const QSslCertificate& value) { return qHash(value); }
};

// The run-time fields an installation's deployment file may set, in the order they were added.
// The expected core digest stays outside for now: the kit has no codec for raw bytes.
template <>
struct record::Schema<Deployment> {
    static constexpr std::string_view name = "Deployment";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("extraCaCertificates", &Deployment::extraCaCertificates),
            field("helperPort", &Deployment::helperPort).strict(),
            field("dpiTrialPeer", &Deployment::dpiTrialPeer),
            field("cfSampleRanges", &Deployment::cfSampleRanges),
            field("cfSeedAddresses", &Deployment::cfSeedAddresses),
            field("cfProbePort", &Deployment::cfProbePort).strict(),
            field("gatewayHosts", &Deployment::gatewayHosts),
            field("gatewayEdgeAddress", &Deployment::gatewayEdgeAddress),
            field("gatewayServerAddress", &Deployment::gatewayServerAddress),
            field("gatewayCloudflareHosts", &Deployment::gatewayCloudflareHosts),
            field("gatewayCloudflareAddresses", &Deployment::gatewayCloudflareAddresses),
            field("gatewayCloudflareResolver", &Deployment::gatewayCloudflareResolver),
            field("gatewaySeedResolvers", &Deployment::gatewaySeedResolvers),
            field("gatewayPort", &Deployment::gatewayPort).strict(),
            field("secretGateDigest", &Deployment::secretGateDigest),
            field("appSigningKey", &Deployment::appSigningKey),
            field("probeTargetHosts", &Deployment::probeTargetHosts),
            field("probePageHost", &Deployment::probePageHost),
            field("connCheckUrls", &Deployment::connCheckUrls),
            field("gatewayRescueSources", &Deployment::gatewayRescueSources),
            field("gatewayFallbackPrimaryHosts", &Deployment::gatewayFallbackPrimaryHosts),
            field("gatewayFallbackSecondaryHosts", &Deployment::gatewayFallbackSecondaryHosts),
            field("gatewayObjectStorageHost", &Deployment::gatewayObjectStorageHost),
            field("internetProbeAddress", &Deployment::internetProbeAddress),
            field("internetProbePort", &Deployment::internetProbePort).strict(),
            field("updateMirrorBase", &Deployment::updateMirrorBase),
            field("objectStorageDomain", &Deployment::objectStorageDomain),
            field("ipInfoServices", &Deployment::ipInfoServices),
            field("awgProductNamespaces", &Deployment::awgProductNamespaces),
            field("analyticsApiKey", &Deployment::analyticsApiKey),
            field("analyticsZone", &Deployment::analyticsZone),
            field("analyticsEuUrl", &Deployment::analyticsEuUrl),
            field("analyticsUsUrl", &Deployment::analyticsUsUrl),
            field("shareUrl", &Deployment::shareUrl),
            field("telegramGroupUrl", &Deployment::telegramGroupUrl),
            field("telegramShareHost", &Deployment::telegramShareHost),
            field("crispEmbedHost", &Deployment::crispEmbedHost),
            field("crispWebsiteId", &Deployment::crispWebsiteId),
        };
        return f;
    }
};
