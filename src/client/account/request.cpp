/*
 * Downloads profiles over one of two network clients and finds the public IP by asking several
 * services at once. Both download methods share one routine that turns failures into
 * DownloadError, logs them with the address shortened and throws them on. An IP check keeps its
 * replies, time limits and shared result in one IpCheck, which the checkIp coroutine owns while
 * the callbacks hold weak references. The first readable answer, a cancel, or the failure of all
 * replies settles the result, and settling aborts the requests still running.
 */
#include "account/request.h"

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <qcoro/qcoronetworkreply.h>

#include "account/capped_body.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/json_parse.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "common/tls_trust.h"
#include "gateway/http/direct_http_client.h"
#include "l10n/app_localizations.h"
#include "system/http_overrides.h"

namespace {

constexpr auto REQUEST_DIRECT_LOG = "getFileResponseForUrlDirect error ";
constexpr auto REQUEST_PROFILE_LOG = "getFileResponseForUrl error ";
constexpr auto REQUEST_CANCELLED = "cancelled";
constexpr int REQUEST_HTTP_OK = 200;

// Uses deleteLater because a reply may be released while one of its own signals is being handled,
// where a direct delete is not allowed.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply != nullptr) {
            reply->deleteLater();
        }
    }
};
using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Errors not listed give none, which download reports as unknown with a general text; for the
// listed ones it passes on Qt's own error text.
std::optional<DownloadError::Kind> requestTransportKind(QNetworkReply::NetworkError error) {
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

// An error text fit for the log: the address it names is cut to its printable form, since
// subscription addresses carry the user's token.
QString requestLoggable(const QString& text, const QUrl& url) {
    QString out = text;
    const QString shown = printable(url);
    // The same address can be spelled in several ways in an error text, so each form is replaced.
    // An empty form is skipped because an empty string matches everywhere.
    for (const QString& form : {url.toString(), url.toDisplayString(), url.toString(QUrl::FullyEncoded)}) {
        if (!form.isEmpty()) {
            out.replace(form, shown);
        }
    }
    return out;
}

// The reader of an IP service's answer layout.
IpInfo readIpLayout(const QString& layout, const Json& json) {
    if (layout == QLatin1String("country_code")) {
        return IpInfo::fromCountryCodeJson(json);
    }
    if (layout == QLatin1String("cc")) {
        return IpInfo::fromCcJson(json);
    }
    if (layout == QLatin1String("query")) {
        return IpInfo::fromQueryJson(json);
    }
    if (layout == QLatin1String("country")) {
        return IpInfo::fromCountryJson(json);
    }
    // Thrown inside the try block of the finished handler, so a service with an unknown layout
    // counts as failed and the others go on.
    throw std::invalid_argument("unknown IP service layout");
}

}  // namespace

// One run of the IP check: its replies, their limits and the one result.
class Request::IpCheck {
public:
    // Completed once by settle; checkIp waits for it.
    SharedResult<Result<IpInfo>> result;
    std::vector<OwnedReply> replies;
    std::vector<std::unique_ptr<Timer>> limits;
    // Replies that ended without a usable answer, compared with the size of replies.
    std::size_t failures = 0;
    CheckIpCancel token;
    int cancelId = 0;

    // Settles the result once and cuts off every request still running.
    void settle(Result<IpInfo> outcome) {
        // Only the first outcome counts. The result must be complete before the aborts below,
        // because abort emits finished and the handlers then return at once instead of counting
        // failures.
        if (!result.complete(std::move(outcome))) {
            return;
        }
        limits.clear();
        for (const OwnedReply& reply : replies) {
            if (reply && reply->isRunning()) {
                reply->abort();
            }
        }
    }
    void failOne() {
        // Failure of all services is not an error but a success without an IpInfo. With three
        // replies, two failures are just counted and the third settles.
        if (++failures >= replies.size()) {
            settle(Result<IpInfo>::success(std::nullopt));
        }
    }
};

