// The unusable-account card, the near-quota banner and the session-limit notice in the real
// main window on xcb, over the application's own account guard given a recording world (user
// 42): each kind's card in light and dark, the free card with check-in and its recovery date in
// English and Persian, signing in again, the near-quota banner, and the notice with and without
// upgrade in English and Persian. Saves each picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "account/account_usability_guard.h"
#include "pages/account_prompt/account_unusable_host.h"
#include "pages/session_limit/session_limit_copy.h"
#include "support/quick_items.h"
#include "support/recording_account_guard_env.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr qint64 FREE_GIB = 1024LL * 1024 * 1024;

class AccountPromptWindowTest : public QmlBootTest {
protected:
    AccountUsabilityGuard& guard() { return app.context().accountUsability(); }

    // Home shown, the guard's world recorded from here on, check-in offered by configuration.
    void startHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
        auto recording = std::make_unique<RecordingAccountGuardEnv>(app.clock());
        world = recording.get();
        guard().install(std::move(recording), [] { return QStringLiteral("install-1"); });
    }
    // A refused user start with the back end's `receipt`: the card shows at once, or once the
    // check-in offer came from the back end when `probe` (waited for in real time, as the clock
    // would otherwise run out the probe's 2 s).
    void refuse(AccountGuardReceipt receipt, AccountTier tier, std::optional<QString> reason = std::nullopt,
                bool probe = false) {
        world->tierValue = tier;
        world->reason = std::move(reason);
        world->record(receipt);
        world->fetches = {{receipt}, {receipt}};
        const qsizetype probes = app.logLines().filter(QStringLiteral("checkin offer=")).size();
        auto deciding = launchTask(guard().beforeStart(false));
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return deciding.finished(); }, boot_test::FRAME_STEP));
        ASSERT_TRUE(guard().promptRequest());
        if (probe) {
            app.clock().advance(AccountUnusableHost::TICK);
            ASSERT_TRUE(waitUntil([&] { return app.logLines().filter(QStringLiteral("checkin offer=")).size() > probes; }));
        }
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("account_unusable_title"); }, boot_test::FRAME_STEP))
            << app.logLines().join(u'\n').toStdString();
    }
    // The last latch cleared, and its settling over.
    void clearLatch() {
        guard().onEntitlementChanged();
        app.clock().advance(seconds(181));
    }
    QString text(const char* name) { return part(name)->property("text").toString(); }
    // Closes the card with its "OK" and waits until it is gone.
    void dismiss() {
        ASSERT_TRUE(advanceUntil(seconds(1), [&] { return !animating(); }, boot_test::FRAME_STEP));
        ASSERT_NO_FATAL_FAILURE(click("account_unusable_dismiss"));
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return !part("account_unusable_title"); }, boot_test::FRAME_STEP));
        rest();
    }
    // What moves comes to rest, the pointer away from the buttons it pressed.
    void rest() {
        QTest::mouseMove(window, QPoint(4, window->height() / 2));
        advanceUntil(milliseconds(250), [] { return false; }, boot_test::FRAME_STEP);
    }

    // Each kind's card, shot in `theme`.
    void showKinds(ThemeMode theme, const char* suffix, int first, int last) {
        setTheme(theme);
        const struct {
            const char* name;
            qint64 code;
            std::optional<QString> reason;
            AccountTier tier;
            const char* title;
        } kinds[] = {
            {"free-quota", 0, std::nullopt, AccountTier::free, "Free data used up"},
            {"member-quota", 0, std::nullopt, AccountTier::member, "Plan data used up"},
            {"expired", 4004, QStringLiteral("expired"), AccountTier::member, "Membership expired"},
            {"no-plan", 4004, QStringLiteral("no_plan"), AccountTier::free, "No active plan"},
            {"blocked", 4004, QStringLiteral("banned"), AccountTier::free, "Account issue"},
        };
        for (int i = first; i <= last; ++i) {
            const auto& k = kinds[i];
            SCOPED_TRACE(k.name);
            clearLatch();
            const AccountGuardReceipt receipt = k.code == 0 ? world->quota(10 * FREE_GIB, 10 * FREE_GIB)
                                                            : world->receiptOf(k.code, std::nullopt, k.reason);
            ASSERT_NO_FATAL_FAILURE(refuse(receipt, k.tier, k.reason));
            EXPECT_EQ(text("account_unusable_title"), QString::fromLatin1(k.title));
            rest();
            shoot((std::string("account-prompt-") + k.name + "-" + suffix + ".png").c_str());
            ASSERT_NO_FATAL_FAILURE(dismiss());
        }
    }

    RecordingAccountGuardEnv* world = nullptr;
};

// One suite a theme, each its own process within the suite's time limit.
class AccountCardsLightWindowTest : public AccountPromptWindowTest {};
class AccountCardsDarkWindowTest : public AccountPromptWindowTest {};
class QuotaNoticesWindowTest : public AccountPromptWindowTest {};

TEST_F(AccountCardsLightWindowTest, QuotaCards) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::light, "light", 0, 1));
}

TEST_F(AccountCardsLightWindowTest, ExpiredAndNoPlanCards) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::light, "light", 2, 3));
}

TEST_F(AccountCardsLightWindowTest, BlockedCard) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::light, "light", 4, 4));
}

TEST_F(AccountCardsDarkWindowTest, QuotaCards) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::dark, "dark", 0, 1));
}

