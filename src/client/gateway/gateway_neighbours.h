#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/request_budget.h"

// What the gateway client calls of parts that sit above it or come later, bound by the
// AppContext. Each is a narrow callable; an empty one does the least its part promises.
struct GatewayNeighbours {
    // A subscription fetch that unsealed its reply hands on the account scope and the reply's
    // data object, whose node-tier keys the tier store takes; empty: the tiers are dropped.
    std::function<void(QString scope, const Json& data)> acceptNodeTiers;
    // The AmneziaWG device sessions of the account end.
    std::function<void()> invalidateAwgSessions;
    // Forgets the remembered sign-in when it is this e-mail's; answers whether it did. Empty:
    // nothing is remembered here.
    std::function<QCoro::Task<bool>(QString email)> forgetRememberedLogin;
    // The "/config" reply's data object the fallback reads under the given context, raising on a
    // failed call or a refused reply. Empty: the client's own configuration, through its cache.
    std::function<QCoro::Task<Json>(GwContext)> configData;
};
