#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/deployment_defaults.h"
#include "models/ip_info.h"
#include "models/profile_downloader.h"
#include "models/result.h"
#include "providers/network_detection.h"

class AppLocalizations;
class Clock;
class LogSink;
class QNetworkAccessManager;
class TolvaneHttpOverrides;

// The HTTP clients the client uses outside the gateway, one instance made by the AppContext:
// - the profile client (the process-wide proxy choice asked for every request, the
//   controller's User-Agent) for profile updates;
// - the direct client (never a proxy) for downloads that must bypass the proxy;
// - the browser client (the process-wide proxy factory, a browser's User-Agent) for the
//   public-IP check and the helper service's loopback calls.
// Server certificates are verified against the system's authorities and the deployment's
// extra ones. On the event loop; must outlive the calls it serves.
class Request final : public ProfileDownloader {
public:
    static constexpr auto BROWSER_USER_AGENT =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    // Each IP service has this long to answer.
    static constexpr Millis IP_SERVICE_LIMIT{10'000};
    // The largest profile a download takes; a larger one fails as profileTooLarge.
    static constexpr qint64 MAX_PROFILE_BYTES = 64 * 1024 * 1024;
    // The largest IP service answer read; a larger one counts as a failed service.
    static constexpr qint64 MAX_IP_REPLY_BYTES = 1024 * 1024;

    struct Services {
        Clock& clock;
        // Makes the profile client.
        const TolvaneHttpOverrides& http;
        LogSink& log;
        const AppLocalizations& texts;
        // The application package's default User-Agent, used until the controller is attached.
        QString packageUserAgent;
        std::vector<QSslCertificate> extraCaCertificates;
        std::vector<IpInfoService> ipServices;
        // The controller's User-Agent once the controller is attached, none before (or when not
        // given).
        std::function<std::optional<QString>()> controllerUserAgent = {};
    };

    explicit Request(Services services);
    // Ends the IP checks still running with "cancelled".
    ~Request() override;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // The browser client, which the helper service's calls share.
    QNetworkAccessManager& browserClient() { return *_browser; }

    // GET through the profile client. A server's error status fails with networkException, a
    // failure the HTTP client cannot classify or a non-HTTP address with unknownNetworkError;
    // time-outs, cancellation and connection errors pass as the HTTP client reported them; a
    // body announced or sent past MAX_PROFILE_BYTES is cut off and fails as profileTooLarge.
    // Each failure is logged as "getFileResponseForUrl error " and the error.
    QCoro::Task<FileResponse> getFileResponseForUrl(QString url) override;
    // GET through the direct client, failing as above (logged as "getFileResponseForUrlDirect
    // error ").
    QCoro::Task<FileResponse> getFileResponseForUrlDirect(QString url);
    // Asks every IP service at once through the browser client: the first 200 whose body its
    // layout reads wins (success with that IpInfo) and the others are cut off; success without
    // information once all failed (error, another status, an unreadable body, a body past
    // MAX_IP_REPLY_BYTES, IP_SERVICE_LIMIT);
    // the error "cancelled" when the token is cancelled first. Never fails.
    QCoro::Task<Result<IpInfo>> checkIp(std::optional<CheckIpCancel> token = std::nullopt);

private:
    class IpCheck;
    QCoro::Task<FileResponse> download(QNetworkAccessManager& client, QString url, const char* logPrefix);
    QString userAgent() const;

    Clock& _clock;
    LogSink& _log;
    const AppLocalizations& _texts;
    QString _packageUserAgent;
    std::vector<QSslCertificate> _extraCa;
    std::vector<IpInfoService> _ipServices;
    std::function<std::optional<QString>()> _controllerUserAgent;
    std::unique_ptr<QNetworkAccessManager> _browser;
    std::unique_ptr<QNetworkAccessManager> _direct;
    std::unique_ptr<QNetworkAccessManager> _profile;
    QList<std::weak_ptr<IpCheck>> _checks;
};
