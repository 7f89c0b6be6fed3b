#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/gateway_caller.h"

class GwLog;

// The daily check-in, its ad events and the ads feed.
class EngagementApi {
public:
    EngagementApi(GatewayCaller& caller, const GwLog& log);

    // "/checkin/status" (the data object; with includeAd the house ad placement and `lang`)
    // and "/checkin/do" (the envelope); none without a session, on any other answer or a
    // transport failure.
    QCoro::Task<std::optional<Json>> dailyCheckinStatus(bool includeAd = false, QString lang = QStringLiteral("all"));
    QCoro::Task<std::optional<GwResult>> dailyCheckin();
    // "/ads/event" for an "impression" or "click" of a creative (id above 0); every failure is
    // swallowed.
    QCoro::Task<void> checkinAdEvent(qint64 creativeId, QString kind);
    // "/ads", signed as the user when there is a session, else with the application key.
    QCoro::Task<GwResult> fetchAds(QString lang);

private:
    GatewayCaller& _caller;
    const GwLog& _log;
};
