/*
 * Sends signed JSON calls to the back end and keeps the state that hangs on the answers: session,
 * install id, clock offset, region context and region pass. A call fixes its key, uid and body
 * text, then lets the endpoint pool run attempts with them; an attempt checks the reply's
 * signature before it reads the envelope. Sign-in, logout, a region refusal and a redemption drop
 * what was cached under the old identity or region, and generations and epochs let late answers be
 * recognised. init() comes first, since it loads the session and settles the install id that
 * requests carry. Coroutines take a weak pointer to _alive before they wait and check it before
 * they touch members again.
 */
#include "gateway/gateway_client.h"

#include <exception>

#include "common/async/detached.h"
#include "common/async/worker.h"
#include "common/clock.h"
#include "common/json_parse.h"
#include "common/qt_text.h"
#include "common/record.h"
#include "common/secure_random.h"
#include "gateway/endpoint_race.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gateway_healing.h"
#include "gateway/gw_facility_failure.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "platform/machine_identity.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "system/deployment.h"

namespace {

// The wire constants the back end checks.
constexpr auto GW_APP_ID = "vemravpn-v2b";
constexpr auto GW_APP_VER = "2001";
constexpr auto GW_APP_BUILD = "2082";
constexpr auto GW_PLATFORM = "windows";
constexpr auto GW_PROTOCOL = "1";
// What a guest entry answers its caller.
constexpr auto GW_GUEST_FAILED = "访客开通失败";
constexpr auto GW_GUEST_SUCCEEDED = "访客已进入";

// Result codes the call reacts to, and the ones it makes itself.
constexpr qint64 CODE_DEVICE_REVOKED = 4002;
// _attempt answers this one itself with a single retry; a second such reply goes on to the caller
// as it is.
constexpr qint64 CODE_CLOCK_SKEW = 4006;
constexpr qint64 CODE_REGION_UNAVAILABLE = 45101;
// Made here in two cases: a reply without a "code", and a region refusal that arrived after the
// account, network or region context had changed.
constexpr qint64 CODE_STALE = -1;
constexpr qint64 CODE_STORE_UNUSABLE = -1001;
// This code and the next are answered by redeemRegionAccess itself, before any request is sent.
constexpr qint64 CODE_INVALID_ACCESS_CODE = 422;
constexpr qint64 CODE_REDEEM_BUSY = 429;

// A region refusal without a readable decision keeps the user out this long before a re-check.
constexpr qint64 REGION_DEFAULT_RECHECK_S = 300;
// Access codes are handed out by support: this many UTF-8 bytes once trimmed.
constexpr qsizetype ACCESS_CODE_MIN_BYTES = 12;
// Both bounds are inclusive and count bytes, not characters: four Chinese characters of three
// bytes each make 12 and pass, eleven ASCII letters do not.
constexpr qsizetype ACCESS_CODE_MAX_BYTES = 128;
// The installation id: this many hexadecimal digits.
constexpr int INSTALL_ID_DIGITS = 32;
constexpr auto INSTALL_ID_PREFIX = "vemra-install:";
// Calls that change state on the server are not raced.
constexpr int SINGLE_PAIR = 1;

// Any JSON value as text: a text as it is, null as empty, anything else in its JSON form.
QString jsonAsText(const Json& value) {
    // Strings are taken out separately because dump() would put quotes round them. This way a
    // version sent as "7" and one sent as 7 read the same.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

// The reply's "code": a number cut toward zero, -1 when missing; another kind is a malformed reply.
qint64 envelopeCode(const Json& envelope) {
    const auto found = envelope.find("code");
    if (found == envelope.end()) {
        // A missing code cannot pass for success, because callers compare with 0.
        return CODE_STALE;
    }
    if (!found->is_number()) {
        throw GwFacilityFailure(GwFaultKind::format, QStringLiteral("malformed reply: \"code\" is ") +
                                                         QString::fromLatin1(found->type_name()));
    }
    try {
        return record::readInteger<qint64>(*found, record::IntRule::truncate);
    } catch (const RecordError& e) {
        // A number the reader refuses ends in the same fault kind as a value that is no number, so
        // callers meet one kind of failure for a malformed code.
        throw GwFacilityFailure(GwFaultKind::format, QStringLiteral("malformed reply: ") + QString::fromUtf8(e.what()));
    }
}

// A reply as it came, with what its signature is checked against.
struct SignedReply {
    QByteArray body;
    // The key the request was signed with. It is held here, so a logout cannot free it while a
    // worker is still checking the reply.
    GwKey key;
    QString serverTs;
    QString signature;
};

// Whether the signature matched and, when it did, the envelope or why it could not be read.
struct SignedReplyReading {
    bool verified = false;
    GwResult result;
    // Carried instead of thrown, so that _attemptOnce can still take the clock offset from a
    // verified reply whose envelope is unreadable.
    std::exception_ptr failure;
};

// Checks the signature over the raw bytes, then reads the envelope: a JSON object (bad_envelope
// when another value, a parse failure when no JSON) whose "data" is moved out, not copied. A
// plain function of its input, so that large replies can take it to a worker.
SignedReplyReading readSignedReply(SignedReply reply) {
    SignedReplyReading reading;
    reading.verified = GatewaySigner::verifyResponse(reply.body, *reply.key, reply.serverTs, reply.signature);
    if (!reading.verified) {
        // Bytes that fail the check are not parsed. The other fields keep their defaults, so a
        // caller has to look at verified first.
        return reading;
    }
    try {
        // The view borrows the bytes of reply, which is taken by value and so outlives the parse
        // on whatever thread this runs.
        Json envelope = parseJsonOrThrow(std::string_view(reply.body.constData(), std::size_t(reply.body.size())));
        if (!envelope.is_object()) {
            throw GatewayError(QStringLiteral("bad envelope"), GwLayer::http, QStringLiteral("bad_envelope"));
        }
        reading.result.code = envelopeCode(envelope);
        if (const auto message = envelope.find("msg"); message != envelope.end()) {
            reading.result.message = jsonAsText(*message);
        }
        if (const auto data = envelope.find("data"); data != envelope.end()) {
            reading.result.data = std::move(*data);
        }
    } catch (...) {
        reading.failure = std::current_exception();
    }
    return reading;
}

// Serves both a reply without the signature headers and one whose signature does not match, so
// callers see one error code for the two.
GatewayError badSignature(const QString& from) {
    return GatewayError(QStringLiteral("bad response signature from ") + from, GwLayer::verify,
                        QStringLiteral("bad_signature"));
}

// By default Qt skips characters outside the base64 alphabet and decodes the rest, which would
// turn a damaged key into a different key. Aborting gives nullopt instead.
std::optional<QByteArray> strictBase64(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *std::move(decoded);
}

// Clears the redemption's running mark however it ends.
class RedeemMark {
public:
    explicit RedeemMark(bool& mark) : _mark(mark) { _mark = true; }
    ~RedeemMark() { _mark = false; }
    // A copy would clear the mark at its own end, while the redemption it stands for was still
    // running.
    RedeemMark(const RedeemMark&) = delete;
    RedeemMark& operator=(const RedeemMark&) = delete;

private:
    bool& _mark;
};

// Swallows whatever the task throws, cancellation included, so a caller that goes on to use the
// client has to check for itself that it is still there.
QCoro::Task<void> ignoringFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Nobody is told.
    }
}

