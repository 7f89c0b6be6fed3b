/*
 * Plays the server side of a signed JSON protocol. answer() checks a request's signature against
 * the keys it knows, records the call, picks a reply body (clock refusal, queued, scripted or
 * worked out from the path and the account book) and signs it with the key that verified the
 * request. The verified session is kept in _session for the length of one request and read by the
 * private helpers, so these run only while answer() holds the mutex. Public setters and readers
 * lock for themselves, which is why configure(), built on them, must not.
 */
#include "support/test_backend/routes/signing_gateway.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>

#include "support/sealing.h"

namespace test_backend {

namespace {

constexpr auto GUEST_PATH = "/guest";
constexpr auto REDEEM_PATH = "/access/redeem";
constexpr auto AWG_REGISTER_PATH = "/awg/device/register";
constexpr auto SUBSCRIBE_PATH = "/subscribe";
constexpr auto EVENTS_PATH = "/client/events";
constexpr auto CRASH_PATH = "/client/crash";
constexpr auto LOGIN_PATH = "/login";
constexpr auto REGISTER_PATH = "/register";
constexpr auto BIND_PATH = "/guest/bind";
constexpr auto SEND_CODE_PATH = "/send-email-code";
constexpr auto FORGOT_PATH = "/password/forgot";
constexpr auto RESET_PATH = "/password/reset";
// The same text goes into the seal and into the reply's "aad" member: a client can open the seal
// only with the bytes used here.
constexpr auto SUBSCRIBE_AAD = "sub:v1";
// 96 bits, the nonce length GCM takes as it is, without hashing it first.
constexpr int SUBSCRIBE_NONCE_BYTES = 12;
// Guests and passes of the test gateway.
constexpr int GATEWAY_KEY_BYTES = 32;
// 24 hours in seconds; it is added to a time already brought down from milliseconds.
constexpr qint64 PASS_LIFETIME_S = 86'400;

QByteArray sha256Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// Qt takes the message first and the key second, the reverse of this function's order. The result
// is lower-case hex, and signatures are compared as text.
QByteArray hmacHex(const QByteArray& key, const QByteArray& data) {
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256).toHex();
}

// The limit of bounded() is exclusive, so each byte falls in 0 to 255.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& b : bytes) {
        b = char(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// The dumped text is both what is sent and what is hashed for x-sign, so it must not be serialized
// again later.
QByteArray envelope(const Json& data) { return QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump()); }

QByteArray answerKey(const std::optional<QString>& address, const QByteArray& apiPath) {
    return address.value_or(QString()).toUtf8() + ' ' + apiPath;
}

}  // namespace

// The book may be shared, as makeRoutes() does with the checkout page, and must not be null: it is
// used without a check.
SigningGateway::SigningGateway(std::shared_ptr<AccountBook> book) : _book(std::move(book)) {}

// The first header of that name wins, whatever its case. An absent header and an empty one both
// give an empty array.
QByteArray SigningGateway::Call::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void SigningGateway::setAppKey(QByteArray key) {
    const std::scoped_lock lock(_mutex);
    _appKey = std::move(key);
}

void SigningGateway::setSubscription(std::optional<Subscription> subscription) {
    const std::scoped_lock lock(_mutex);
    // Read before the move below empties the subscription. No subscription, or one without
    // userinfo, hands the book a null string.
    _book->setGuestQuota(subscription && subscription->userinfo ? *subscription->userinfo : QString());
    _subscription = std::move(subscription);
}

void SigningGateway::setAwgScript(AwgScript script) {
    const std::scoped_lock lock(_mutex);
    _awg = std::move(script);
    // An open gate is replaced, not closed: replies already sent off with it keep their pointer
    // and must stay released. A gate still closed is kept, so replies held under the former script
    // and the new one are let go together.
    if (_awg.hold && _awgGate->load()) {
        _awgGate = std::make_shared<std::atomic<bool>>(false);
    }
}

void SigningGateway::releaseAwgReplies() {
    const std::scoped_lock lock(_mutex);
    _awg.hold = false;
    _awgGate->store(true);
}

void SigningGateway::setUserSecret(qint64 uid, QByteArray secret) {
    const std::scoped_lock lock(_mutex);
    _secrets.insert(uid, std::move(secret));
}

