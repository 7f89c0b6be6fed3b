#include "models/config.h"

#include <gtest/gtest.h>

namespace {

Config readConfig(const char* text) { return Config::fromJson(Json::parse(text)); }

std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        out.push_back(it.key());
    }
    return out;
}

TEST(ConfigRecord, NothingStoredAndAnEmptyObjectGiveTheDefaults) {
    const Config none = Config::realFromJson(std::nullopt);
    EXPECT_EQ(Config::realFromJson(Json::object()), none);
    EXPECT_FALSE(none.currentProfileId);
    EXPECT_FALSE(none.overrideDns);
    EXPECT_TRUE(none.hotKeyActions.empty());
    EXPECT_FALSE(none.davProps);
    EXPECT_EQ(none.themeProps, defaultThemeProps());
    EXPECT_EQ(none.themeProps.primaryColor, 0xFFD8C0C3);
    EXPECT_EQ(none.windowProps, (WindowProps{0.0, 0.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(none.patchClashConfig.mode, Mode::global);
    EXPECT_EQ(none.appSettingProps, AppSettingProps{});
    EXPECT_EQ(readConfig(R"({"patchClashConfig": {}})").patchClashConfig.mode, Mode::rule);
    EXPECT_EQ(readConfig(R"({"patchClashConfig": null, "themeProps": null})"), none);
}

TEST(ConfigRecord, WritesElevenKeysInFieldOrderAndReadsBackEqual) {
    Config config;
    EXPECT_EQ(keysOf(config.toJson()), (std::vector<std::string>{"currentProfileId", "overrideDns", "hotKeyActions", "appSettingProps",
                                                                 "davProps", "networkProps", "vpnProps", "themeProps",
                                                                 "proxiesStyleProps", "windowProps", "patchClashConfig"}));
    EXPECT_TRUE(config.toJson()["currentProfileId"].is_null());
    EXPECT_TRUE(config.toJson()["davProps"].is_null());
    EXPECT_TRUE(config.toJson()["patchClashConfig"].contains("mixed-port"));

    config.currentProfileId = 9007199254740993LL;
    config.overrideDns = true;
    config.hotKeyActions = {HotKeyAction{HotAction::tun, 0x00070004, {KeyboardModifier::control, KeyboardModifier::shift}},
                            HotKeyAction{HotAction::view, std::nullopt, {}}};
    config.appSettingProps.locale = QStringLiteral("zh_Hans_CN");
    config.appSettingProps.dashboardWidgets = {DashboardWidget::memoryInfo};
    config.davProps = DAVProps{QStringLiteral("https://dav.example"), QStringLiteral("me"), QStringLiteral("pw"), QStringLiteral("b.zip")};
    config.networkProps.bypassDomain = {QStringLiteral("*.lan")};
    config.vpnProps.accessControlProps.acceptList = {QStringLiteral("app")};
    config.themeProps.textScale = {true, 1.25};
    config.windowProps = {800.5, 600, 10, -3};
    config.patchClashConfig.mixedPort = 7899;
    const std::string text = config.toJson().dump();
    EXPECT_NE(text.find("\"currentProfileId\":9007199254740993"), std::string::npos);
    const Config back = Config::fromJson(Json::parse(text));
    EXPECT_EQ(back, config);
    EXPECT_EQ(back.currentProfileId, 9007199254740993LL);
    EXPECT_EQ(std::hash<Config>{}(back), std::hash<Config>{}(config));

    Json withUnknown = Json::parse(text);
    withUnknown["unknown"] = 1;
    withUnknown["appSettingProps"]["unknownToo"] = true;
    EXPECT_EQ(Config::fromJson(withUnknown).toJson().dump(), text);
    EXPECT_EQ(readConfig(R"({"currentProfileId": 7.9})").currentProfileId, 7);
}

TEST(ConfigRecord, ForgivesOnlyTheThemeAsAWholeAndTheCardList) {
    const Config theme = readConfig(R"({"themeProps": {"themeMode": "sepia"}, "overrideDns": true,
                                  "networkProps": {"systemProxy": false}})");
    EXPECT_EQ(theme.themeProps, defaultThemeProps());
    EXPECT_TRUE(theme.overrideDns);
    EXPECT_FALSE(theme.networkProps.systemProxy);
    EXPECT_EQ(readConfig(R"({"themeProps": {"primaryColors": [1, "x"]}})").themeProps, defaultThemeProps());
    EXPECT_EQ(readConfig(R"({"themeProps": {"textScale": 2}})").themeProps, defaultThemeProps());

    const ThemeProps empty = readConfig(R"({"themeProps": {}})").themeProps;
    EXPECT_EQ(empty.themeMode, ThemeMode::dark);
    EXPECT_EQ(empty.schemeVariant, DynamicSchemeVariant::content);
    EXPECT_EQ(empty.primaryColors, ThemeProps::defaultPrimaryColors());
    EXPECT_FALSE(empty.primaryColor);
    EXPECT_NE(empty, defaultThemeProps());
    EXPECT_EQ(readConfig(R"({"themeProps": {"textScale": {"scale": 2}}})").themeProps.textScale.scale, 2.0);

    EXPECT_EQ(readConfig(R"({"appSettingProps": {"dashboardWidgets": ["networkSpeed", "bogus"]}})").appSettingProps.dashboardWidgets,
              AppSettingProps::defaultDashboardWidgets());
    EXPECT_EQ(readConfig(R"({"appSettingProps": {"dashboardWidgets": ["networkSpeed", 3]}})").appSettingProps.dashboardWidgets,
              AppSettingProps::defaultDashboardWidgets());
    EXPECT_TRUE(readConfig(R"({"appSettingProps": {"dashboardWidgets": []}})").appSettingProps.dashboardWidgets.empty());
    EXPECT_EQ(readConfig(R"({"appSettingProps": {"dashboardWidgets": ["tunButton", "tunButton"]}})").appSettingProps.dashboardWidgets,
              (std::vector<DashboardWidget>{DashboardWidget::tunButton, DashboardWidget::tunButton}));
    EXPECT_EQ(AppSettingProps::defaultDashboardWidgets().size(), 7u);

    const char* failing[] = {
        R"({"themeProps": "x"})",
        R"({"appSettingProps": {"dashboardWidgets": "networkSpeed"}})",
        R"({"appSettingProps": {"restoreStrategy": "Override"}})",
        R"({"appSettingProps": {"lockedNode": 1}})",
        R"({"networkProps": {"bypassDomain": ["a", 1]}})",
        R"({"vpnProps": {"accessControlProps": {"mode": "all"}}})",
        R"({"hotKeyActions": [{"key": 4}]})",
        R"({"hotKeyActions": [{"action": "fly"}]})",
        R"({"hotKeyActions": [{"action": "tun", "modifiers": ["hyper"]}]})",
        R"({"hotKeyActions": ["tun"]})",
        R"({"hotKeyActions": {}})",
        R"({"davProps": {"user": "u"}})",
        R"({"davProps": {"uri": "u"}})",
        R"({"davProps": "x"})",
        R"({"currentProfileId": "12"})",
        R"({"overrideDns": 1})",
        R"({"windowProps": {"width": "800"}})",
        R"({"proxiesStyleProps": {"cardType": "huge"}})",
        R"({"patchClashConfig": []})",
    };
    for (const char* text : failing) {
        EXPECT_THROW(readConfig(text), RecordError) << text;
    }
}

TEST(SettingsRecords, ReadTheirFieldsByTheirRules) {
    EXPECT_TRUE(NetworkProps::fromJson(Json::parse(R"({"bypassDomain": []})")).bypassDomain.empty());
    const auto bypass = NetworkProps::fromJson(Json::object()).bypassDomain;
    ASSERT_EQ(bypass.size(), 17u);
    EXPECT_NE(std::ranges::find(bypass, QStringLiteral("172.2*")), bypass.end());
    EXPECT_EQ(bypass.back(), QStringLiteral("192.168.*"));
    EXPECT_EQ(bypass[5], QStringLiteral("localhost"));
    EXPECT_EQ(NetworkProps::fromJson(std::nullopt), NetworkProps{});

    const VpnProps vpn = VpnProps::fromJson(Json::parse(R"({"enable": false})"));
    EXPECT_FALSE(vpn.enable);
    EXPECT_EQ(vpn.accessControlProps, AccessControlProps{});
    const AppSettingProps app = AppSettingProps::fromJson(Json::parse(R"({"lockedNode": null, "locale": null})"));
    EXPECT_EQ(app, AppSettingProps{});
    EXPECT_TRUE(AppSettingProps{}.testUrl.startsWith(QStringLiteral("http://")));
    EXPECT_EQ(WindowProps::fromJson(Json::parse(R"({"width": 800})")), (WindowProps{800.0, 0.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(dashboardWidgetsSafeFormJson(std::nullopt), AppSettingProps::defaultDashboardWidgets());
    EXPECT_THROW(dashboardWidgetsSafeFormJson(Json(5)), RecordError);
    EXPECT_EQ(ThemeProps::safeFromJson(Json::parse(R"({"pureBlack": "yes"})")), defaultThemeProps());
    EXPECT_EQ(ThemeProps::safeFromJson(std::nullopt), defaultThemeProps());
}

TEST(SettingsRecords, HotKeysCollapseModifiersAndCompareThemInAnyOrder) {
    const auto a = HotKeyAction::fromJson(Json::parse(R"({"action": "mode", "key": 4, "modifiers": ["alt", "alt", "control"]})"));
    const auto b = HotKeyAction::fromJson(Json::parse(R"({"action": "mode", "key": 4.7, "modifiers": ["control", "alt"]})"));
    EXPECT_EQ(a.modifiers.size(), 2u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HotKeyAction>{}(a), std::hash<HotKeyAction>{}(b));
    EXPECT_EQ(record::toJson(a), Json::parse(R"({"action": "mode", "key": 4, "modifiers": ["alt", "control"]})"));

    const auto unbound = HotKeyAction::fromJson(Json::parse(R"({"action": "start", "key": null})"));
    EXPECT_FALSE(unbound.key);
    EXPECT_TRUE(unbound.modifiers.empty());
}

TEST(SettingsRecords, WebDavNeedsAnAddressAndAUserAndNeverShowsThePassword) {
    const auto dav = DAVProps::fromJson(Json::parse(R"({"uri": "https://dav.example", "user": "me"})"));
    EXPECT_EQ(dav.fileName, QStringLiteral("backup.zip"));
    EXPECT_EQ(dav.password, QString());
    const DAVProps secret{QStringLiteral("https://dav.example"), QStringLiteral("me"), QStringLiteral("hunter2"), QStringLiteral("b.zip")};
    const QString text = record::textOf(secret);
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    EXPECT_EQ(text, QStringLiteral("DAVProps(uri: https://dav.example, user: me, password: ******, fileName: b.zip)"));
    Config config;
    config.davProps = secret;
    EXPECT_FALSE(record::textOf(config).contains(QStringLiteral("hunter2")));
    EXPECT_EQ(record::toJson(secret)["password"], "hunter2");  // the JSON form keeps it; the store takes it out
}

}  // namespace