// Refresh, rescue when it failed, and refresh again when the rescue found something; nothing
// more once the client has gone.
QCoro::Task<void> refreshInBackground(GatewayHealing& healing, std::weak_ptr<int> alive) {
    try {
        auto refreshing = healing.refreshEndpoints();
        // Only a true answer ends the work here; false goes on to the rescue just as an exception
        // does.
        if (co_await std::move(refreshing)) {
            co_return;
        }
    } catch (...) {
        // A refresh that cannot get through is what the rescue is for.
    }
    try {
        // healing belongs to the client, which may have gone during the refresh, so this check has
        // to come before the next use of it.
        throwIfCancelled(alive);
        auto rescuing = healing.autoRescue();
        const bool rescued = co_await std::move(rescuing);
        throwIfCancelled(alive);
        if (rescued) {
            auto again = healing.refreshEndpoints();
            co_await std::move(again);
        }
    } catch (...) {
        // Start-up work that failed waits for the next chance.
    }
}

QCoro::Task<void> optimizeInBackground(EndpointPool& pool) {
    try {
        co_await pool.optimizeCloudflare();
    } catch (...) {
        // The stale choice stays until the next chance.
    }
}

}  // namespace

// The deployment's signing key is taken at construction, which lets calls without a session be
// signed before anyone has signed in. One transport serves the pool, and the API objects send
// through this client.
GatewayClient::GatewayClient(Services services, GatewayNeighbours neighbours)
    : _clock(services.clock),
      _secureRandom(services.secureRandom),
      _preferences(services.preferences),
      _machine(services.machine),
      _connectivity(services.connectivity),
      _scheduler(services.scheduler),
      _log(services.log),
      _neighbours(std::move(neighbours)),
      _appSecret(services.deployment.appSigningKey),
      _session(services.preferences, services.secureStore),
      _transport(services.clock, services.http, services.deployment.extraCaCertificates, services.log),
      _pool(_transport, services.preferences, services.deployment, services.clock, services.random, services.log,
            _events),
      _passVault(services.preferences, services.secureStore, services.clock),
      _regionSignals(services.secureRandom, services.regionSignals, services.regionNetwork, services.clock),
      _regionAccess(services.preferences, services.clock, services.log),
      _paymentRegion(services.clock),
      // The fallback reads the configuration through the same cache as everyone, its request
      // owned by its budget.
      _healing(std::make_unique<GatewayHealing>(
          *this, services.clock, services.preferences, services.deployment, services.log,
          _neighbours.configData ? _neighbours.configData : GatewayHealing::ConfigSource([this](GwContext context) {
              return _fallbackConfigData(std::move(context));
          }))),
      _accountApi(*this, *this, services.log, _neighbours.forgetRememberedLogin),
      _storeApi(*this, _pool, _paymentRegion),
      _usageApi(*this, services.log),
      _engagementApi(*this, services.log) {}