void SigningGateway::setAnswer(const QByteArray& apiPath, Answer answer, const std::optional<QString>& address) {
    const std::scoped_lock lock(_mutex);
    _answers.insert(answerKey(address, apiPath), std::move(answer));
}

void SigningGateway::queueAnswer(const QByteArray& apiPath, Answer answer) {
    const std::scoped_lock lock(_mutex);
    _queued[apiPath].append(std::move(answer));
}

void SigningGateway::setServerTime(std::optional<qint64> nowMs, qint64 windowMs) {
    const std::scoped_lock lock(_mutex);
    _serverTimeMs = nowMs;
    _windowMs = windowMs;
}

QList<SigningGateway::Call> SigningGateway::calls() const {
    const std::scoped_lock lock(_mutex);
    return _calls;
}

QList<SigningGateway::User> SigningGateway::users() const {
    const std::scoped_lock lock(_mutex);
    return _users;
}

// Expects the lock to be held. Returns a copy, so the session can still sign its reply after its
// entry in _users is dropped.
std::optional<SigningGateway::User> SigningGateway::verifiedSession(const QByteArray& uid, const QByteArray& canonical,
                                                                    const QByteArray& sign) const {
    // An empty key verifies nothing, so requests with x-uid "0" are refused until an application
    // key is set. The comparison is exact, so a signature in upper-case hex fails too.
    const auto verifies = [&](const QByteArray& key) { return !key.isEmpty() && hmacHex(key, canonical) == sign; };
    if (uid == "0") {
        // The application key stands in as the session's secret so that the reply is signed with
        // it. User id 0 and the empty AES key keep this session away from the account calls and
        // the sealed subscription.
        return verifies(_appKey) ? std::optional(User{0, {}, _appKey, {}}) : std::nullopt;
    }
    // A missing or non-numeric x-uid ends here without a session.
    bool ok = false;
    const qint64 id = uid.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // One user can have several sessions, each with its own secret, so the search goes on past a
    // matching uid until a secret verifies.
    for (const User& user : _users) {
        if (user.uid == id && verifies(user.hmacSecret)) {
            return user;
        }
    }
    // A secret the test set for the user stands beside its sessions.
    if (const auto set = _secrets.constFind(id); set != _secrets.cend() && verifies(*set)) {
        // A set secret brings no AES key, so the one of the user's first session is borrowed.
        // Without any session it stays empty and "/subscribe" gives the plain success.
        const auto session = std::find_if(_users.cbegin(), _users.cend(), [id](const User& user) { return user.uid == id; });
        return User{id, session == _users.cend() ? QByteArray() : session->aesKey, *set, {}};
    }
    return std::nullopt;
}

// Appends and never replaces, so the user's earlier sessions go on verifying. The reply that
// carries the new keys is still signed with the key of the request, since _session is not changed
// here.
Json SigningGateway::openSession(qint64 uid, const HttpRequest& request, const QString& email, bool fresh) {
    const User user{uid, randomBytes(GATEWAY_KEY_BYTES), randomBytes(GATEWAY_KEY_BYTES), request.header("x-install-id")};
    _users.append(user);
    return Json{{"uid", user.uid},
                {"aes_key", user.aesKey.toBase64().toStdString()},
                {"hmac_secret", user.hmacSecret.toBase64().toStdString()},
                {"email", email.toStdString()},
                {"fresh", fresh}};
}

// Removes only the sessions of this user on the installations the book names; the user's other
// devices stay signed in.
void SigningGateway::dropRevokedSessions(qint64 uid) {
    for (const QString& installId : _book->takeRevoked(uid)) {
        _users.removeIf([&](const User& user) { return user.uid == uid && user.installId == installId.toUtf8(); });
    }
}

