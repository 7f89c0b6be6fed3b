#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <exception>
#include <optional>

#include "common/json_value.h"

// What a subscription fetch answers: the unsealed configuration text and, when the back end
// gave one, its traffic and expiry line (the profile's subscription-information header).
struct GatewaySubscription {
    std::optional<QString> userinfo;
    QString yaml;
    // The request failed and the last fetched copy answered instead (not a fresh cached copy).
    bool fromFallback = false;

    bool operator==(const GatewaySubscription&) const = default;
};

// One answered "/subscribe" request that was no region refusal, as the account runtime reads it.
struct GatewaySubscribeReceipt {
    qint64 uid = 0;                   // the user id at the time of the receipt
    qint64 code = 0;                  // the reply's result code, 0 on success
    std::optional<QString> userinfo;  // the reply's "userinfo" on success
    qint64 atMs = 0;                  // Unix milliseconds plus the client's clock offset
    std::optional<QString> reason;    // for 4004 only: a reason of the expected form

    bool operator==(const GatewaySubscribeReceipt&) const = default;
};

// The steps of one subscription fetch that its client-report funnel is told of. The telemetry
// wing implements it; a fetch without a funnel tells nobody. None of them fails.
class SubscriptionFunnelSteps {
public:
    virtual ~SubscriptionFunnelSteps() = default;
    // The reply arrived (source "net") or the fresh cache served ("ttl_cache").
    virtual void fetchOk(qint64 elapsedMs, const QString& source = QStringLiteral("net")) = 0;
    // The fetch failed: with a business code the code tells the failure, else `failure` does.
    virtual void fetchFail(std::exception_ptr failure, std::optional<qint64> bizCode, qint64 elapsedMs,
                           bool servedFromCache = false) = 0;
    virtual void decryptOk(qint64 elapsedMs) = 0;
    virtual void decryptFail(qint64 elapsedMs) = 0;
    // No unsealing ran: "cached" for the fresh cache, "stale_cache" for the fallback.
    virtual void decryptSkipped(const QString& reason = QStringLiteral("cached")) = 0;
};

// The reason of a 4004 reply: its data's "reason" when it is a lowercase letter followed by up
// to 31 lowercase letters, digits or underscores; none otherwise.
std::optional<QString> subscribeUnavailableReason(const Json& data);
