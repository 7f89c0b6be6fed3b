/*
 * Pins down the decisions taken around the start of the client as plain functions from inputs to a
 * result, with no application, clock or event loop. The rules with many inputs run through tables
 * of cases, and each expectation prints its inputs, since a failure in a loop would not otherwise
 * tell which row broke. The rest compare exact texts and JSON properties, so a change of wording
 * in the rules has to be made here too.
 */
#include "app/boot_rules.h"

#include <gtest/gtest.h>

#include "telemetry/analytics.h"

namespace {

using boot_rules::FirstScreen;

// The argument is compared whole and with its case: a prefix match would accept "--auto-start=1",
// and trimming would accept the one with a leading space. Its position is free, as the row with
// "x" before it shows.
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

// Rows overlap on purpose to fix the order. With all four flags true the denied region wins;
// without it, home needs both `ready` and `loggedIn` and then beats `booting`. If either is
// missing, `booting` decides between the boot screen and the sign-in.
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
    // Of these three pairs only the one with both flags true keeps the window hidden.
    EXPECT_FALSE(boot_rules::showWindowOnEntry(true, true));
    EXPECT_TRUE(boot_rules::showWindowOnEntry(true, false));
    EXPECT_TRUE(boot_rules::showWindowOnEntry(false, true));
}

// Digits are counted and the port's range is not checked: 70000 passes with five digits, while 7
// and 123456 fail with one and six. White space around the address is dropped, but text after an
// inner line break rejects it. `enable` must be exactly 1, so 2 gives no port either.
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

// The part before the underscore is enough: "zh_TW" gets the one Chinese text there is here, and
// "ru_RU" the Russian. Locales without a text of their own fall back to English.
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
    // 3000 characters come out as 1024. They are all ASCII, so the size in bytes equals the number
    // of characters.
    const QString long3000(3000, u'x');
    const Json cut = boot_rules::initFailureProperties(long3000, QStringLiteral("std::runtime_error"), true);
    EXPECT_EQ(cut["error"].get<std::string>().size(), 1024u);
    EXPECT_EQ(cut["error_type"], "std::runtime_error");
    EXPECT_EQ(cut["auto_start"], true);

    // One input covers several steps: the ends are trimmed, the user's folder name is replaced in
    // both the Windows and the Linux path while the rest of the path stays, and the values of
    // `token` and `KEY` are hidden whatever their case. `v=1` is kept, so not every query value is
    // removed.
    const Json cleaned = boot_rules::initFailureProperties(
        QStringLiteral("  open C:\\Users\\ana\\AppData failed; /home/ana/.local x?token=abc&v=1 &KEY=s3cr3t \n"),
        QStringLiteral("E"), false);
    EXPECT_EQ(cleaned["error"], "open C:\\Users\\<user>\\AppData failed; /home/<user>/.local x?token=<redacted>&v=1 &KEY=<redacted>");
}

// A healthy store yields no line at all. The backup's path is added to the line only when there is
// one, and the event's properties carry just whether it exists.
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

}  // namespace
