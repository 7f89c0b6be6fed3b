#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/clock.h"
#include "common/record.h"
#include "enum/setting_enums.h"
#include "models/subscription_info.h"

class Snowflake;

// One configuration source of the proxy core that the user holds: a subscription URL (or the
// service's own "gateway://subscription") or an imported file, with its metadata. Its
// configuration lies in the profile file, "profiles/<id>.yaml".
struct Profile {
    // The address of the service's own subscription, which the gateway serves.
    static constexpr auto GATEWAY_SUBSCRIPTION_URL = "gateway://subscription";

    qint64 id = 0;
    // Shown to the user; may be empty.
    QString label;
    // Proxy group last shown on the proxies tab page.
    std::optional<QString> currentGroupName;
    // Subscription URL; empty for a profile imported from a file.
    QString url;
    // When the file was last saved.
    std::optional<WallTime> lastUpdateDate;
    // The profile's own update interval (edited in minutes).
    Micros autoUpdateDuration{0};
    std::optional<SubscriptionInfo> subscriptionInfo;
    // Whether the periodic update of profiles includes this one.
    bool autoUpdate = true;
    // Proxy group name to the node the user selected in it.
    OrderedMap<QString, QString> selectedMap;
    // Proxy groups shown expanded on the proxies list page.
    OrderedSet<QString> unfoldSet;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    // Position in the user's list as last stored (0 first); none before it was stored with one.
    std::optional<qint64> order;

    bool operator==(const Profile&) const = default;

    // A new profile: a fresh id, an update interval of one day, automatic update on.
    static Profile normal(Snowflake& ids, const std::optional<QString>& label = std::nullopt,
                          const std::optional<QString>& url = std::nullopt);
};

template <>
struct record::Schema<Profile> {
    static constexpr std::string_view name = "Profile";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("id", &Profile::id).required(),
            field("label", &Profile::label),
            field("currentGroupName", &Profile::currentGroupName),
            field("url", &Profile::url),
            field("lastUpdateDate", &Profile::lastUpdateDate),
            field("autoUpdateDuration", &Profile::autoUpdateDuration).required(),
            field("subscriptionInfo", &Profile::subscriptionInfo),
            field("autoUpdate", &Profile::autoUpdate),
            field("selectedMap", &Profile::selectedMap),
            field("unfoldSet", &Profile::unfoldSet),
            field("overwriteType", &Profile::overwriteType),
            field("scriptId", &Profile::scriptId),
            field("order", &Profile::order),
        };
        return f;
    }
};

// Operations on one profile that need nothing but the record.
namespace ProfileExtension {

// "<id>.yaml".
QString fileName(const Profile& profile);
// "profile_<id>": the key under which the shell marks the profile as being updated.
QString updatingKey(const Profile& profile);
// The label to show: the label trimmed when it holds more than blanks, else the decimal id.
QString realLabel(const Profile& profile);

}  // namespace ProfileExtension
