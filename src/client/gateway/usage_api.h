#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/gateway_caller.h"
#include "gateway/operation_results.h"

class GwLog;

// The signed-in account's devices, traffic and membership. Operations that need a session
// answer their empty result without sending when there is none, and so do the calls given an
// unusable id; the ones answering maps or records never raise for a non-zero code.
class UsageApi {
public:
    UsageApi(GatewayCaller& caller, const GwLog& log);

    // "/devices": the object entries of "devices", in order; empty on any other answer.
    QCoro::Task<QList<Json>> listDevices();
    // "/devices/revoke": true when the back end answered code 0.
    QCoro::Task<bool> revokeDevice(QString installId);
    // "/usage": the data object of a code-0 answer, else none.
    QCoro::Task<std::optional<Json>> usage();
    // "/traffic/reset-status" (the data object) and "/traffic/reset-request" (the envelope);
    // none on any other answer or a transport failure, which is logged.
    QCoro::Task<std::optional<Json>> trafficResetStatus();
    QCoro::Task<std::optional<GwResult>> trafficResetRequest();
    // "/entitlements" signed as the user even without a session (then "missing signing key").
    QCoro::Task<GwResult> fetchEntitlements();
    // "/entitlements" of the session: its "membership" object and "free_recovery"; none on any
    // other answer or a transport failure, which is logged.
    QCoro::Task<std::optional<MembershipWithRecovery>> membershipWithRecovery();

private:
    GatewayCaller& _caller;
    const GwLog& _log;
};