// Defined here, where GatewayHealing is a complete type, as the unique_ptr to it needs when it is
// destroyed.
GatewayClient::~GatewayClient() = default;

// ---- start --------------------------------------------------------------------------------------

QCoro::Task<void> GatewayClient::init() {
    // Copied before the first wait: after one the client may be gone, and reading _alive itself
    // would touch freed memory.
    const std::weak_ptr<int> alive = _alive;
    _invalidateAwgSessions();
    // A start counts as a new session, just as a logout does.
    ++_sessionGeneration;
    _pool.load();

    auto reading = _session.load();
    co_await std::move(reading);
    throwIfCancelled(alive);
    _installId = _preferences.getString(utf8Text(INSTALL_ID_KEY)).value_or(QString());
    _endpointsRefreshedAt = _preferences.getInt(utf8Text(ENDPOINTS_REFRESHED_AT_KEY)).value_or(0);
    // The healing policy begins with the refresh time kept from an earlier run, or 0 when none was
    // stored.
    _healing->policy().lastSuccessMs = _endpointsRefreshedAt;

    // A stored id is kept as it is, even when the machine's GUID has changed since. Only an empty
    // one leads to a derivation.
    if (_installId.isEmpty()) {
        auto deriving = _deriveInstallId();
        // The result goes into a local first, so that _installId is written only after the check
        // that the client still exists.
        QString derived = co_await std::move(deriving);
        throwIfCancelled(alive);
        _installId = std::move(derived);
        if (!_preferences.setString(utf8Text(INSTALL_ID_KEY), _installId)) {
            _log(QStringLiteral("install id not stored; a new one is made at the next start"));
        }
    }
    auto loading = _passVault.load();
    // A vault that cannot be read does not fail the start; the session and the install id are
    // already in place.
    co_await ignoringFailure(std::move(loading));
}

// Waits for init() only. The refresh and the optimisation are detached so that the network does
// not hold up the start, and they come after init() because that is what loads the pool they work
// on.
QCoro::Task<void> initGatewayIfEnabled(GatewayClient& gateway) {
    co_await gateway.init();
    detached(refreshInBackground(gateway.healing(), gateway._alive));
    if (gateway.pool().cfPrefStale()) {
        detached(optimizeInBackground(gateway.pool()));
    }
}

// ---- the signed call ----------------------------------------------------------------------------

