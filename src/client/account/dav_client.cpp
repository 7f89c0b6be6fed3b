/*
 * Talks WebDAV to one configured server to store and fetch a single backup file. backup() and
 * restore() both go through makeFolder() first, and each request runs through send(), which builds
 * the address, watches time limits, answer size and redirects, and returns any HTTP status as an
 * answer. Judging that status is left to the callers. ping() starts in the constructor and
 * completes a shared result that pingResult() waits on. The coroutines may still be suspended when
 * the client is destroyed, so they share an alive flag and must not touch members after a wait
 * until it has been checked.
 */
#include "account/dav_client.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "account/capped_body.h"
#include "account/transfer_watch.h"
#include "common/async/detached.h"
#include "common/file_ext.h"
#include "storage/app_path.h"

namespace {

using namespace std::chrono_literals;

// Every request's limits: the connection, then each pause while sending or receiving.
constexpr TransferLimits DAV_LIMITS{.connect = 8s, .send = 60s, .receive = 60s};
// Marks a reply that was given the credentials: asked again, they were refused.
constexpr auto DAV_CREDENTIALS_GIVEN = "vemraDavCredentialsGiven";
// A folder that exists already answers MKCOL with this.
constexpr int DAV_METHOD_NOT_ALLOWED = 405;

// Covers the whole 2xx range because WebDAV uses several of them: 207 for a PROPFIND answer, 201
// for a new folder or file.
bool isDavSuccess(int status) { return status >= 200 && status < 300; }

QString davRefusal(const QByteArray& method, const QString& remotePath, int status) {
    return QString::fromLatin1(method) + u' ' + remotePath + QStringLiteral(" failed: HTTP ") + QString::number(status);
}

}  // namespace

DAVClient::DAVClient(const DAVProps& props, Clock& clock, AppPath& paths, QObject* parent, qint64 maxAnswerBytes)
    : QObject(parent),
      _base(props.uri.trimmed()),
      _user(props.user),
      _password(props.password),
      _fileName(props.fileName),
      _maxAnswerBytes(maxAnswerBytes),
      _clock(clock),
      _paths(paths),
      _network(std::make_unique<QNetworkAccessManager>()) {
    // Connected before the first request goes out, as the server may ask ping() for credentials
    // straight away.
    connect(_network.get(), &QNetworkAccessManager::authenticationRequired, this, &DAVClient::answerCredentials);
    detached(ping());
}

// The flag falls before the manager goes: destroying the replies can wake suspended requests, and
// they must already see that the client is gone. The reset is explicit so that this happens while
// the other members still exist.
DAVClient::~DAVClient() {
    *_alive = false;
    // Requests in flight end with their replies, which the manager takes along.
    _network.reset();
}

QCoro::Task<bool> DAVClient::pingResult() {
    // The local copy shares its state with the one ping() completes and keeps the wait independent
    // of the client's lifetime.
    SharedResult<bool> connected = _connected;
    co_return co_await connected;
}

QString DAVClient::backupFile() const { return QString::fromLatin1(REMOTE_FOLDER) + u'/' + _fileName; }

// Trailing slashes are cut because `remotePath` brings its own: a base path "/dav/" and "/Vemra
// VPN/a" give "/dav/Vemra VPN/a". QUrl takes and returns the path decoded here, so the space is
// encoded once, when the request is sent.
QUrl DAVClient::urlOf(const QString& remotePath) const {
    QUrl url = _base;
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + remotePath);
    return url;
}

bool DAVClient::passwordInClear() const { return passwordInClear(_base, _password); }

bool DAVClient::passwordInClear(const QUrl& address, const QString& password) {
    return address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !password.isEmpty();
}

