/*
 * Supplies the default settings and reads settings records from JSON, leaving the decoding of
 * fields to the record helpers. Where a reader takes optional JSON, an absent value gives the
 * defaults. JSON null does the same for the widget list, the network and the VPN settings, whereas
 * safeFromJson hands it to the record reader.
 */
#include "models/app_settings.h"

#include "models/deployment_defaults.h"

namespace {

// The local and private ranges; "172.2*" covers 172.20 to 172.29 as one prefix.
constexpr const char* BYPASS_PRIVATE[] = {"localhost", "*.local", "127.*",    "10.*",     "172.16.*", "172.17.*",
                                          "172.18.*",  "172.19.*", "172.2*",  "172.30.*", "172.31.*", "192.168.*"};

}  // namespace

std::vector<DashboardWidget> AppSettingProps::defaultDashboardWidgets() {
    return {DashboardWidget::networkSpeed,     DashboardWidget::systemProxyButton, DashboardWidget::tunButton,
            DashboardWidget::outboundMode,     DashboardWidget::networkDetection,  DashboardWidget::trafficUsage,
            DashboardWidget::intranetIp};
}

QString AppSettingProps::defaultTestUrl() { return DeploymentDefaults::testUrl(); }

AppSettingProps AppSettingProps::safeFromJson(const std::optional<Json>& json) {
    return json ? fromJson(*json) : AppSettingProps{};
}

AppSettingProps AppSettingProps::fromJson(const Json& json) { return record::fromJson<AppSettingProps>(json); }

std::vector<DashboardWidget> dashboardWidgetsSafeFormJson(const std::optional<Json>& json) {
    if (!json || json->is_null()) {
        return AppSettingProps::defaultDashboardWidgets();
    }
    if (!json->is_array()) {
        // This check stands before the try, so the catch below does not turn its failure into the
        // default list.
        record::fail("dashboardWidgets: expected a list, got " + record::kindOf(*json));
    }
    try {
        return record::read<std::vector<DashboardWidget>>(*json);
    } catch (const RecordError&) {
        // One unreadable entry discards the whole list, including the entries that could be read.
        return AppSettingProps::defaultDashboardWidgets();
    }
}

AccessControlProps AccessControlProps::fromJson(const Json& json) { return record::fromJson<AccessControlProps>(json); }

// The deployment's own entries come first, then the private ranges in table order. Each call
// builds a new list.
std::vector<QString> NetworkProps::defaultBypassDomain() {
    std::vector<QString> out = DeploymentDefaults::bypassDomainHead();
    for (const char* entry : BYPASS_PRIVATE) {
        out.push_back(QString::fromLatin1(entry));
    }
    return out;
}

NetworkProps NetworkProps::fromJson(const std::optional<Json>& json) {
    return json && !json->is_null() ? record::fromJson<NetworkProps>(*json) : NetworkProps{};
}

VpnProps VpnProps::fromJson(const std::optional<Json>& json) {
    return json && !json->is_null() ? record::fromJson<VpnProps>(*json) : VpnProps{};
}
