#pragma once

#include <QtCore/QtGlobal>

#include <functional>

#include <qcoro/qcorotask.h>

// What the gateway client calls of parts that sit above it or come later, bound by the
// AppContext. Each is a narrow callable; an empty one does the least its part promises (nothing
// to drop, nothing refreshed).
struct GatewayNeighbours {
    // The scheduler session follows the account (0: signed out) and the network, and its runtime
    // is refreshed after either.
    std::function<void(qint64 uid)> bindSchedulerAccount;
    std::function<void()> rotateSchedulerNetwork;
    std::function<void()> refreshSchedulerRuntime;
    // The payment-region state goes back to unset.
    std::function<void()> resetPaymentRegion;
    // The cached configuration reply, its time and the fetch in flight go.
    std::function<void()> dropConfigurationCache;
    // The cached subscription and the last subscribe receipt go.
    std::function<void()> dropSubscriptionCache;
    // The AmneziaWG device sessions of the account end.
    std::function<void()> invalidateAwgSessions;
};