QCoro::Task<GwResult> GatewayClient::call(QString path, bool authenticated, Json body, QString type,
                                           std::optional<int> fanout, GwContext budgetContext) {
    // An authenticated call is signed with the session's secret and carries its uid; any other
    // uses the app's key and uid 0. Without a key the call fails here, before anything is sent.
    const GwKey key = authenticated ? _session.hmacSecret() : _appSecret.bytes();
    if (!key) {
        throw GatewayError(QStringLiteral("missing signing key"), GwLayer::none, QStringLiteral("gateway_error"));
    }
    const qint64 uid = authenticated ? _session.uid() : 0;
    // This and the next two values are a snapshot for _regionRefused, which acts on a refusal only
    // while they still hold. The session's uid is noted even for an unauthenticated call, since
    // the account can change while that is out too.
    const qint64 regionGeneration = _regionGeneration;
    const qint64 sessionUid = _session.uid();
    const QString epoch = _regionSignals.networkEpoch();
    const QString installId = _installId;
    // Looked up with the uid that is sent, so an unauthenticated call asks for the pass of uid 0
    // even while someone is signed in.
    const std::optional<QString> pass = _passVault.forIdentity(installId, uid);
    if (body.is_null()) {
        // Without this, a call with neither body nor pass would be sent as the text null.
        body = Json::object();
    }
    if (pass) {
        body["access_pass"] = pass->toStdString();
    }
    // Encoded once: every attempt signs and sends these bytes.
    const QString bodyText = QString::fromStdString(body.dump());

    const std::weak_ptr<int> alive = _alive;
    // The captures are copies, so attempts keep the same key, uid and text even if the session
    // changes between them. The install id is not among them: nullopt makes an attempt read
    // _installId when it builds its headers.
    EndpointPool::Request<GwResult> request = [this, path, key, uid, bodyText](Endpoint endpoint, QString address,
                                                                                GwContext context) {
        return _attempt(std::move(endpoint), std::move(address), path, key, uid, bodyText, std::nullopt, {},
                        std::move(context));
    };
    auto sending = _pool.send<GwResult>(type, std::move(request), fanout, {}, std::move(budgetContext));
    GwResult result = co_await std::move(sending);
    throwIfCancelled(alive);

    // Reported only for calls signed by the session, since a refusal of an app-signed call says
    // nothing about the signed-in device. The result reaches the caller either way.
    if (result.code == CODE_DEVICE_REVOKED && authenticated) {
        try {
            emit _events.deviceRevoked();
        } catch (...) {
            // A slot's trouble is not the caller's.
        }
    }
    if (result.code == CODE_REGION_UNAVAILABLE) {
        auto refusing = _regionRefused(std::move(result), regionGeneration, sessionUid, epoch, installId, uid, pass);
        co_return co_await std::move(refusing);
    }
    co_return result;
}

QCoro::Task<GwResult> GatewayClient::_regionRefused(GwResult result, qint64 regionGeneration, qint64 sessionUid,
                                                    QString epoch, QString installId, qint64 uid,
                                                    std::optional<QString> sentPass) {
    const std::weak_ptr<int> alive = _alive;
    const auto stale = [&] {
        // Compares the live state with the snapshot the call took before sending. It is asked
        // again after the pass is cleared, because that wait leaves time for a sign-in or a
        // network change.
        return _regionGeneration != regionGeneration || _session.uid() != sessionUid || _regionSignals.networkEpoch() != epoch;
    };
    const GwResult staleResult{CODE_STALE, QStringLiteral("stale region response"), Json()};
    if (stale()) {
        co_return staleResult;
    }
    // Only the very pass that was sent is cleared; one redeemed while the call was out stays.
    if (sentPass && _passVault.forIdentity(installId, uid) == sentPass) {
        // The back end refused the pass itself: it is of no more use.
        auto clearing = _passVault.clear();
        co_await ignoringFailure(std::move(clearing));
        throwIfCancelled(alive);
        if (stale()) {
            co_return staleResult;
        }
    }
    invalidateSubscriptionCache();
    // This also raises _regionGeneration, so one refusal is acted on once. If two calls sent at
    // generation 5 are both refused, the first raises it to 6 and the second, still carrying 5,
    // gets the stale result.
    rotateRegionNetworkEpoch();
    // Read after the rotation, so the decision is filed under the epoch now in force and not the
    // one just retired.
    const QString newEpoch = _regionSignals.networkEpoch();
    RegionAccessDecision decision;
    if (auto read = RegionAccessDecision::tryParse(result.data)) {
        decision = *std::move(read);
    } else {
        // The code of a verified reply already says no, so unreadable details still count as a
        // denial, with a re-check after 300 seconds.
        decision.verdict = QStringLiteral("deny");
        decision.source = QStringLiteral("signed_business_response");
        decision.riskLevel = QStringLiteral("low");
        decision.evidence = {QStringLiteral("signed_region_unavailable")};
        decision.checkedAtMs = _clock.nowMs();
        decision.recheckAfterS = REGION_DEFAULT_RECHECK_S;
    }
    // Saved before the event goes out, so a slot that looks the decision up can find it.
    auto saving = _regionAccess.save(newEpoch, decision);
    co_await std::move(saving);
    throwIfCancelled(alive);
    try {
        emit _events.regionUnavailable(decision);
    } catch (...) {
        // A slot's trouble is not the caller's.
    }
    co_return result;
}

