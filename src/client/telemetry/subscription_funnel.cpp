#include "telemetry/subscription_funnel.h"

#include "gateway/gw_failure.h"

namespace {
constexpr auto FUNNEL_FETCH = "sub_fetch";
constexpr auto FUNNEL_DECRYPT = "sub_decrypt";
constexpr auto FUNNEL_DECRYPT_FAILED = "decrypt_failed";
}  // namespace

void SubscriptionFunnelSession::fetchOk(qint64 elapsedMs, const QString& source) {
    _steps.append(Step{.step = QString::fromLatin1(FUNNEL_FETCH),
                       .outcome = Outcome::ok,
                       .elapsedMs = elapsedMs,
                       .detail = Json{{"src", source.toStdString()}}});
}

void SubscriptionFunnelSession::fetchFail(std::exception_ptr failure, std::optional<qint64> bizCode, qint64 elapsedMs,
                                          bool servedFromCache) {
    Step step{.step = QString::fromLatin1(FUNNEL_FETCH), .outcome = Outcome::fail, .bizCode = bizCode, .elapsedMs = elapsedMs};
    if (!bizCode) {
        step.layer = classifyGwLayer(failure);
        step.errCode = gwErrCodeOf(failure);
    }
    if (servedFromCache) {
        step.detail["fallback"] = "stale_cache";
    }
    _steps.append(std::move(step));
}

void SubscriptionFunnelSession::decryptOk(qint64 elapsedMs) {
    _steps.append(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT), .outcome = Outcome::ok, .elapsedMs = elapsedMs});
}

void SubscriptionFunnelSession::decryptFail(qint64 elapsedMs) {
    _steps.append(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT),
                       .outcome = Outcome::fail,
                       .layer = GwLayer::verify,
                       .errCode = QString::fromLatin1(FUNNEL_DECRYPT_FAILED),
                       .elapsedMs = elapsedMs});
}

void SubscriptionFunnelSession::decryptSkipped(const QString& reason) {
    _steps.append(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT), .outcome = Outcome::skip, .errCode = reason});
}
