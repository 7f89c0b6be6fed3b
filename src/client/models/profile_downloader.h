#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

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
        tooLarge,     // the body announced or sent more than a profile may hold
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
    // GET `url` through the process-wide proxy choice with the controller's User-Agent. Answers the
    // 2xx response; throws DownloadError otherwise: a bad status as "Network exception, please
    // check your connection and try again", a non-HTTP URL (also "gateway://") or an error of
    // unknown kind as "Unknown network error" (without a request), time-outs, cancellation and
    // connection errors with the HTTP client's own text.
    virtual QCoro::Task<FileResponse> getFileResponseForUrl(QString url) = 0;
};