QCoro::Task<GwResult> GatewayClient::_attempt(Endpoint endpoint, QString address, QString path, GwKey key, qint64 uid,
                                              QString bodyText, std::optional<QString> fixedInstallId,
                                              std::function<bool()> isCurrent, GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    // Arguments are passed as copies here because a second attempt may need them; that one may
    // move them.
    auto first = _attemptOnce(endpoint, address, path, key, uid, bodyText, fixedInstallId, isCurrent, context);
    GwResult result = co_await std::move(first);
    if (result.code != CODE_CLOCK_SKEW) {
        co_return result;
    }
    throwIfCancelled(alive);
    _log(QStringLiteral("clock skew rejected by gateway; local offset synced to ") + QString::number(_clockOffsetMs) +
         QStringLiteral("ms, retrying once"));
    // The refusing reply has already set _clockOffsetMs, so this attempt signs anew with corrected
    // time and a new nonce. With the local clock at 1,000,000 and the server at 1,600,000 the
    // offset is 600,000, and a retry at local 1,000,200 is stamped 1,600,200.
    auto second = _attemptOnce(std::move(endpoint), std::move(address), std::move(path), std::move(key), uid,
                               std::move(bodyText), std::move(fixedInstallId), std::move(isCurrent), std::move(context));
    co_return co_await std::move(second);
}

QCoro::Task<GwResult> GatewayClient::_attemptOnce(Endpoint endpoint, QString address, QString path, GwKey key,
                                                  qint64 uid, QString bodyText, std::optional<QString> fixedInstallId,
                                                  std::function<bool()> isCurrent, GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    // An empty isCurrent means there is nothing to outdate the request. One that is set is asked
    // before sending and again after each wait.
    if (isCurrent && !isCurrent()) {
        throw GatewayRequestCancelled();
    }
    // The endpoint's own path prefix is part of what is signed, so a signature made for one prefix
    // does not fit another. The string signed here must be the one requested below.
    const QString requestPath = endpoint.path + path;
    const QString timestamp = QString::number(_clock.nowMs() + _clockOffsetMs);
    const QString nonce = GatewaySigner::newNonce(_secureRandom);
    const QString signature = GatewaySigner::sign(bodyText, *key, nonce, requestPath, timestamp, uid);
    // Timestamp, nonce and uid go out exactly as they went into the signature; a different value
    // in a header would make the server's check fail.
    const GwHeaders headers{
        {QStringLiteral("content-type"), QStringLiteral("application/json")},
        {QStringLiteral("x-app-id"), utf8Text(GW_APP_ID)},
        {QStringLiteral("x-app-ver"), utf8Text(GW_APP_VER)},
        {QStringLiteral("x-app-build"), utf8Text(GW_APP_BUILD)},
        {QStringLiteral("x-plat"), utf8Text(GW_PLATFORM)},
        {QStringLiteral("x-proto"), utf8Text(GW_PROTOCOL)},
        {QStringLiteral("x-ts"), timestamp},
        {QStringLiteral("x-nonce"), nonce},
        {QStringLiteral("x-uid"), QString::number(uid)},
        {QStringLiteral("x-sign"), signature},
        {QStringLiteral("x-install-id"), fixedInstallId.value_or(_installId)},
    };
    auto requesting = _transport.requestOnce(bodyText.toUtf8(), endpoint, requestPath, headers, address, context);
    const GwResponse response = co_await std::move(requesting);
    throwIfCancelled(alive);
    // The client may live on while the budget of this attempt has ended, so both are checked
    // before the reply can change any state.
    context.ensureActive();
    if (isCurrent && !isCurrent()) {
        throw GatewayRequestCancelled();
    }
    // Failure texts carry the address as every gateway log line does: masked.
    const QString from = EndpointPool::_maskIp(address);
    // Tested before the signature headers, so that a web page in place of a reply is reported as
    // decoy_response and not as a bad signature.
    if (response.isHtml()) {
        throw GatewayError(QStringLiteral("decoy response (rejected) from ") + from, GwLayer::verify,
                           QStringLiteral("decoy_response"));
    }
    const std::optional<QString> serverTs = response.header(QStringLiteral("x-server-ts"));
    const std::optional<QString> replySign = response.header(QStringLiteral("x-sign"));
    if (!serverTs || !replySign) {
        throw badSignature(from);
    }
    SignedReply signedReply{response.body, key, *serverTs, *replySign};
    SignedReplyReading reading;
    // Checking and parsing a large body would hold up this thread. The worker gets its own
    // SignedReply and touches no member; the extra wait is why the three checks are made again
    // afterwards.
    if (response.body.size() > AntiblockTransport::LARGE_REPLY_BYTES) {
        auto working = runJob(&readSignedReply, std::move(signedReply));
        reading = co_await std::move(working);
        throwIfCancelled(alive);
        context.ensureActive();
        if (isCurrent && !isCurrent()) {
            throw GatewayRequestCancelled();
        }
    } else {
        reading = readSignedReply(std::move(signedReply));
    }
    if (!reading.verified) {
        throw badSignature(from);
    }
    bool isInteger = false;
    const qint64 serverMs = serverTs->toLongLong(&isInteger);
    // Reached only once the signature, which covers this timestamp, has matched, so an unverified
    // reply cannot shift the times later calls are signed with. A header that is no integer leaves
    // the offset as it was.
    if (isInteger) {
        _clockOffsetMs = serverMs - _clock.nowMs();
    }
    // Comes after the clock step on purpose: a signed reply with an unreadable envelope still
    // corrects the offset.
    if (reading.failure) {
        std::rethrow_exception(reading.failure);
    }
    co_return std::move(reading.result);
}

