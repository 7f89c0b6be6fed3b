// The gateway client's device, traffic and membership operations of the signed-in account.
#include "gateway/gateway_client.h"

#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"

namespace {

// Calls that change the account are not raced.
constexpr int USE_SINGLE_PAIR = 1;

// The data object of a code-0 reply.
std::optional<Json> dataObject(const GwResult& reply) {
    return reply.code == 0 && reply.data.is_object() ? std::optional(reply.data) : std::nullopt;
}

}  // namespace

// Makes a signed "control" call and gives no value when the transport failed, so callers can treat
// being offline as an ordinary outcome. A reply with a non-zero code is still a reply and comes
// back whole; judging it is left to the caller. Failures of another kind are raised as they came.
QCoro::Task<std::optional<GwResult>> GatewayClient::_callOrNoneOnTransport(QString path, Json body,
                                                                            std::optional<int> fanout, QString logPrefix,
                                                                            bool logTypeName) {
    std::exception_ptr failure;
    try {
        auto calling = _call(std::move(path), true, std::move(body), QStringLiteral("control"), fanout);
        GwResult reply = co_await std::move(calling);
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only transport failures are swallowed. Hiding the rest, such as a refusal to sign, would
    // make them look like a lost connection.
    if (!isGwTransportFailure(failure)) {
        std::rethrow_exception(failure);
    }
    // With logTypeName set, only the failure's type goes to the log instead of its text. The calls
    // in this file leave it out.
    _log(logPrefix + (logTypeName ? gwFailureTypeName(failure) : gwFailureText(failure)));
    co_return std::nullopt;
}

QCoro::Task<QList<Json>> GatewayClient::listDevices() {
    // Without a session nothing is sent, and the caller sees an empty list as if the account had
    // no devices.
    if (!hasSession()) {
        co_return QList<Json>();
    }
    auto calling = _call(QStringLiteral("/devices"), true, Json::object(), QStringLiteral("control"));
    const GwResult reply = co_await std::move(calling);
    QList<Json> devices;
    const std::optional<Json> data = dataObject(reply);
    // The default turns a missing "devices" into null, so the array test below handles absent,
    // null and wrongly typed values in one go.
    const Json list = data ? data->value("devices", Json()) : Json();
    if (list.is_array()) {
        for (const Json& device : list) {
            // Entries that are not objects are skipped one by one; they don't void the rest of the
            // list.
            if (device.is_object()) {
                devices.append(device);
            }
        }
    }
    co_return devices;
}

QCoro::Task<bool> GatewayClient::revokeDevice(QString installId) {
    // The empty id is caught before sending, so no revoke request goes out without a device named
    // in it.
    if (!hasSession() || installId.isEmpty()) {
        co_return false;
    }
    // The single pair keeps this change from being sent over several routes at once.
    auto calling = _call(QStringLiteral("/devices/revoke"), true, Json{{"install_id", installId.toStdString()}},
                         QStringLiteral("control"), USE_SINGLE_PAIR);
    const GwResult reply = co_await std::move(calling);
    co_return reply.code == 0;
}

QCoro::Task<std::optional<Json>> GatewayClient::usage() {
    if (!hasSession()) {
        co_return std::nullopt;
    }
    auto calling = _call(QStringLiteral("/usage"), true, Json::object(), QStringLiteral("control"));
    // Unlike the traffic calls below, a transport failure is not caught here and reaches the
    // caller as an exception.
    const GwResult reply = co_await std::move(calling);
    co_return dataObject(reply);
}

QCoro::Task<std::optional<Json>> GatewayClient::trafficResetStatus() {
    if (!hasSession()) {
        co_return std::nullopt;
    }
    // This is a plain read, so the fanout is left open; the reset request below fixes it to a
    // single pair.
    auto calling = _callOrNoneOnTransport(QStringLiteral("/traffic/reset-status"), Json::object(), std::nullopt,
                                          QStringLiteral("traffic reset status transport failed: "));
    const std::optional<GwResult> reply = co_await std::move(calling);
    co_return reply ? dataObject(*reply) : std::nullopt;
}

QCoro::Task<std::optional<GwResult>> GatewayClient::trafficResetRequest() {
    if (!hasSession()) {
        co_return std::nullopt;
    }
    auto calling = _callOrNoneOnTransport(QStringLiteral("/traffic/reset-request"), Json::object(), USE_SINGLE_PAIR,
                                          QStringLiteral("traffic reset request transport failed: "));
    // Returned as the whole reply, because the caller may need the code and message of a refusal.
    // No value means no session or a transport failure.
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> GatewayClient::fetchEntitlements() {
    // Signed as the user even without a session: the signed call then refuses for want of a key.
    auto calling = _call(QStringLiteral("/entitlements"), true, Json::object(), QStringLiteral("control"), USE_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

QCoro::Task<std::optional<MembershipWithRecovery>> GatewayClient::membershipWithRecovery() {
    if (!hasSession()) {
        co_return std::nullopt;
    }
    auto calling = _callOrNoneOnTransport(QStringLiteral("/entitlements"), Json::object(), std::nullopt,
                                          QStringLiteral("entitlements transport failed: "));
    const std::optional<GwResult> reply = co_await std::move(calling);
    const std::optional<Json> data = reply ? dataObject(*reply) : std::nullopt;
    const Json membership = data ? data->value("membership", Json()) : Json();
    // A reply that is missing, refused or without a data object has left membership null, so this
    // one test stops them all and data may be dereferenced below.
    if (!membership.is_object()) {
        co_return std::nullopt;
    }
    // An absent "free_recovery" is handed on as null beside a valid membership.
    co_return MembershipWithRecovery{membership, data->value("free_recovery", Json())};
}
