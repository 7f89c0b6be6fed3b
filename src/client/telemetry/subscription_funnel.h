#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include "common/enum_names.h"
#include "common/json_value.h"
#include "enum/gw_layer.h"
#include "gateway/gateway_subscription.h"

// The client-report funnel of one subscription download. This form keeps the steps it is told,
// in order, for whoever reads them; the report outbox is not fed yet.
class SubscriptionFunnelSession final : public SubscriptionFunnelSteps {
public:
    enum class Outcome { ok, fail, skip };
    // One recorded step.
    struct Step {
        QString step;  // "sub_fetch" or "sub_decrypt"
        Outcome outcome = Outcome::ok;
        GwLayer layer = GwLayer::none;
        std::optional<QString> errCode;
        std::optional<qint64> bizCode;  // the business code a failed fetch was told with
        std::optional<qint64> elapsedMs;
        Json detail = Json::object();

        bool operator==(const Step&) const = default;
    };

    void fetchOk(qint64 elapsedMs, const QString& source = QStringLiteral("net")) override;
    // With a business code the layer is none; otherwise layer and code come from the failure.
    void fetchFail(std::exception_ptr failure, std::optional<qint64> bizCode, qint64 elapsedMs,
                   bool servedFromCache = false) override;
    void decryptOk(qint64 elapsedMs) override;
    // Layer verify, code "decrypt_failed".
    void decryptFail(qint64 elapsedMs) override;
    // The reason is the error code.
    void decryptSkipped(const QString& reason = QStringLiteral("cached")) override;

    const QList<Step>& steps() const { return _steps; }

private:
    QList<Step> _steps;
};
// What started a subscription fetch, as its funnel reports it.
enum class SubFunnelTrigger { boot, bootRetry, connect, manual, remoteRefresh };