TEST_F(AccountCardsDarkWindowTest, ExpiredAndNoPlanCards) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::dark, "dark", 2, 3));
}

TEST_F(AccountCardsDarkWindowTest, BlockedCard) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showKinds(ThemeMode::dark, "dark", 4, 4));
}

TEST_F(AccountPromptWindowTest, TheFreeCardWithCheckinAndRecoveryDateInEnglishAndPersian) {
    VEMRA_RUN_ON_XCB();
    // Every configuration reply of the run offers check-in.
    const Json config{{"guest_mode", true},
                      {"checkin_enabled", true},
                      {"configs", {{"account_unusable_prompt", {{"v", 1}, {"checkin", true}}}}}};
    backendGateway().setAnswer("/config",
                               {QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", config}}.dump())});
    ASSERT_NO_FATAL_FAILURE(startHome());
    const Json offer{{"enabled", true}, {"checked_in_today", false}, {"next_reward_bytes", 200 * 1024 * 1024}};
    backendGateway().setAnswer("/checkin/status",
                               {QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", offer}}.dump())});
    guard().onConfig(config);
    world->freeRecovery = app.clock().nowMs() / 1000 + 86'400;
    for (const char* language : {"en", "fa"}) {
        SCOPED_TRACE(language);
        setLocale(QString::fromLatin1(language));
        clearLatch();
        ASSERT_NO_FATAL_FAILURE(refuse(world->quota(10 * FREE_GIB, 10 * FREE_GIB), AccountTier::free, std::nullopt, true));
        EXPECT_TRUE(showing("account_unusable_recovery"));
        ASSERT_TRUE(showing("account_unusable_checkin"));
        if (QLatin1String(language) == QLatin1String("en")) {
            EXPECT_EQ(text("account_unusable_checkin"), QString::fromUtf8("Daily check-in \u00B7 get 200 MB"));
        }
        rest();
        shoot((std::string("account-prompt-free-checkin-") + language + ".png").c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());
    }
    setLocale(std::nullopt);

    // A sign-in found invalid while connections fail: the card asks to sign in again, and doing
    // so signs out to the sign-in screen.
    clearLatch();
    world->running = true;
    const AccountGuardReceipt invalid = world->receiptOf(401);
    world->record(invalid);
    world->fetches = {{invalid}, {invalid}};
    auto failing = launchTask(guard().onConnectionFailing(true));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return failing.finished(); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("account_unusable_relogin"); }, boot_test::FRAME_STEP))
        << app.logLines().join(u'\n').toStdString();
    EXPECT_EQ(text("account_unusable_title"), QStringLiteral("Please sign in again"));
    rest();
    shoot("account-prompt-auth-invalid-light.png");
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return !animating(); }, boot_test::FRAME_STEP));
    ASSERT_NO_FATAL_FAILURE(click("account_unusable_relogin"));
    ASSERT_TRUE(advanceUntil(seconds(10), [&] { return showing("loginView"); }, boot_test::FRAME_STEP))
        << app.logLines().join(u'\n').toStdString();
    EXPECT_FALSE(app.context().gateway().hasSession());
}

TEST_F(QuotaNoticesWindowTest, TheNearQuotaBannerInLightAndDark) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    world->tierValue = AccountTier::free;
    world->record(world->quota(9 * FREE_GIB, 10 * FREE_GIB));
    // A new configuration tells the banner to look again.
    guard().onConfig(Json{{"configs", {{"account_unusable_prompt", {{"v", 1}, {"near_quota_pct", 86}}}}}});
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("account-quota-banner"); }, boot_test::FRAME_STEP));
    EXPECT_EQ(text("account-quota-text"), QStringLiteral("1 GB of free data left"));
    EXPECT_TRUE(showing("account-quota-banner-action"));
    for (const auto& [theme, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        setTheme(theme);
        rest();
        shoot((std::string("quota-banner-") + suffix + ".png").c_str());
    }
    EXPECT_EQ(world->reportNames().count(QStringLiteral("acct_near_quota_shown")), 1);
}

TEST_F(QuotaNoticesWindowTest, TheSessionLimitNoticeWithAndWithoutUpgrade) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    // The notice after a cut, as the shell shows it, with and without upgrade.
    for (const char* language : {"en", "fa"}) {
        setLocale(QString::fromLatin1(language));
        for (const bool upsell : {true, false}) {
            SCOPED_TRACE(std::string(language) + (upsell ? " upsell" : ""));
            const SessionLimitCopy copy = SessionLimitCopy::current(app.context().localizations());
            EXPECT_EQ(copy.language, language);
            auto notice = launchTask(app.context().dialogService().showCommonDialog(
                SessionLimitNoticeDialog::request(copy, 3600, upsell)));
            ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("sessionLimitMessage"); }, boot_test::FRAME_STEP));
            EXPECT_EQ(showing("sessionLimitUpgrade"), upsell);
            rest();
            shoot((std::string("session-limit-") + language + (upsell ? "-upsell" : "") + ".png").c_str());
            ASSERT_NO_FATAL_FAILURE(click("sessionLimitClose"));
            ASSERT_TRUE(advanceUntil(seconds(2), [&] { return notice.finished(); }, boot_test::FRAME_STEP));
            rest();
        }
    }
    setLocale(std::nullopt);
}

}  // namespace
}  // namespace boot_test
