#include "models/external_provider.h"

namespace {

// The core's spelling of a provider's subscription figures.
struct CoreSubscriptionInfo {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;
    bool operator==(const CoreSubscriptionInfo&) const = default;
};

}  // namespace

template <>
struct record::Schema<CoreSubscriptionInfo> {
    static constexpr std::string_view name = "CoreSubscriptionInfo";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("upload", &CoreSubscriptionInfo::upload).key("Upload"),
            field("download", &CoreSubscriptionInfo::download).key("Download"),
            field("total", &CoreSubscriptionInfo::total).key("Total"),
            field("expire", &CoreSubscriptionInfo::expire).key("Expire"),
        };
        return f;
    }
};

SubscriptionInfo subscriptionInfoFormCore(const Json& j) {
    const auto core = record::fromJson<CoreSubscriptionInfo>(j);
    return {core.upload, core.download, core.total, core.expire};
}

namespace ExternalProviderExt {

QString updatingKey(const ExternalProvider& provider) { return QStringLiteral("provider_") + provider.name; }

}  // namespace ExternalProviderExt
