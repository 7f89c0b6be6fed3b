/*
 * Sends the account's requests through a shared caller and cuts each reply down to what its user
 * needs. Most operations first check for a session, then await one call and pick the wanted member
 * out of a code-0 data object. The traffic reset and membership calls go through a helper that
 * turns a transport failure into no reply, whereas the others let it reach their caller. No state
 * is kept between calls.
 */
#include "gateway/usage_api.h"

namespace {

// Calls that change the account are not raced.
constexpr int USE_SINGLE_PAIR = 1;

// The data object of a code-0 reply.
std::optional<Json> dataObject(const GwResult& reply) {
    return reply.code == 0 && reply.data.is_object() ? std::optional(reply.data) : std::nullopt;
}

}  // namespace

// Both are kept as references, so the caller and the log must outlive this object and any call
// still running.
UsageApi::UsageApi(GatewayCaller& caller, const GwLog& log) : _caller(caller), _log(log) {}

QCoro::Task<QList<Json>> UsageApi::listDevices() {
    if (!_caller.hasSession()) {
        co_return QList<Json>();
    }
    auto calling = _caller.call(QStringLiteral("/devices"), true, Json::object(), QStringLiteral("control"));
    const GwResult reply = co_await std::move(calling);
    QList<Json> devices;
    const std::optional<Json> data = dataObject(reply);
    // A missing "devices" becomes null, which fails the array test below and leaves the list
    // empty, just as a refused reply does.
    const Json list = data ? data->value("devices", Json()) : Json();
    if (list.is_array()) {
        for (const Json& device : list) {
            if (device.is_object()) {
                devices.append(device);
            }
        }
    }
    co_return devices;
}

QCoro::Task<bool> UsageApi::revokeDevice(QString installId) {
    // An empty id is turned down here and never sent. False therefore means either not asked or
    // refused.
    if (!_caller.hasSession() || installId.isEmpty()) {
        co_return false;
    }
    auto calling = _caller.call(QStringLiteral("/devices/revoke"), true, Json{{"install_id", installId.toStdString()}},
                         QStringLiteral("control"), USE_SINGLE_PAIR);
    const GwResult reply = co_await std::move(calling);
    co_return reply.code == 0;
}

QCoro::Task<std::optional<Json>> UsageApi::usage() {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    auto calling = _caller.call(QStringLiteral("/usage"), true, Json::object(), QStringLiteral("control"));
    const GwResult reply = co_await std::move(calling);
    co_return dataObject(reply);
}

QCoro::Task<std::optional<Json>> UsageApi::trafficResetStatus() {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/traffic/reset-status"), Json::object(), std::nullopt,
                                          QStringLiteral("traffic reset status transport failed: "));
    const std::optional<GwResult> reply = co_await std::move(calling);
    // No value stands for three cases alike: no session, no transport, or a reply without usable
    // data.
    co_return reply ? dataObject(*reply) : std::nullopt;
}

QCoro::Task<std::optional<GwResult>> UsageApi::trafficResetRequest() {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/traffic/reset-request"), Json::object(), USE_SINGLE_PAIR,
                                          QStringLiteral("traffic reset request transport failed: "));
    // The whole reply is handed on, so a refusal with its code and message can be told from a
    // transport failure, which gives none.
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> UsageApi::fetchEntitlements() {
    // Signed as the user even without a session: the signed call then refuses for want of a key.
    auto calling = _caller.call(QStringLiteral("/entitlements"), true, Json::object(), QStringLiteral("control"), USE_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

QCoro::Task<std::optional<MembershipWithRecovery>> UsageApi::membershipWithRecovery() {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/entitlements"), Json::object(), std::nullopt,
                                          QStringLiteral("entitlements transport failed: "));
    const std::optional<GwResult> reply = co_await std::move(calling);
    const std::optional<Json> data = reply ? dataObject(*reply) : std::nullopt;
    const Json membership = data ? data->value("membership", Json()) : Json();
    // This test also covers a missing reply or data object, since membership is null then. Past it
    // data is certain to hold a value, which the dereference below relies on.
    if (!membership.is_object()) {
        co_return std::nullopt;
    }
    // A missing "free_recovery" is passed on as null and does not spoil the membership.
    co_return MembershipWithRecovery{membership, data->value("free_recovery", Json())};
}
