#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/request_budget.h"

class GwLog;

// The envelope of one signed call: the back end's code (0 is success, -1 when the reply had
// none), its "msg" as text and its "data" (null when absent).
struct GwResult {
    qint64 code = -1;
    QString message;
    Json data;

    bool operator==(const GwResult&) const = default;
};

// The one road to the operator's back end that the gateway's operation groups are written over.
// The gateway client is the one implementation; tests reach the signed call through it too.
class GatewayCaller {
public:
    // Posts `body` to `path` on the endpoints of `type` (fan-out: pairs at once, the pool's
    // default when none), signed with the user's secret and uid when authenticated, else with the
    // application key and uid 0. The body is encoded once; a held region pass is added to the
    // encoded copy. Acts on 4002 (deviceRevoked told) and 45101 (region refusal: stored for
    // the new epoch, regionUnavailable told; -1 "stale region response" when the session,
    // region or network changed meanwhile). Fails with GatewayError "missing signing key" (layer
    // none) before sending when there is no key, else with the pool's failures.
    virtual QCoro::Task<GwResult> call(QString path, bool authenticated, Json body, QString type,
                                       std::optional<int> fanout = std::nullopt, GwContext budgetContext = {}) = 0;
    // A user id of at least 1 and both per-user keys.
    virtual bool hasSession() const = 0;

protected:
    ~GatewayCaller() = default;
};

// The signed call of the session on the control endpoints; none after a transport failure,
// logged as `logPrefix` and the failure's text (its type name with `logTypeName`). Any other
// failure is raised.
QCoro::Task<std::optional<GwResult>> callOrNoneOnTransport(GatewayCaller& caller, const GwLog& log, QString path,
                                                           Json body, std::optional<int> fanout, QString logPrefix,
                                                           bool logTypeName = false);