// "/guest" is served whether or not the book keeps accounts. Without accounts the rest goes to
// plainAnswer(); with them, the sign-in and password calls come before those that need a signed-in
// user, and what nobody claims ends in plainAnswer() as well.
SigningGateway::Answer SigningGateway::defaultAnswer(const QByteArray& apiPath, const HttpRequest& request,
                                                     const RequestContext& context) {
    if (apiPath == GUEST_PATH) {
        return Answer{envelope(openSession(_nextUid++, request, QString(), true))};
    }
    if (!_book->keeping()) {
        return plainAnswer(apiPath, request);
    }
    // With exceptions off, a malformed body parses to a discarded value, which is_object() reports
    // as false.
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    const AccountBook::Device device{QString::fromUtf8(request.header("x-install-id")),
                                     body.is_object() ? QString::fromStdString(body.value("device_name", std::string())) : QString()};
    const auto outcome = [](const AccountBook::Outcome& o) {
        return Answer{QByteArray::fromStdString(Json{{"code", o.code}, {"msg", o.message}, {"data", o.data}}.dump())};
    };
    if (apiPath == LOGIN_PATH || apiPath == REGISTER_PATH) {
        const bool registering = apiPath == REGISTER_PATH;
        // The next id is only offered here and is used up after success: a refused registration at
        // 1000 leaves 1000 for the next guest or account.
        const AccountBook::SignIn signedIn =
            registering ? _book->registerAccount(body, _nextUid, device) : _book->login(body, device);
        if (signedIn.refusal) {
            return outcome(*signedIn.refusal);
        }
        _nextUid += registering ? 1 : 0;
        // Must come before openSession(): the new session may be on an installation just revoked
        // and would be removed along with the old one.
        dropRevokedSessions(signedIn.uid);
        return Answer{envelope(openSession(signedIn.uid, request, QString::fromStdString(body.value("email", std::string())).trimmed(),
                                           registering))};
    }
    if (apiPath == SEND_CODE_PATH || apiPath == FORGOT_PATH) {
        return outcome(_book->sendCode(body));
    }
    if (apiPath == RESET_PATH) {
        return outcome(_book->resetPassword(body));
    }
    // A request signed with the application key has uid 0 and so no guest to bind; it falls
    // through to the plain success.
    if (apiPath == BIND_PATH && _session && _session->uid > 0) {
        return outcome(_book->bindGuest(_session->uid, body, device));
    }
    if (_session && _session->uid > 0) {
        const QString origin = QStringLiteral("%1://%2:%3")
                                   .arg(context.tls ? QStringLiteral("https") : QStringLiteral("http"), context.address)
                                   .arg(context.port);
        // No value means the book does not serve this path. The call may have revoked devices, so
        // their sessions are dropped before the reply goes out.
        if (const auto answered = _book->answer(apiPath, _session->uid, body, device, origin)) {
            dropRevokedSessions(_session->uid);
            return outcome(*answered);
        }
    }
    return plainAnswer(apiPath, request);
}

