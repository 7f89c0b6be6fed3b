/*
 * Turns raw platform values into the region hints the client uses: a time zone name, the languages
 * and locale, and the kind of network. The functions tested are called directly with their input,
 * so no test depends on the settings of the machine it runs on.
 */
#include <gtest/gtest.h>

#include "platform/linux/connectivity_region_network.h"
#include "platform/linux/system_region_signals.h"
#include "platform/region_time_zone.h"
#include "support/qt_printers.h"

namespace region_platform_test {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(RegionTimeZoneTest, WindowsNamesMapToIanaNames) {
    // Whatever has no mapping gives an empty string, including an overlong name of 129 characters
    // and a name with a null character inside.
    const std::pair<QString, const char*> cases[] = {
        {text("W. Europe Standard Time"), "Europe/Berlin"},
        {text("China Standard Time"), "Asia/Shanghai"},
        {text(""), ""},
        {text("Nowhere Standard Time"), ""},
        {QString(129, u'a'), ""},
        {text("W. Europe") + QChar(u'\0') + text(" Standard Time"), ""},
    };
    for (const auto& [windows, iana] : cases) {
        EXPECT_EQ(RegionTimeZone::fromWindowsId(windows), text(iana)) << windows.toStdString();
    }
}

TEST(RegionEnvironmentTest, LanguagesAndLocaleComeFromTheVariables) {
    // Underscores become hyphens and the empty entry between the two colons is dropped. The locale
    // below keeps its underscore and loses what follows the dot or the at sign.
    EXPECT_EQ(region_environment::languagesOf(text("zh_CN:en::de")), (QStringList{text("zh-CN"), text("en"), text("de")}));
    EXPECT_EQ(region_environment::localeOf(QString(), text("en_US.UTF-8")), text("en_US"));
    // The first argument wins when it is not empty.
    EXPECT_EQ(region_environment::localeOf(text("de_DE@euro"), text("en_US.UTF-8")), text("de_DE"));
    EXPECT_EQ(region_environment::localeOf(QString(), QString()), QString());
}

TEST(ConnectivityRegionNetworkTest, OneKnownKindNamesTheNetwork) {
    // A VPN beside wifi does not count, but two known kinds at once are ambiguous and give
    // unknown.
    const std::pair<ConnectivityReport, const char*> cases[] = {
        {{Connectivity::wifi, Connectivity::vpn}, "wifi"},
        {{Connectivity::mobile}, "cellular"},
        {{Connectivity::ethernet}, "ethernet"},
        {{Connectivity::wifi, Connectivity::ethernet}, "unknown"},
        {{Connectivity::none}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& [report, answer] : cases) {
        EXPECT_EQ(ConnectivityRegionNetwork::answerFor(report), text(answer)) << answer;
    }
}

}  // namespace region_platform_test