// ---- session ------------------------------------------------------------------------------------

QCoro::Task<GwAuthResult> GatewayClient::persistAuthSuccess(GwResult envelope, QString failureText,
                                                             QString successText, bool isGuest) {
    const std::weak_ptr<int> alive = _alive;
    // A refused sign-in returns before anything is dropped, so a session already in place survives
    // it.
    if (envelope.code != 0) {
        co_return GwAuthResult{.success = false,
                               .code = envelope.code,
                               .message = envelope.message.isEmpty() ? failureText : envelope.message,
                               .data = envelope.data};
    }
    const GwAuthResult malformed{.message = failureText + QStringLiteral(": 响应异常")};
    const Json& data = envelope.data;
    if (!data.is_object()) {
        co_return malformed;
    }
    // Stays 0 when the reply has no uid, which the check below refuses as malformed; a uid that is
    // not a number throws instead.
    qint64 uid = 0;
    if (const auto found = data.find("uid"); found != data.end()) {
        // A null is a value of the wrong kind too, not a missing one.
        if (!found->is_number()) {
            throw RecordError("sign-in reply: \"uid\" is " + std::string(found->type_name()) + ", not a number");
        }
        uid = record::readInteger<qint64>(*found, record::IntRule::truncate);
    }
    const Json aesText = data.value("aes_key", Json());
    const Json hmacText = data.value("hmac_secret", Json());
    if (uid <= 0 || !aesText.is_string() || !hmacText.is_string()) {
        co_return malformed;
    }
    // The decoded bytes serve only as a test, since the session stores the original texts. Both
    // must decode before the old session is given up.
    const auto aes = strictBase64(aesText);
    const auto hmac = strictBase64(hmacText);
    if (!aes || !hmac) {
        co_return malformed;
    }

    // From here on the old session is being replaced. What depends on it is dropped before the
    // wait for the store, so the old account's cached data is not served meanwhile.
    _invalidateAwgSessions();
    invalidateRegionContext();
    // A new session never sees the subscription or the user-info line of the one before.
    invalidateSubscriptionCache();
    _lastSubscribeReceipt.reset();
    auto storing = _session.store(uid, QString::fromStdString(aesText.get<std::string>()),
                                  QString::fromStdString(hmacText.get<std::string>()),
                                  jsonAsText(data.value("email", Json())), isGuest);
    const std::optional<QString> failure = co_await std::move(storing);
    throwIfCancelled(alive);
    if (failure) {
        // Keys that could not be stored would be lost at the next start, so the client ends signed
        // out. The region context is dropped a second time because calls made during the wait may
        // have filled its cache again.
        invalidateRegionContext();
        _clearSession();
        notifyAccountChanged();
        _log(QStringLiteral("auth persist failed (local store unusable): ") + *failure);
        co_return GwAuthResult{.success = false,
                               .code = CODE_STORE_UNUSABLE,
                               .message = failureText + QStringLiteral(": 本地存储不可用")};
    }
    notifyAccountChanged();

    const Json subEndpoints = data.value("sub_endpoints", Json());
    if (subEndpoints.is_object() && subEndpoints.value("endpoints", Json()).is_object()) {
        const auto version = subEndpoints.find("list_version");
        try {
            // Lists that come without a version are taken under the version the pool already has.
            _pool.updateFrom(subEndpoints["endpoints"],
                             version == subEndpoints.end() ? _pool.listVersion() : jsonAsText(*version));
        } catch (const std::exception& e) {
            // The session stands; the pool keeps the lists it had.
            _log(QStringLiteral("sign-in endpoint lists not taken: ") + QString::fromUtf8(e.what()));
        }
    }
    // fresh is set only by a JSON true; a missing value, 1 or the text "true" leaves it false.
    GwAuthResult success{.success = true, .message = successText, .uid = uid, .fresh = data.value("fresh", Json()) == Json(true)};
    if (!isGuest) {
        success.guestVip = GuestVipAuthOutcome::fromAuthData(data);
    }
    co_return success;
}