SigningGateway::Answer SigningGateway::plainAnswer(const QByteArray& apiPath, const HttpRequest& request) {
    if (apiPath == REDEEM_PATH) {
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        // value() throws on anything but an object, hence the check; a missing code counts as
        // empty.
        const std::string code = body.is_object() ? body.value("access_code", std::string()) : std::string();
        // Without a server clock the request's own x-ts serves as the time. 1700000000999 ms
        // becomes 1700000000 s, and the pass ends at 1700086400. The pass itself is a hash of code
        // and installation, so redeeming again gives the same one.
        const qint64 nowS = _serverTimeMs.value_or(request.header("x-ts").toLongLong()) / 1000;
        return Answer{envelope({{"access_pass", sha256Hex(QByteArray::fromStdString(code) + request.header("x-install-id")).toStdString()},
                                {"expires_at", nowS + PASS_LIFETIME_S},
                                {"scope", "gateway"}})};
    }
    if (apiPath == AWG_REGISTER_PATH) {
        if (_awg.code != 0) {
            return Answer{QByteArray::fromStdString(Json{{"code", _awg.code}, {"msg", "rejected"}, {"data", nullptr}}.dump())};
        }
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        // Operator [] on a const object is undefined for a missing key, so contains() is asked
        // first; a missing member is answered as null.
        const auto member = [&body](const char* key) {
            return body.is_object() && body.contains(key) ? body[key] : Json();
        };
        return Answer{envelope({{"device_id", _awg.deviceId ? Json(_awg.deviceId->toStdString()) : member("device_id")},
                                {"public_key", member("public_key")},
                                {"address", _awg.address.toStdString()}})};
    }
    // Reports are taken as the back end takes them: every event acknowledged, every crash accepted.
    if (apiPath == EVENTS_PATH) {
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        Json acked = Json::array();
        if (body.is_object() && body.contains("events") && body["events"].is_array()) {
            for (const Json& event : body["events"]) {
                // An event without an id is passed over: [{"event_id":"a"},{}] acknowledges only
                // "a".
                if (event.is_object() && event.contains("event_id")) {
                    acked.push_back(event["event_id"]);
                }
            }
        }
        return Answer{envelope({{"acked", acked}})};
    }
    if (apiPath == CRASH_PATH) {
        return Answer{envelope({{"accepted", true}})};
    }
    // A session without an AES key has nothing to seal with and gets the plain success below.
    if (apiPath == SUBSCRIBE_PATH && _subscription && _session && !_session->aesKey.isEmpty()) {
        const qint64 uid = _session->uid;
        // Drawn anew for each reply, because GCM must not see the same nonce twice under one key.
        const QByteArray nonce = randomBytes(SUBSCRIBE_NONCE_BYTES);
        const std::optional<sealing::Sealed> sealed = sealing::aesGcmSeal(_session->aesKey, nonce, SUBSCRIBE_AAD, _subscription->yaml);
        if (sealed) {
            // Revision 1 with two bumps in the book is sent as 3, so a change for one user shows
            // without touching the shared subscription.
            Json data{{"subscription_revision", _subscription->revision + _book->revisionBumps(uid)},
                      {"iv", nonce.toBase64().toStdString()},
                      {"ct", sealed->cipherText.toBase64().toStdString()},
                      {"tag", sealed->tag.toBase64().toStdString()},
                      {"aad", SUBSCRIBE_AAD}};
            // The user's own figures go before those of the subscription; with neither, the member
            // is left out.
            const std::optional<QString> own = _book->userinfo(uid);
            if (const std::optional<QString> userinfo = own ? own : _subscription->userinfo) {
                data["userinfo"] = userinfo->toStdString();
            }
            return Answer{envelope(data)};
        }
    }
    return Answer{};
}

