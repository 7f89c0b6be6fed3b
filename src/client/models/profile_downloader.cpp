#include "models/profile_downloader.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include "common/print.h"

namespace {

// What the user is shown for a response outside 2xx.
constexpr auto BAD_STATUS_MESSAGE = "Network exception, please check your connection and try again";
// What the user is shown for anything the HTTP client cannot classify.
constexpr auto UNKNOWN_MESSAGE = "Unknown network error";

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

std::optional<DownloadError::Kind> transportKind(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::TimeoutError:
        return DownloadError::Kind::timeout;
    case QNetworkReply::OperationCanceledError:
        return DownloadError::Kind::cancelled;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return DownloadError::Kind::connection;
    default:
        return std::nullopt;
    }
}

const char* kindName(DownloadError::Kind kind) {
    switch (kind) {
    case DownloadError::Kind::badStatus:
        return "bad status";
    case DownloadError::Kind::timeout:
        return "timeout";
    case DownloadError::Kind::cancelled:
        return "cancelled";
    case DownloadError::Kind::connection:
        return "connection";
    case DownloadError::Kind::unknown:
        break;
    }
    return "unknown";
}

}  // namespace

std::optional<QString> FileResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return QString::fromUtf8(value);
        }
    }
    return std::nullopt;
}

NetworkProfileDownloader::NetworkProfileDownloader(QString userAgent, QSslConfiguration tls, CommonPrint* print)
    : _userAgent(std::move(userAgent)), _tls(std::move(tls)), _print(print), _network(std::make_unique<QNetworkAccessManager>()) {}

NetworkProfileDownloader::~NetworkProfileDownloader() = default;

QCoro::Task<FileResponse> NetworkProfileDownloader::getFileResponseForUrl(QString url) {
    std::optional<DownloadError> failure;
    try {
        auto task = download(std::move(url));
        co_return co_await std::move(task);
    } catch (const DownloadError& e) {
        failure = e;
    }
    if (_print != nullptr) {
        _print->log(QStringLiteral("getFileResponseForUrl error ") + QString::fromUtf8(kindName(failure->kind())));
    }
    throw *failure;
}

QCoro::Task<FileResponse> NetworkProfileDownloader::download(QString url) {
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        throw DownloadError(DownloadError::Kind::unknown, QString::fromLatin1(UNKNOWN_MESSAGE));
    }
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, _userAgent);
    request.setSslConfiguration(_tls);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(_network->get(request));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        throw DownloadError(DownloadError::Kind::badStatus, QString::fromLatin1(BAD_STATUS_MESSAGE));
    }
    if (reply->error() != QNetworkReply::NoError) {
        const auto kind = transportKind(reply->error());
        throw DownloadError(kind.value_or(DownloadError::Kind::unknown), kind ? reply->errorString() : QString::fromLatin1(UNKNOWN_MESSAGE));
    }
    if (!status.isValid()) {
        throw DownloadError(DownloadError::Kind::unknown, QString::fromLatin1(UNKNOWN_MESSAGE));
    }
    FileResponse response;
    response.status = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.append({name, value});
    }
    response.body = reply->readAll();
    co_return response;
}
