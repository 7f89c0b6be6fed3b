#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtNetwork/QSslConfiguration>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class CommonPrint;
class QNetworkAccessManager;

// What a profile download answered.
struct FileResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header of that name (case-insensitive), none when absent.
    std::optional<QString> header(const QByteArray& name) const;
};

// A failed download. The message is what the user is shown.
class DownloadError : public std::runtime_error {
public:
    enum class Kind {
        badStatus,    // the server answered outside 2xx
        unknown,      // no HTTP error, one of unknown kind, or a URL we do not fetch
        timeout,      // passed on as the HTTP client reported it
        cancelled,    // passed on as the HTTP client reported it
        connection,   // passed on as the HTTP client reported it (refused, reset, TLS, ...)
    };

    DownloadError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// Downloads a profile's configuration.
class ProfileDownloader {
public:
    virtual ~ProfileDownloader() = default;
    // GET `url` through the process-wide proxy choice with the default User-Agent. Answers the
    // 2xx response; throws DownloadError otherwise: a bad status as "Network exception, please
    // check your connection and try again", a non-HTTP URL (also "gateway://") or an error of
    // unknown kind as "Unknown network error" (without a request), time-outs, cancellation and
    // connection errors with the HTTP client's own text.
    virtual QCoro::Task<FileResponse> getFileResponseForUrl(QString url) = 0;
};

// The downloader over QNetworkAccessManager, which follows the application-wide proxy.
class NetworkProfileDownloader final : public ProfileDownloader {
public:
    // `tls`: whom to trust; the system's authorities unless given. Failures are logged to
    // `print` when given, without the URL (subscription URLs carry the user's token).
    explicit NetworkProfileDownloader(QString userAgent, QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                                      CommonPrint* print = nullptr);
    ~NetworkProfileDownloader() override;

    QCoro::Task<FileResponse> getFileResponseForUrl(QString url) override;

private:
    QCoro::Task<FileResponse> download(QString url);

    QString _userAgent;
    QSslConfiguration _tls;
    CommonPrint* _print;
    std::unique_ptr<QNetworkAccessManager> _network;
};