Reply SigningGateway::answer(const HttpRequest& request, const RequestContext& context) {
    // Held to the end, because _session belongs to this one request and the helpers read it.
    const std::scoped_lock lock(_mutex);
    const QByteArray path = request.path();
    // "/api/v1/guest" becomes "/guest". The signature below covers the whole path, not this short
    // form.
    const QByteArray apiPath = path.mid(qsizetype(qstrlen(BASE_PATH)));
    const QByteArray uid = request.header("x-uid");
    // Seven lines joined by newlines, with none at the end: version, method, path, x-ts, x-nonce,
    // x-uid and the body's hash. The method is fixed text, so a request signed for another one
    // does not verify.
    const QByteArray canonical = QByteArray("1\nPOST\n") + path + '\n' + request.header("x-ts") + '\n' +
                                 request.header("x-nonce") + '\n' + uid + '\n' + sha256Hex(request.body);
    _session = verifiedSession(uid, canonical, request.header("x-sign"));
    const bool valid = _session.has_value();
    // Recorded before the refusal, so calls() also shows requests with a bad signature.
    _calls.append(Call{path, context.address, request.headers, request.body, valid});
    if (!valid) {
        return Reply::status(401, R"({"code":4001,"msg":"bad signature"})", {{"Content-Type", "application/json"}});
    }

    Answer answer;
    const QByteArray ts = request.header("x-ts");
    // Comes first so that a refused request does not use up a queued answer. The edge is inside:
    // with the clock at 1000000 and a window of 300000, an x-ts of 700000 passes and 699999 does
    // not.
    if (_serverTimeMs && std::abs(ts.toLongLong() - *_serverTimeMs) > _windowMs) {
        answer.body = R"({"code":4006,"msg":"timestamp out of window","data":null})";
    } else if (auto queued = _queued.find(apiPath); queued != _queued.end() && !queued->isEmpty()) {
        // The emptied list stays in the map, which is why the condition also asks for isEmpty().
        answer = queued->takeFirst();
    } else if (const auto found = _answers.constFind(answerKey(context.address, apiPath)); found != _answers.cend()) {
        answer = *found;
    } else if (const auto any = _answers.constFind(answerKey(std::nullopt, apiPath)); any != _answers.cend()) {
        answer = *any;
    } else {
        answer = defaultAnswer(apiPath, request, context);
    }

    // Leaves before the signing, so the page carries neither x-sign nor x-server-ts.
    if (answer.fault == Fault::html) {
        return Reply::status(200, "<html><body>blocked</body></html>", {{"Content-Type", "text/html; charset=utf-8"}});
    }
    const QByteArray serverTs = answer.serverTs.value_or(_serverTimeMs ? QByteArray::number(*_serverTimeMs) : ts);
    QByteArray signKey = _session->hmacSecret;
    if (answer.fault == Fault::wrongKey) {
        // Changes a copy, so the session keeps its key. The first byte exists, as an empty key
        // never verifies, and XOR with a non-zero value always alters it.
        signKey[0] = char(signKey[0] ^ 0x5a);
    }
    // Covers the timestamp actually sent, scripted or not, and the exact body bytes.
    QByteArray sign = hmacHex(signKey, QByteArray("1\n") + serverTs + '\n' + sha256Hex(answer.body));
    if (answer.fault == Fault::upperCaseSign) {
        sign = sign.toUpper();
    }
    Headers headers{{"Content-Type", "application/json"}};
    if (answer.fault != Fault::noServerTs) {
        headers.append({"x-server-ts", serverTs});
    }
    if (answer.fault != Fault::noSign) {
        headers.append({"x-sign", sign});
    }
    Reply reply = Reply::status(200, answer.body, headers);
    // Holds for scripted and queued answers of this path too. The gate is only handed on: waiting
    // here would keep the mutex that releaseAwgReplies() needs to open it.
    if (apiPath == AWG_REGISTER_PATH && _awg.hold) {
        reply.gate = _awgGate;
    }
    // A gate of the answer's own replaces the registration gate.
    if (answer.gate) {
        reply.gate = answer.gate;
    }
    return reply;
}

// Members that are absent leave the application key, answers, subscription and clock as they were.
void SigningGateway::configure(const Json& configuration) {
    if (configuration.contains("appKeyHex")) {
        setAppKey(QByteArray::fromHex(QByteArray::fromStdString(configuration["appKeyHex"].get<std::string>())));
    }
    // Held here: items() of the temporary that value() answers would outlive it.
    const Json answers = configuration.value("answers", Json::object());
    for (const auto& [path, entry] : answers.items()) {
        // "envelope" gives the reply as a JSON object, "body" as its text.
        const QByteArray body = entry.contains("envelope") ? QByteArray::fromStdString(entry["envelope"].dump())
                                                           : QByteArray::fromStdString(entry.value("body", std::string()));
        setAnswer(QByteArray::fromStdString(path), Answer{body});
    }
    if (const Json subscription = configuration.value("subscription", Json()); subscription.is_object()) {
        const Json userinfo = subscription.value("userinfo", Json());
        QByteArray yaml = QByteArray::fromStdString(subscription.value("yaml", std::string()));
        // A list of short items up to this size: a large subscription, dense with nodes, without
        // a large file to carry it.
        const qint64 padTo = subscription.value("padToBytes", qint64(0));
        // The text given should end with a newline, so that the new key starts its own line. The
        // size can pass the target: 20 bytes padded to 30 become 29 with the key and 35 with one
        // item.
        if (yaml.size() < padTo) {
            yaml += "padding:\n";
        }
        while (yaml.size() < padTo) {
            yaml += "  - x\n";
        }
        setSubscription(Subscription{std::move(yaml),
                                     userinfo.is_string() ? std::optional(QString::fromStdString(userinfo.get<std::string>()))
                                                          : std::nullopt,
                                     subscription.value("revision", qint64(1))});
    }
    _book->configure(configuration);
    // "windowMs" counts only together with "serverTimeMs"; by default it is five minutes.
    if (configuration.contains("serverTimeMs")) {
        setServerTime(configuration["serverTimeMs"].get<qint64>(), configuration.value("windowMs", qint64(300'000)));
    }
}

}  // namespace test_backend