bool DAVClient::sameOrigin(const QUrl& url) const {
    const auto defaultPort = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return url.scheme().compare(_base.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(_base.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(_base);
}

void DAVClient::answerCredentials(QNetworkReply* reply, QAuthenticator* authenticator) {
    // Given once per request: a second ask means the server refused them, and the request
    // ends with the server's refusal. Only the configured server is ever given them.
    // Without a password (a restore named another server) no account is given either.
    if (_password.isEmpty() || reply->property(DAV_CREDENTIALS_GIVEN).toBool() || !sameOrigin(reply->url())) {
        return;
    }
    // The mark sits on the reply, so a new request gets its own single attempt, while redirects
    // followed within one reply share it.
    reply->setProperty(DAV_CREDENTIALS_GIVEN, true);
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
}

QCoro::Task<DAVClient::Answer> DAVClient::send(QByteArray method, QString remotePath, QByteArray body, QByteArray depth) {
    // A copy of the pointer, not of the flag: it stays readable after the client is gone and shows
    // the destructor's change.
    const std::shared_ptr<bool> alive = _alive;
    QNetworkRequest request(urlOf(remotePath));
    // Each redirect is looked at before it is followed: the credentials stay with their server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setRawHeader("accept-charset", "utf-8");
    request.setRawHeader("Content-Type", "text/xml");
    if (!depth.isEmpty()) {
        request.setRawHeader("Depth", depth);
    }
    QNetworkReply* made = nullptr;
    if (method == "GET") {
        made = _network->get(request);
    } else if (method == "PUT") {
        made = _network->put(request, body);
    } else if (body.isEmpty()) {
        // Without a body at all: an empty one is never reported as sent.
        made = _network->sendCustomRequest(request, method);
    } else {
        made = _network->sendCustomRequest(request, method, body);
    }
    // The manager owns the reply until it goes; then the wait ends as dropped.
    const QPointer<QNetworkReply> reply(made);
    // Runs on each way out, exceptions included. Declared before the watch, so the watch is
    // destroyed first; the CappedBody goes later with the reply.
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    TransferWatch watch(*made, _clock, DAV_LIMITS);
    CappedBody* const capped = new CappedBody(*made, _maxAnswerBytes);  // a child of the reply
    // Qt holds the redirect until redirectAllowed is emitted. The watch is the connection's
    // context, so the handler, which refers to it, is disconnected when the watch goes.
    connect(made, &QNetworkReply::redirected, &watch, [this, made, &watch](const QUrl& target) {
        if (sameOrigin(target)) {
            emit made->redirectAllowed();
        } else {
            watch.cancel(QString::fromLatin1(REDIRECT_REFUSED));
        }
    });
    co_await watch.finished();
    const QString failed = QString::fromLatin1(method) + u' ' + remotePath + QStringLiteral(": ");
    // Must come first after the wait: `capped` is a child of the reply and is gone with it. Up to
    // here only locals are used.
    if (!*alive || !reply) {
        throw DAVError(failed + QStringLiteral("the client has gone"), 0);
    }
    // Tested ahead of the cut reason, so an answer over the ceiling is reported as such whatever
    // the watch noted.
    if (capped->tooLarge()) {
        throw DAVError(failed + QString::fromLatin1(ANSWER_TOO_LARGE), 0);
    }
    if (const auto& reason = watch.cutReason()) {
        throw DAVError(failed + *reason, 0);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw DAVError(failed + reply->errorString(), 0);
    }
    QByteArray answered = capped->take();
    // take() drains the last bytes under the same ceiling and may be what crosses it, so the mark
    // is read again.
    if (capped->tooLarge()) {
        throw DAVError(failed + QString::fromLatin1(ANSWER_TOO_LARGE), 0);
    }
    co_return Answer{status.toInt(), std::move(answered)};
}

QCoro::Task<void> DAVClient::ping() {
    // Completes through its own copy: if the client goes during the request, send() throws, the
    // catch turns that into false, and waiters still get an answer without a member being touched.
    SharedResult<bool> connected = _connected;
    bool answered = false;
    try {
        auto asking = send("PROPFIND", QStringLiteral("/"), {}, "0");
        const Answer answer = co_await std::move(asking);
        answered = isDavSuccess(answer.status);
    } catch (...) {
        answered = false;
    }
    connected.complete(answered);
}

QCoro::Task<void> DAVClient::makeFolder() {
    const QString folder = QString::fromLatin1(REMOTE_FOLDER);
    auto making = send("MKCOL", folder, {});
    const Answer answer = co_await std::move(making);
    if (!isDavSuccess(answer.status) && answer.status != DAV_METHOD_NOT_ALLOWED) {
        throw DAVError(davRefusal("MKCOL", folder, answer.status), answer.status);
    }
}

QCoro::Task<bool> DAVClient::backup(QString localPath) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DAVError(QStringLiteral("cannot read ") + localPath + QStringLiteral(": ") + file.errorString(), 0);
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const QString remote = backupFile();
    // If the client is destroyed during this wait, makeFolder() throws, so the next send() is
    // never reached with a dead client. The file was read beforehand, so one that can't be opened
    // fails before any request.
    auto making = makeFolder();
    co_await std::move(making);
    auto uploading = send("PUT", remote, bytes);
    const Answer answer = co_await std::move(uploading);
    if (!isDavSuccess(answer.status)) {
        throw DAVError(davRefusal("PUT", remote, answer.status), answer.status);
    }
    co_return true;
}

QCoro::Task<bool> DAVClient::restore() {
    const QString remote = backupFile();
    const QString local = _paths.backupFilePath();
    auto making = makeFolder();
    co_await std::move(making);
    auto fetching = send("GET", remote, {});
    const Answer answer = co_await std::move(fetching);
    // Checked before writing: the body of a 404 is an error page and must not replace the local
    // backup.
    if (!isDavSuccess(answer.status)) {
        throw DAVError(davRefusal("GET", remote, answer.status), answer.status);
    }
    if (const FileStatus written = FileExt::replaceAtomically(local, answer.body); !written) {
        throw DAVError(written.error(), 0);
    }
    co_return true;
}