QCoro::Task<GwAuthResult> GatewayClient::guest() {
    const std::weak_ptr<int> alive = _alive;
    const Json body{{"platform", GW_PLATFORM}, {"device_name", deviceName().toStdString()}};
    // Signed with the app's key, as there is no session yet. It goes to a single pair because a
    // raced request could have the server open a guest more than once.
    auto calling = call(QStringLiteral("/guest"), false, body, QStringLiteral("auth"), SINGLE_PAIR);
    GwResult envelope = co_await std::move(calling);
    throwIfCancelled(alive);
    auto persisting =
        persistAuthSuccess(std::move(envelope), utf8Text(GW_GUEST_FAILED), utf8Text(GW_GUEST_SUCCEEDED), true);
    co_return co_await std::move(persisting);
}

// The session in memory is cleared before the first wait, so the account is gone at once for
// anyone who asks. Removing the stored copy follows, and the keys it hands back are logged.
QCoro::Task<void> GatewayClient::logout() {
    const std::weak_ptr<int> alive = _alive;
    _invalidateAwgSessions();
    ++_sessionGeneration;
    // Started now (its generation rises at once), awaited last.
    auto clearingPass = _passVault.clear();
    rotateRegionNetworkEpoch();
    _scheduler.bindAccount(0);
    _scheduler.refreshSchedulerRuntime();
    _clearSession();
    invalidateSubscriptionCache();
    _lastSubscribeReceipt.reset();
    notifyAccountChanged();

    auto removing = _session.removeStored();
    const QStringList kept = co_await std::move(removing);
    throwIfCancelled(alive);
    for (const QString& key : kept) {
        _log(QStringLiteral("logout: ") + key);
    }
    co_await ignoringFailure(std::move(clearingPass));
}

// The subscription cache is dropped whether or not the address could be stored; the return value
// tells which it was.
bool GatewayClient::bindGuestEmail(QString email) {
    const bool stored = _session.bind(std::move(email));
    invalidateSubscriptionCache();
    return stored;
}

void GatewayClient::_clearSession() {
    _session.clear();
    invalidateSubscriptionCache();
    _lastSubscribeReceipt.reset();
}

// Directly connected slots run inside the emit, so the session has to be in its final state before
// this is called.
void GatewayClient::notifyAccountChanged() {
    try {
        emit _events.accountChanged();
    } catch (...) {
        // A slot's trouble is not the caller's.
    }
}

void GatewayClient::_invalidateAwgSessions() {
    if (_neighbours.invalidateAwgSessions) {
        _neighbours.invalidateAwgSessions();
    }
}

std::function<bool()> GatewayClient::captureSubscriptionRefreshSession() const {
    const std::weak_ptr<int> alive = _alive;
    // The test is bound to one sign-in, not just one account: the secret is compared by address,
    // so signing in again under the same uid makes it false. With no uid or no secret it is false
    // from the start.
    const qint64 uid = _session.uid();
    // Held, so no later buffer can take its address.
    const GwKey secret = _session.hmacSecret();
    const GatewayClient* self = this;
    return [alive, uid, secret, self] {
        // The order matters: && stops at an expired alive, so self is not touched once the client
        // has gone.
        return !alive.expired() && uid > 0 && self->uid() == uid && secret && self->hmacSecret() == secret &&
               self->aesKey() != nullptr;
    };
}

// ---- identity -----------------------------------------------------------------------------------

QString GatewayClient::deviceName() {
    try {
        const std::optional<QString> host = _machine.hostName();
        // "localhost", in any letter case, tells no machine from another, so it counts as no name
        // and the platform name is used, as it is when the lookup throws.
        if (host && !host->isEmpty() && host->compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
            return *host;
        }
    } catch (...) {
        // Falls back below.
    }
    return utf8Text(GW_PLATFORM);
}

QCoro::Task<QString> GatewayClient::_deriveInstallId() {
    auto reading = _readMachineGuid();
    const std::optional<QString> guid = co_await std::move(reading);
    if (guid && !guid->isEmpty()) {
        // Hashing lets the same machine arrive at the same id after its preferences are lost,
        // without sending the GUID itself. Of the 64 digits of a SHA-256 the first 32 are kept.
        co_return GatewayCrypto::sha256Hex((utf8Text(INSTALL_ID_PREFIX) + *guid).toUtf8()).left(INSTALL_ID_DIGITS);
    }
    co_return _genInstallId();
}

// Half as many bytes as digits, since a byte gives two: 16 random bytes make 32 digits, the same
// length as a derived id.
QString GatewayClient::_genInstallId() { return QString::fromLatin1(_secureRandom.bytes(INSTALL_ID_DIGITS / 2).toHex()); }

// A query that throws gives the same answer as a machine without a GUID, so the caller falls back
// to a random id in both cases.
QCoro::Task<std::optional<QString>> GatewayClient::_readMachineGuid() {
    try {
        auto querying = _machine.machineGuid();
        co_return co_await std::move(querying);
    } catch (...) {
        co_return std::nullopt;
    }
}