Request::Request(Services services)
    : _clock(services.clock),
      _log(services.log),
      _texts(services.texts),
      _packageUserAgent(std::move(services.packageUserAgent)),
      _extraCa(std::move(services.extraCaCertificates)),
      _ipServices(std::move(services.ipServices)),
      _controllerUserAgent(std::move(services.controllerUserAgent)),
      _browser(std::make_unique<QNetworkAccessManager>()),
      _direct(createDirectHttpClient()),
      _profile(services.http.createHttpClient()) {}

Request::~Request() {
    // Completes the result that each open check waits for and aborts its replies while _browser
    // still exists, as members are destroyed after this body.
    for (const std::weak_ptr<IpCheck>& weak : _checks) {
        if (const auto check = weak.lock()) {
            check->settle(Result<IpInfo>::error(QString::fromLatin1(REQUEST_CANCELLED)));
        }
    }
}

// The controller is asked on each call, so a changed user agent applies from the next download on.
// The package's own serves when there is no controller callback or it returns none.
QString Request::userAgent() const {
    if (_controllerUserAgent) {
        if (const std::optional<QString> ua = _controllerUserAgent()) {
            return *ua;
        }
    }
    return _packageUserAgent;
}

// Differs from getFileResponseForUrlDirect only in the client and the log prefix.
QCoro::Task<FileResponse> Request::getFileResponseForUrl(QString url) {
    auto downloading = download(*_profile, std::move(url), REQUEST_PROFILE_LOG);
    co_return co_await std::move(downloading);
}

QCoro::Task<FileResponse> Request::getFileResponseForUrlDirect(QString url) {
    auto downloading = download(*_direct, std::move(url), REQUEST_DIRECT_LOG);
    co_return co_await std::move(downloading);
}

QCoro::Task<FileResponse> Request::download(QNetworkAccessManager& client, QString url, const char* logPrefix) {
    const QUrl target(url);
    // Holds the error beyond the catch block, so that all DownloadErrors leave through the one log
    // line and throw at the end. Other exceptions pass through unlogged.
    std::optional<DownloadError> failure;
    try {
        const QString scheme = target.scheme().toLower();
        // QNetworkAccessManager also opens other schemes, such as local files, so anything but
        // http and https is refused before a request is made.
        if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            throw DownloadError(DownloadError::Kind::unknown, _texts.unknownNetworkError());
        }
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        request.setSslConfiguration(verifyingTls(_extraCa));
        // Released on each way out of the block, and the body goes with it as its child.
        OwnedReply reply(client.get(request));
        CappedBody* const body = new CappedBody(*reply, MAX_PROFILE_BYTES);  // a child of the reply
        co_await reply.get();
        // Asked before the reply's error: going past the ceiling aborts the reply, which would
        // otherwise be reported as cancelled.
        if (body->tooLarge()) {
            throw DownloadError(DownloadError::Kind::tooLarge, _texts.profileTooLarge());
        }

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Tested before the transport error because Qt sets an error for HTTP failures as well. A
        // 404 is therefore reported as badStatus, not as unknown. When no status arrived, this is
        // passed over and the error decides.
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            throw DownloadError(DownloadError::Kind::badStatus, _texts.networkException());
        }
        if (reply->error() != QNetworkReply::NoError) {
            const auto kind = requestTransportKind(reply->error());
            throw DownloadError(kind.value_or(DownloadError::Kind::unknown),
                                kind ? reply->errorString() : _texts.unknownNetworkError());
        }
        // A reply without an error but also without an HTTP status is no usable answer.
        if (!status.isValid()) {
            throw DownloadError(DownloadError::Kind::unknown, _texts.unknownNetworkError());
        }
        FileResponse response;
        response.status = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        response.body = body->take();
        if (body->tooLarge()) {
            throw DownloadError(DownloadError::Kind::tooLarge, _texts.profileTooLarge());
        }
        co_return response;
    } catch (const DownloadError& e) {
        failure = e;
    }
    _log.info(QString::fromLatin1(logPrefix) + requestLoggable(QString::fromUtf8(failure->what()), target));
    throw *failure;
}

