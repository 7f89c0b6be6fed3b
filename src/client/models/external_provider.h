#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/record.h"
#include "models/subscription_info.h"

// A proxy or rule provider of the core. The core reports the subscription figures under
// capitalised keys ("Upload", ...); the record writes them in the lower-case form of
// SubscriptionInfo.
struct ExternalProvider {
    QString name;
    QString type;  // "Proxy" or "Rule"
    std::optional<QString> path;
    qint64 count = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    QString vehicleType;
    WallTime updateAt{};
    bool operator==(const ExternalProvider&) const = default;
};

// The core's subscription object of a provider: each of "Upload", "Download", "Total" and
// "Expire" cut to an integer, 0 when missing. Throws RecordError for a value of another kind.
SubscriptionInfo subscriptionInfoFormCore(const Json& j);

template <>
struct record::Schema<ExternalProvider> {
    static constexpr std::string_view name = "ExternalProvider";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("name", &ExternalProvider::name).required(),
            field("type", &ExternalProvider::type).required(),
            field("path", &ExternalProvider::path),
            field("count", &ExternalProvider::count).required(),
            field("subscriptionInfo", &ExternalProvider::subscriptionInfo)
                .key("subscription-info")
                .readWith([](const Json& j) { return std::optional(subscriptionInfoFormCore(j)); }),
            field("vehicleType", &ExternalProvider::vehicleType).key("vehicle-type").required(),
            field("updateAt", &ExternalProvider::updateAt).key("update-at").required(),
        };
        return f;
    }
};

namespace ExternalProviderExt {
// "provider_" and the name: the key of the provider's "updating" flag.
QString updatingKey(const ExternalProvider& provider);
}  // namespace ExternalProviderExt
