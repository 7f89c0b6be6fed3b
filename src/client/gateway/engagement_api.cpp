#include "gateway/engagement_api.h"

#include <algorithm>

namespace {

// Claiming a check-in is not raced, nor is the ads feed.
constexpr int ENG_SINGLE_PAIR = 1;
// The build the ads feed picks creatives for.
constexpr int ENG_APP_BUILD = 2082;
// The ad placement the check-in status carries when asked.
constexpr auto ENG_AD_PLACEMENT = "house_image_v1";
// The only slot check-in ads are shown in, and the events it reports.
constexpr auto ENG_AD_SLOT = "reward";
constexpr const char* ENG_AD_KINDS[] = {"impression", "click"};

}  // namespace

EngagementApi::EngagementApi(GatewayCaller& caller, const GwLog& log) : _caller(caller), _log(log) {}

QCoro::Task<std::optional<Json>> EngagementApi::dailyCheckinStatus(bool includeAd, QString lang) {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    Json body = Json::object();
    if (includeAd) {
        body["ad_placement"] = ENG_AD_PLACEMENT;
        body["lang"] = lang.toStdString();
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/checkin/status"), std::move(body), std::nullopt,
                                          QStringLiteral("daily checkin status transport failed: "));
    const std::optional<GwResult> reply = co_await std::move(calling);
    co_return reply && reply->code == 0 && reply->data.is_object() ? std::optional(reply->data) : std::nullopt;
}

QCoro::Task<std::optional<GwResult>> EngagementApi::dailyCheckin() {
    if (!_caller.hasSession()) {
        co_return std::nullopt;
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/checkin/do"), Json::object(), ENG_SINGLE_PAIR,
                                          QStringLiteral("daily checkin transport failed: "));
    co_return co_await std::move(calling);
}

QCoro::Task<void> EngagementApi::checkinAdEvent(qint64 creativeId, QString kind) {
    const bool known = std::ranges::any_of(ENG_AD_KINDS, [&](const char* k) { return kind == QLatin1String(k); });
    if (!_caller.hasSession() || creativeId <= 0 || !known) {
        co_return;
    }
    try {
        const Json body{{"creative_id", creativeId}, {"slot", ENG_AD_SLOT}, {"kind", kind.toStdString()}};
        auto calling = _caller.call(QStringLiteral("/ads/event"), true, body, QStringLiteral("control"));
        co_await std::move(calling);
    } catch (...) {
        // An ad event lost is of no consequence to anyone.
    }
}

QCoro::Task<GwResult> EngagementApi::fetchAds(QString lang) {
    const Json body{{"lang", lang.toStdString()}, {"app_build", ENG_APP_BUILD}};
    auto calling = _caller.call(QStringLiteral("/ads"), _caller.hasSession(), body, QStringLiteral("control"), ENG_SINGLE_PAIR);
    co_return co_await std::move(calling);
}