QCoro::Task<Result<IpInfo>> Request::checkIp(std::optional<CheckIpCancel> token) {
    auto check = std::make_shared<IpCheck>();
    // Without a token from the caller a fresh one is used, so the code below needs no separate
    // case.
    check->token = token.value_or(CheckIpCancel());
    if (check->token.isCancelled()) {
        co_return Result<IpInfo>::error(QString::fromLatin1(REQUEST_CANCELLED));
    }
    // With no replies nothing would ever call failOne, and the wait below would not end.
    if (_ipServices.empty()) {
        co_return Result<IpInfo>::success(std::nullopt);
    }
    // Finished checks leave expired entries behind; clearing them here keeps the list from growing
    // with each call.
    _checks.removeIf([](const std::weak_ptr<IpCheck>& weak) { return weak.expired(); });
    _checks.append(check);
    // The check owns the replies and the token, so callbacks holding it strongly would form a
    // cycle and keep it alive.
    const std::weak_ptr<IpCheck> weak = check;
    check->cancelId = check->token.onCancel([weak] {
        if (const auto held = weak.lock()) {
            held->settle(Result<IpInfo>::error(QString::fromLatin1(REQUEST_CANCELLED)));
        }
    });

    const QSslConfiguration tls = verifyingTls(_extraCa);
    // The requests run side by side, so a slow service does not delay the answer of a faster one.
    for (const IpInfoService& service : _ipServices) {
        QNetworkRequest request{QUrl(service.url)};
        request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(BROWSER_USER_AGENT));
        request.setRawHeader("Accept", "application/json");
        request.setSslConfiguration(tls);
        QNetworkReply* reply = _browser->get(request);
        check->replies.emplace_back(reply);
        CappedBody* const capped = new CappedBody(*reply, MAX_IP_REPLY_BYTES);  // a child of the reply
        const QString layout = service.layout;
        // With the reply as context the connection ends together with it, so the plain pointers to
        // the reply and its body are valid whenever the handler runs.
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, capped, layout] {
            const auto held = weak.lock();
            // Replies aborted by settle arrive here too and must not be counted.
            if (!held || held->result.isCompleted()) {
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // A body past the ceiling was aborted, so it reads as an error: a failed service.
            const QByteArray body = reply->error() == QNetworkReply::NoError ? capped->take() : QByteArray();
            // A missing status reads as 0 and fails here. Other success codes and an empty body
            // count as failures as well.
            if (status.toInt() == REQUEST_HTTP_OK && !body.isEmpty()) {
                try {
                    held->settle(Result<IpInfo>::success(readIpLayout(layout, parseJson(body.toStdString()))));
                    return;
                } catch (...) {
                    // An answer its reader cannot read counts as a failure.
                }
            }
            held->failOne();
        });
        // Each service has its own limit, so one that hangs ends as a single failure and cannot
        // hold up the check for good.
        auto limit = _clock.createTimer();
        limit->setCallback([reply] {
            // The reply's finished handler counts it as failed.
            reply->abort();
        });
        limit->start(IP_SERVICE_LIMIT);
        check->limits.push_back(std::move(limit));
        // The check may be settled while requests are still being started. Settling aborts just
        // the replies listed by then, so no further ones may follow.
        if (check->result.isCompleted()) {
            break;
        }
    }
    const SharedResult<Result<IpInfo>> result = check->result;
    Result<IpInfo> outcome = co_await result;
    // Removed before the cancel below, so that cancelling does not call back into this finished
    // check.
    check->token.removeOnCancel(check->cancelId);
    // The result is known: whatever else shares the token stops too.
    check->token.cancel();
    co_return outcome;
}