// ---- region -------------------------------------------------------------------------------------

void GatewayClient::rotateRegionNetworkEpoch() {
    // Logout, a region refusal and a redemption come through here and so move the scheduler to a
    // new network as well; a sign-in calls invalidateRegionContext alone.
    _scheduler.rotateNetwork();
    _scheduler.refreshSchedulerRuntime();
    invalidateRegionContext();
}

// The new epoch and the raised generation make refusals of calls already out stale, so an answer
// from before the change cannot overwrite what is learned after it.
void GatewayClient::invalidateRegionContext() {
    _paymentRegion.reset();
    _regionSignals.rotateNetworkEpoch();
    ++_regionGeneration;
    _configCache.reset();
    _configCachedAtMs = 0;
    // Joiners of the dropped fetch still get its reply; the next caller starts a new one.
    _configFlight = SingleFlight<GwResult>();
}

QCoro::Task<GwResult> GatewayClient::redeemRegionAccess(QString code) {
    const QString trimmed = code.trimmed();
    const qsizetype bytes = trimmed.toUtf8().size();
    if (bytes < ACCESS_CODE_MIN_BYTES || bytes > ACCESS_CODE_MAX_BYTES) {
        co_return GwResult{CODE_INVALID_ACCESS_CODE, QStringLiteral("invalid_access_code"), Json()};
    }
    // The length is checked first, so a code of the wrong size gets 422 even while another
    // redemption is running.
    if (_redeeming) {
        co_return GwResult{CODE_REDEEM_BUSY, QStringLiteral("redemption_in_progress"), Json()};
    }
    auto redeeming = _redeem(trimmed);
    co_return co_await std::move(redeeming);
}

QCoro::Task<GwResult> GatewayClient::_redeem(QString code) {
    const std::weak_ptr<int> alive = _alive;
    // Set before the first wait, so a second tap meanwhile is refused.
    RedeemMark mark(_redeeming);
    // The pass is bound to the install id, so one must exist before the request goes out.
    if (_installId.isEmpty()) {
        auto initialising = init();
        co_await std::move(initialising);
        throwIfCancelled(alive);
    }
    // These three values say whom the pass will belong to. The vault's generation rises when it is
    // cleared, so a logout during the request shows up even if the uid and install id look the
    // same again.
    const qint64 uid = _redeemUid();
    const QString installId = _installId;
    const qint64 generation = _passVault.generation();
    const auto identityChanged = [] {
        return GatewayError(QStringLiteral("region access identity changed"), GwLayer::none,
                            QStringLiteral("gateway_error"));
    };

    // Sent to a single pair, because racing could have the server redeem the same code twice.
    auto calling = call(QStringLiteral("/access/redeem"), uid > 0, Json{{"access_code", code.toStdString()}},
                         QStringLiteral("control"), SINGLE_PAIR);
    GwResult reply = co_await std::move(calling);
    throwIfCancelled(alive);
    if (reply.code != 0) {
        co_return reply;
    }
    const auto unchanged = [&] { return _redeemUid() == uid && _installId == installId; };
    // Someone who signed in or out during the request must not be given a pass issued to the
    // identity before.
    if (!unchanged() || _passVault.generation() != generation) {
        throw identityChanged();
    }
    const std::optional<RegionPass> pass =
        RegionPass::fromResponse(reply.data, installId, uid, _clock.nowMs() / 1000);
    if (!pass) {
        throw GatewayError(QStringLiteral("invalid region access response"), GwLayer::none,
                           QStringLiteral("gateway_error"));
    }
    auto saving = _passVault.save(*pass, generation);
    const bool saved = co_await std::move(saving);
    throwIfCancelled(alive);
    // The vault is handed the generation noted before the request and answers false when it does
    // not take the pass; that is treated like a changed identity.
    if (!saved) {
        throw identityChanged();
    }
    // The identity can also change while the vault is writing. The pass is then already stored
    // under the old one, so it has to be taken out again before the failure is reported.
    if (!unchanged()) {
        auto clearing = _passVault.clear();
        co_await std::move(clearing);
        throw identityChanged();
    }
    // What was cached without the pass no longer holds. The new epoch also leaves behind a refusal
    // that was saved under the old one.
    invalidateSubscriptionCache();
    rotateRegionNetworkEpoch();
    // The caller learns only when the pass expires; the pass stays in the vault, and call() adds
    // it to later requests.
    co_return GwResult{0, QStringLiteral("ok"), Json{{"expires_at", pass->expiresAt}}};
}
