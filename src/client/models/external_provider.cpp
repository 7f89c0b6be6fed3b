/*
 * Reads the core's capitalised subscription figures through a derived record type with its own
 * schema, and builds the key of a provider's updating flag.
 */
#include "models/external_provider.h"

namespace {

// The same figures under the core's capitalised keys.
struct CoreSubscriptionInfo : SubscriptionInfo {};

}  // namespace

template <>
struct record::Schema<CoreSubscriptionInfo> {
    static constexpr std::string_view name = "CoreSubscriptionInfo";
    static const auto& fields() {
        // The template arguments are spelled out because a pointer to an inherited member has the
        // base class's type, so deduction would pick SubscriptionInfo.
        static const auto f = std::tuple{
            field<CoreSubscriptionInfo, qint64>("upload", &CoreSubscriptionInfo::upload).key("Upload"),
            field<CoreSubscriptionInfo, qint64>("download", &CoreSubscriptionInfo::download).key("Download"),
            field<CoreSubscriptionInfo, qint64>("total", &CoreSubscriptionInfo::total).key("Total"),
            field<CoreSubscriptionInfo, qint64>("expire", &CoreSubscriptionInfo::expire).key("Expire"),
        };
        return f;
    }
};

SubscriptionInfo subscriptionInfoFormCore(const Json& j) {
    // Returning the base type slices the derived object, which loses nothing because
    // CoreSubscriptionInfo adds no fields.
    return record::fromJson<CoreSubscriptionInfo>(j);
}

namespace ExternalProviderExt {

QString updatingKey(const ExternalProvider& provider) { return QStringLiteral("provider_") + provider.name; }

}  // namespace ExternalProviderExt
