#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "support/test_backend/route.h"
#include "support/test_backend/routes/account_book.h"

namespace test_backend {

// The gateway's signed calls under "/api/v1": each request's x-sign is checked with the back
// end's own canonical text (the application key for x-uid "0", else that user's secret) and
// the verdict journaled; a request whose x-ts lies outside the skew window around the server
// time is answered 4006. Other answers are the envelopes scripted per path (default code 0),
// signed with the request's key and a scripted x-server-ts, with the faults a client must
// refuse. "/guest" makes a new user (whose secret it then knows), "/access/redeem" issues a
// pass, "/awg/device/register" registers the device unless a script says otherwise, and
// "/subscribe" seals the set subscription under the asking session's key. "/login" and
// "/register" open a session with keys of its own for an account of the account book, which
// answers the account and store calls; every session of a user verifies until its device is
// signed out. Keys are whatever the test generated; nothing is logged.
class SigningGateway : public Route {
public:
    static constexpr auto BASE_PATH = "/api/v1";

    explicit SigningGateway(std::shared_ptr<AccountBook> book = std::make_shared<AccountBook>());
    AccountBook& accounts() { return *_book; }

    // What a reply does wrong.
    enum class Fault {
        none,
        html,           // an HTML page (text/html), unsigned
        noSign,         // x-sign left out
        noServerTs,     // x-server-ts left out
        upperCaseSign,  // the right MAC in upper case
        wrongKey,       // signed with another key
    };
    struct Answer {
        QByteArray body = R"({"code":0,"msg":"ok","data":null})";
        Fault fault = Fault::none;
        // The x-server-ts sent; none: the server time, or the request's x-ts without one.
        std::optional<QByteArray> serverTs;
        // Held, once the request is recorded, until the gate opens; none: not held.
        std::shared_ptr<const std::atomic<bool>> gate;
    };
    // One request as the gateway saw it.
    struct Call {
        QByteArray path;  // the whole request path
        QString address;  // the listener address it came to
        Headers headers;
        QByteArray body;
        bool signatureValid = false;
        QByteArray header(const QByteArray& name) const;
    };
    // A session the gateway opened ("/guest", "/login", "/register").
    struct User {
        qint64 uid = 0;
        QByteArray aesKey;
        QByteArray hmacSecret;
        QByteArray installId;
    };

    // What "/awg/device/register" answers: code 0 with the request's "device_id" (or the given
    // one) and "public_key" and the address, or the code alone; held replies wait for
    // releaseAwgReplies().
    struct AwgScript {
        QString address = QStringLiteral("10.8.0.2");
        qint64 code = 0;
        std::optional<QString> deviceId;
        bool hold = false;
    };

    // What "/subscribe" seals for a user "/guest" made, unless an answer is scripted for it.
    struct Subscription {
        QByteArray yaml;
        std::optional<QString> userinfo;
        qint64 revision = 1;
    };

    void setAppKey(QByteArray key);
    void setSubscription(std::optional<Subscription> subscription);
    void setAwgScript(AwgScript script);
    // Lets every held registration reply go, and the later ones unheld.
    void releaseAwgReplies();
    void setUserSecret(qint64 uid, QByteArray secret);
    // The answer of `apiPath` (below the base path, "/config"), for one listener address or all.
    void setAnswer(const QByteArray& apiPath, Answer answer, const std::optional<QString>& address = std::nullopt);
    // Answers the next request of `apiPath` once, before any standing answer; queued answers
    // of one path are used in the order given.
    void queueAnswer(const QByteArray& apiPath, Answer answer);
    // The server clock (Unix milliseconds) and the window around it; none takes every x-ts.
    void setServerTime(std::optional<qint64> nowMs, qint64 windowMs = 300'000);
    QList<Call> calls() const;
    QList<User> users() const;

    QString name() const override { return QStringLiteral("gateway"); }
    QList<QByteArray> paths() const override { return {}; }
    QList<QByteArray> pathPrefixes() const override { return {QByteArray(BASE_PATH) + '/'}; }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // {"appKeyHex": "...", "answers": {"/config": {"body": "..."} or {"envelope": {...}}},
    //  "serverTimeMs": n, "windowMs": n, "subscription": {"yaml": "...", "userinfo": "...", "revision": n,
    //  "padToBytes": n (a list under "padding" added to the YAML up to n bytes)},
    //  and the account book's "accounts", "plans", "payments" and "checkin"}
    void configure(const Json& configuration) override;

private:
    // Under the lock.
    Answer defaultAnswer(const QByteArray& apiPath, const HttpRequest& request, const RequestContext& context);
    // What the gateway answers without the account book: passes, device registration, reports,
    // the subscription, and a plain success for everything else.
    Answer plainAnswer(const QByteArray& apiPath, const HttpRequest& request);
    // The session a request is signed for, by the key its x-sign verifies with; none when no
    // key of its x-uid does.
    std::optional<User> verifiedSession(const QByteArray& uid, const QByteArray& canonical, const QByteArray& sign) const;
    // A new session of `uid` on the request's installation, and its sign-in data.
    Json openSession(qint64 uid, const HttpRequest& request, const QString& email, bool fresh);
    void dropRevokedSessions(qint64 uid);

    mutable std::mutex _mutex;
    QByteArray _appKey;
    QMap<qint64, QByteArray> _secrets;
    QMap<QByteArray, Answer> _answers;  // key: address + " " + API path ("" for any address)
    QMap<QByteArray, QList<Answer>> _queued;  // key: API path
    std::optional<qint64> _serverTimeMs;
    qint64 _windowMs = 300'000;
    QList<Call> _calls;
    QList<User> _users;
    qint64 _nextUid = 1000;
    AwgScript _awg;
    std::optional<Subscription> _subscription;
    std::shared_ptr<AccountBook> _book;
    std::optional<User> _session;  // of the request being answered
    std::shared_ptr<std::atomic<bool>> _awgGate = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace test_backend
