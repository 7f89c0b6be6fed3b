#include "common/helper_client.h"

#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "common/clock.h"
#include "common/deployment.h"

namespace {
constexpr auto HELPER_EXCHANGE_LIMIT = std::chrono::seconds{2};  // a helper that takes longer counts as absent
constexpr int HTTP_OK = 200;  // the only status the helper answers success with

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
}  // namespace

LoopbackHelperClient::LoopbackHelperClient(Clock& clock, const Deployment& deployment)
    : _clock(clock), _port(deployment.helperPort), _expectedDigest(deployment.expectedCoreDigest) {
    _network.setProxy(QNetworkProxy::NoProxy);  // the helper is on loopback, never behind a proxy
}

QCoro::Task<bool> LoopbackHelperClient::pingHelper() {
    try {
        const auto answer = co_await exchange("GET", QStringLiteral("/ping"));
        co_return answer.status == HTTP_OK && !_expectedDigest.isEmpty() && answer.body == _expectedDigest;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> LoopbackHelperClient::stopCoreByHelper() {
    try {
        const auto answer = co_await exchange("POST", QStringLiteral("/stop"));
        co_return answer.status == HTTP_OK && answer.body.isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<LoopbackHelperClient::Answer> LoopbackHelperClient::exchange(QByteArray method, QString path) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_port);
    url.setPath(path);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply{
        method == "POST" ? _network.post(request, QByteArray{}) : _network.sendCustomRequest(request, method)};
    // Aborting ends the wait below with an error, so nothing is left waiting on a silent helper.
    bool cutOff = false;
    auto limit = _clock.singleShot(HELPER_EXCHANGE_LIMIT, [raw = reply.get(), &cutOff] {
        cutOff = true;
        raw->abort();
    });
    co_await qCoro(reply.get()).waitForFinished();
    limit.reset();
    Answer answer;
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Headers without the whole body are no answer: an empty partial body must not pass for one.
    if (!cutOff && status.isValid()) {
        answer.status = status.toInt();
        answer.body = reply->readAll();
    }
    co_return answer;
}
