#include "connect/real_data_probe.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "common/clock.h"
#include "common/tls_trust.h"

namespace {

// The first 32 KB are asked for; half of it proves the route.
constexpr auto PROBE_RANGE = "bytes=0-32767";

struct ProbeReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply != nullptr) {
            reply->deleteLater();
        }
    }
};

GwLayer probeLayerOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return GwLayer::dns;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
        return GwLayer::tcp;
    case QNetworkReply::SslHandshakeFailedError:
        return GwLayer::tls;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return GwLayer::proxy;
    default:
        return GwLayer::http;
    }
}

}  // namespace

QCoro::Task<RealDataProbeResult> probeRealData(QNetworkAccessManager& http, Clock& clock, QString url,
                                               std::vector<QSslCertificate> extraCa) {
    RealDataProbeResult result;
    const MonoTime started = clock.monotonic();
    try {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("range", PROBE_RANGE);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setSslConfiguration(verifyingTls(extraCa));
        std::unique_ptr<QNetworkReply, ProbeReplyDeleter> reply(http.get(request));
        co_await qCoro(reply.get()).waitForFinished();
        result.ms = std::chrono::duration_cast<Millis>(clock.monotonic() - started).count();
        const QByteArray body = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            result.layer = probeLayerOf(reply->error());
            result.errCode = QStringLiteral("net_%1").arg(int(reply->error()));
            co_return result;
        }
        result.bytes = body.size();
        result.ok = result.bytes >= REAL_DATA_PROBE_BYTES;
        if (!result.ok) {
            result.layer = GwLayer::http;
            result.errCode = reply->error() == QNetworkReply::NoError ? QStringLiteral("short_body")
                                                                      : QStringLiteral("http_%1").arg(status.toInt());
        }
    } catch (const std::exception&) {
        result.layer = GwLayer::core;
        result.errCode = QStringLiteral("exception");
    }
    co_return result;
}
