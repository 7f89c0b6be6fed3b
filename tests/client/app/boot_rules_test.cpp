#include "app/boot_rules.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "pages/dashboard/home_view_model.h"
#include "telemetry/analytics.h"

namespace {

using boot_rules::FirstScreen;

TEST(BootRules, OnlyTheExactAutoStartArgumentCounts) {
    const struct {
        QStringList arguments;
        bool autoStart;
    } cases[] = {
        {{QStringLiteral("VemraClient"), QStringLiteral("--auto-start")}, true},
        {{QStringLiteral("VemraClient"), QStringLiteral("x"), QStringLiteral("--auto-start")}, true},
        {{QStringLiteral("VemraClient")}, false},
        {{QStringLiteral("VemraClient"), QStringLiteral("--auto-start=1")}, false},
        {{QStringLiteral("VemraClient"), QStringLiteral("-auto-start")}, false},
        {{QStringLiteral("VemraClient"), QStringLiteral("--Auto-Start")}, false},
        {{QStringLiteral("VemraClient"), QStringLiteral(" --auto-start")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boot_rules::hasAutoStartArgument(c.arguments), c.autoStart) << c.arguments.join(u' ').toStdString();
    }
}

TEST(BootRules, TheFirstMatchingRuleChoosesTheFirstScreen) {
    const struct {
        bool denied, ready, loggedIn, booting;
        FirstScreen screen;
    } cases[] = {
        {true, true, true, true, FirstScreen::regionUnavailable},
        {false, true, true, true, FirstScreen::home},
        {false, true, false, true, FirstScreen::booting},
        {false, false, true, true, FirstScreen::booting},
        {false, true, false, false, FirstScreen::signIn},
        {false, false, false, false, FirstScreen::signIn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boot_rules::firstScreen(c.denied, c.ready, c.loggedIn, c.booting), c.screen)
            << c.denied << c.ready << c.loggedIn << c.booting;
    }
    EXPECT_FALSE(boot_rules::showWindowOnEntry(true, true));
    EXPECT_TRUE(boot_rules::showWindowOnEntry(true, false));
    EXPECT_TRUE(boot_rules::showWindowOnEntry(false, true));
}

TEST(BootRules, AStaleProxyIsAnEnabledLoopbackAddressWithTwoToFiveDigits) {
    const struct {
        int enable;
        const char* server;
        std::optional<int> port;
    } cases[] = {
        {1, "127.0.0.1:7890", 7890},   {1, " 127.0.0.1:7890\n", 7890}, {1, "127.0.0.1:70000", 70000},
        {1, "127.0.0.1:10", 10},       {1, "127.0.0.1:7", std::nullopt}, {1, "127.0.0.1:123456", std::nullopt},
        {1, "localhost:7890", std::nullopt}, {1, "http=127.0.0.1:7890", std::nullopt}, {1, "127.0.0.1:7890\nx", std::nullopt},
        {0, "127.0.0.1:7890", std::nullopt}, {2, "127.0.0.1:7890", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boot_rules::staleProxyPort(SystemProxyReading{c.enable, QString::fromLatin1(c.server), {}}), c.port)
            << c.enable << " " << c.server;
    }
}

TEST(BootRules, TheRevokedNoticeFollowsTheLocalesPrefix) {
    EXPECT_EQ(boot_rules::deviceRevokedNotice(QStringLiteral("zh_TW")), QStringLiteral("账号已在其他设备登录，请重新登录"));
    EXPECT_EQ(boot_rules::deviceRevokedNotice(QStringLiteral("ja")),
              QStringLiteral("別のデバイスでログインされました。再度ログインしてください"));
    EXPECT_EQ(boot_rules::deviceRevokedNotice(QStringLiteral("ru_RU")), QStringLiteral("Вход выполнен на другом устройстве. Войдите снова."));
    for (const char* other : {"en_US", "fa", "", "de"}) {
        EXPECT_EQ(boot_rules::deviceRevokedNotice(QString::fromLatin1(other)),
                  QStringLiteral("Signed in on another device. Please log in again."));
    }
}

TEST(BootRules, TheStartFailureEventCleansAndCutsItsError) {
    const QString long3000(3000, u'x');
    const Json cut = boot_rules::initFailureProperties(long3000, QStringLiteral("std::runtime_error"), true);
    EXPECT_EQ(cut["error"].get<std::string>().size(), 1024u);
    EXPECT_EQ(cut["error_type"], "std::runtime_error");
    EXPECT_EQ(cut["auto_start"], true);

    const Json cleaned = boot_rules::initFailureProperties(
        QStringLiteral("  open C:\\Users\\ana\\AppData failed; /home/ana/.local x?token=abc&v=1 &KEY=s3cr3t \n"),
        QStringLiteral("E"), false);
    EXPECT_EQ(cleaned["error"], "open C:\\Users\\<user>\\AppData failed; /home/<user>/.local x?token=<redacted>&v=1 &KEY=<redacted>");
}

TEST(BootRules, ThePreferencesGuardsReport) {
    EXPECT_EQ(boot_rules::prefsGuardLine({PrefsStoreState::healthy, {}, std::nullopt}), std::nullopt);
    EXPECT_EQ(boot_rules::prefsGuardLine({PrefsStoreState::repaired, QStringLiteral("bad json"), QStringLiteral("/p.corrupt-1")}),
              std::optional(QStringLiteral("prefs store repaired: bad json (backup: /p.corrupt-1)")));
    EXPECT_EQ(boot_rules::prefsGuardLine({PrefsStoreState::unusable, QStringLiteral("denied"), std::nullopt}),
              std::optional(QStringLiteral("prefs store unusable: denied")));
    EXPECT_EQ(boot_rules::prefsGuardProperties({PrefsStoreState::unusable, QStringLiteral("denied"), std::nullopt}),
              (Json{{"detail", "denied"}, {"has_backup", false}}));
    EXPECT_EQ(boot_rules::subscriptionUrlText(QStringLiteral("gateway://subscription")), QStringLiteral("ok(len=22)"));
    EXPECT_EQ(boot_rules::subscriptionUrlText(std::nullopt), QStringLiteral("null"));
}

TEST(HomeTexts, TheHomePageShowsTheProfileTheMainGroupAndTheConnection) {
    const AppLocalizations english;
    Profile profile;
    profile.label = QStringLiteral("Vemra VPN");
    profile.subscriptionInfo = SubscriptionInfo{.upload = 1024, .download = 2048, .total = 10LL * 1024 * 1024 * 1024};
    Group global{GroupType::Selector, {Proxy{QStringLiteral("Proxy"), QStringLiteral("Selector"), std::nullopt}},
                 QStringLiteral("Proxy"), std::nullopt, std::nullopt, QString(), QStringLiteral("GLOBAL")};
    Group main{GroupType::Selector,
               {Proxy{QStringLiteral("A"), QStringLiteral("ss"), std::nullopt}, Proxy{QStringLiteral("B"), QStringLiteral("ss"), std::nullopt}},
               QStringLiteral("B"), std::nullopt, std::nullopt, QString(), QStringLiteral("Proxy")};

    // Names are shown isolated from the text around them.
    const auto isolated = [](const QString& name) { return QChar(0x2068) + name + QChar(0x2069); };
    const HomeTexts texts = homeTexts(english, profile, {global, main}, true, CoreStatus::connected);
    EXPECT_EQ(texts.profileLabel, isolated(QStringLiteral("Vemra VPN")));
    EXPECT_TRUE(texts.traffic.startsWith(QStringLiteral("Upload "))) << texts.traffic.toStdString();
    EXPECT_TRUE(texts.traffic.contains(QStringLiteral(" · Download "))) << texts.traffic.toStdString();
    EXPECT_EQ(texts.groupName, isolated(QStringLiteral("Proxy")));
    EXPECT_EQ(texts.nodes, (QStringList{QStringLiteral("  ") + isolated(QStringLiteral("A")),
                                        QStringLiteral("● ") + isolated(QStringLiteral("B"))}));
    EXPECT_EQ(texts.connection, QStringLiteral("Connected"));

    EXPECT_EQ(homeTexts(english, std::nullopt, {}, false, CoreStatus::connecting).connection, QStringLiteral("Connecting…"));
    const HomeTexts empty = homeTexts(english, std::nullopt, {global}, false, CoreStatus::disconnected);
    EXPECT_EQ(empty.connection, QStringLiteral("Disconnected"));
    EXPECT_TRUE(empty.groupName.isEmpty());
    EXPECT_TRUE(empty.traffic.isEmpty());
}

// The texts speak the loaded catalogue's language, the figures between its words.
TEST(HomeTexts, TheTextsSpeakTheLoadedLanguage) {
    struct Case {
        const char* locale;
        CoreStatus status;
        bool started;
        QString connection;
    };
    const Case cases[] = {
        {"ru", CoreStatus::connecting, false, QStringLiteral("Подключение…")},
        {"ja", CoreStatus::connected, true, QString()},
        {"zh_TW", CoreStatus::connecting, false, QStringLiteral("連線中…")},
    };
    Profile profile;
    profile.subscriptionInfo = SubscriptionInfo{.upload = 1024, .download = 2048, .total = 4096};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        AppLocalizations texts;
        texts.load(QString::fromLatin1(c.locale));
        const HomeTexts shown = homeTexts(texts, profile, {}, c.started, c.status);
        EXPECT_EQ(shown.connection, c.connection.isEmpty() ? texts.connected() : c.connection);
        EXPECT_NE(shown.connection, QStringLiteral("Connected"));
        EXPECT_TRUE(shown.traffic.startsWith(texts.upload() + u' ')) << shown.traffic.toStdString();
        EXPECT_FALSE(shown.traffic.contains(QStringLiteral("Upload"))) << shown.traffic.toStdString();
    }
}

TEST(HomeTexts, NamesFromOutsideAreOneIsolatedLineEach) {
    const AppLocalizations english;
    const struct {
        QString name;
        QString shown;  // inside the isolate
    } cases[] = {
        {QStringLiteral("a\n[safe-start] done: started: ready"), QStringLiteral("a\uFFFD[safe-start] done: started: ready")},
        {QStringLiteral("gnp\u202Eexe.png"), QStringLiteral("gnp\uFFFDexe.png")},
        {QStringLiteral("\u2066x\u2069\u202Cy\u200F\r\t\u0085\u2028\u001b[0m"),
         QStringLiteral("\uFFFDx\uFFFD\uFFFDy\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD[0m")},
        {QStringLiteral("سرور ۱ 🇩🇪"), QStringLiteral("سرور ۱ 🇩🇪")},
    };
    for (const auto& c : cases) {
        Profile profile;
        profile.label = c.name;
        const Group group{GroupType::Selector, {Proxy{c.name, QStringLiteral("ss"), std::nullopt}}, c.name,
                          std::nullopt, std::nullopt, QString(), c.name};
        const HomeTexts texts = homeTexts(english, profile, {group}, false, CoreStatus::disconnected);
        const QString isolated = QChar(0x2068) + c.shown + QChar(0x2069);
        EXPECT_EQ(texts.profileLabel, isolated) << c.name.toStdString();
        EXPECT_EQ(texts.groupName, isolated) << c.name.toStdString();
        EXPECT_EQ(texts.nodes, QStringList{QStringLiteral("● ") + isolated}) << c.name.toStdString();
    }
}

}  // namespace
