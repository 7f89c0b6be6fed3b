#include "system/helper_client.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "common/clock.h"
#include "system/deployment.h"

namespace {
constexpr auto HELPER_EXCHANGE_LIMIT = std::chrono::seconds{2};  // a helper that takes longer counts as absent
constexpr int HTTP_OK = 200;  // the only status the helper answers success with
constexpr auto JSON_CONTENT_TYPE = "application/json";  // the one body type the helper's start reads

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
}  // namespace

bool dpiTrialOptedIn(const QProcessEnvironment& environment) {
    return environment.value(QString::fromLatin1(DPI_TRIAL_VARIABLE)) == QStringLiteral("1");
}

Json helperCoreStartPayload(const QString& corePath, const QString& port, const QProcessEnvironment& environment) {
    Json payload = {{"path", corePath.toStdString()}, {"arg", port.toStdString()}};
    if (dpiTrialOptedIn(environment)) {
        payload["dpi_trial"] = true;
    }
    return payload;
}

LoopbackHelperClient::LoopbackHelperClient(Clock& clock, const Deployment& deployment, QString corePath,
                                           QNetworkAccessManager& network)
    : _clock(clock), _port(deployment.helperPort), _expectedDigest(deployment.expectedCoreDigest),
      _corePath(std::move(corePath)), _network(network) {}

LoopbackHelperClient::~LoopbackHelperClient() {
    // Exchanges still waiting end as failures now rather than hear of a deleted reply later.
    // The waiting exchange hears of the end through a queued call: deliver it now.
    const QList<QPointer<QNetworkReply>> inFlight = _inFlight;
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply) {
            reply->abort();
            QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
        }
    }
}

QCoro::Task<bool> LoopbackHelperClient::pingHelper() {
    try {
        const auto answer = co_await exchange("GET", QStringLiteral("/ping"));
        co_return answer.status == HTTP_OK && !_expectedDigest.isEmpty() && answer.body == _expectedDigest;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> LoopbackHelperClient::startCoreByHelper(QString port) {
    const Json payload = helperCoreStartPayload(_corePath, port, QProcessEnvironment::systemEnvironment());
    co_return co_await acknowledged("POST", QStringLiteral("/start"), QByteArray::fromStdString(payload.dump()));
}

QCoro::Task<bool> LoopbackHelperClient::stopCoreByHelper() {
    co_return co_await acknowledged("POST", QStringLiteral("/stop"), {});
}

QCoro::Task<bool> LoopbackHelperClient::acknowledged(QByteArray method, QString path, QByteArray jsonBody) {
    try {
        const auto answer = co_await exchange(std::move(method), std::move(path), std::move(jsonBody));
        // A non-empty body is the helper's refusal; its text stays here.
        co_return answer.status == HTTP_OK && answer.body.isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<LoopbackHelperClient::Answer> LoopbackHelperClient::exchange(QByteArray method, QString path,
                                                                         QByteArray jsonBody) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_port);
    url.setPath(path);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!jsonBody.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(JSON_CONTENT_TYPE));
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply{
        method == "POST" ? _network.post(request, jsonBody) : _network.sendCustomRequest(request, method)};
    _inFlight.append(QPointer<QNetworkReply>(reply.get()));
    // Aborting ends the wait below with an error, so nothing is left waiting on a silent helper.
    bool cutOff = false;
    auto limit = _clock.singleShot(HELPER_EXCHANGE_LIMIT, [raw = reply.get(), &cutOff] {
        cutOff = true;
        raw->abort();
    });
    co_await qCoro(reply.get()).waitForFinished();
    limit.reset();
    _inFlight.removeAll(QPointer<QNetworkReply>(reply.get()));
    Answer answer;
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Headers without the whole body are no answer: an empty partial body must not pass for one.
    if (!cutOff && status.isValid()) {
        answer.status = status.toInt();
        answer.body = reply->readAll();
    }
    co_return answer;
}
