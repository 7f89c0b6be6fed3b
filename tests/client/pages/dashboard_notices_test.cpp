// The dashboard's notices: the smart-switch toast's countdown, the two hint banners with their
// ignore counts, the set-up card's steps, and the daily check-in card with its ad page against
// the signed-in gateway client and the test back end.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <stdexcept>

#include "app/app_context.h"
#include "client/account/signed_gateway_fixture.h"
#include "common/debouncer.h"
#include "connect/connect_flow.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/profile.h"
#include "pages/dashboard/daily_checkin_card_model.h"
#include "pages/dashboard/notice_models.h"
#include "platform/fake/fake_url_launcher.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "providers/state/core_state_cells.h"
#include "shell/app_state_manager.h"
#include "storage/preferences.h"
#include "support/recording_log_sink.h"
#include "support/stored_reports.h"
#include "telemetry/client_report_outbox.h"

namespace dashboard_notices_test {
namespace {

using namespace std::chrono_literals;
using namespace daily_checkin_card;

// ---- pure rules ----------------------------------------------------------------------------

TEST(CheckinCardRules, RewardAmountsReadAsTheCardShowsThem) {
    // Units are binary: 1'610'612'736 / 1'073'741'824 gives 1.5 GB, and 524'288'000 / 1'048'576
    // gives 500 MB. Whole amounts drop the decimal. Below one GB the figure is rounded to whole
    // MB, so 786'432 (0.75 MB) reads 1 MB and a single byte reads 0 MB. Zero and negative amounts
    // give an empty text.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {1'073'741'824, "1 GB"}, {1'610'612'736, "1.5 GB"}, {524'288'000, "500 MB"}, {0, ""},
        {-5, ""},                {1, "0 MB"},             {786'432, "1 MB"},      {10'737'418'240, "10 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_formatReward(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

TEST(CheckinCardRules, TheTextColumnFollowsTheLanguageCode) {
    // Only the language part decides, so zh_CN and zh_TW share one column. A language without its
    // own column, such as fa, and an empty code both fall back to English.
    const struct {
        const char* locale;
        CopyLanguage language;
    } cases[] = {
        {"en_US", CopyLanguage::english}, {"zh_CN", CopyLanguage::chinese}, {"zh_TW", CopyLanguage::chinese},
        {"ja", CopyLanguage::japanese},   {"ru_RU", CopyLanguage::russian}, {"fa", CopyLanguage::english},
        {"", CopyLanguage::english},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyLanguageOf(QString::fromLatin1(c.locale)), c.language) << c.locale;
    }
    // The copy functions take a finished amount text, so the number and unit come from
    // _formatReward and only the words around them change with the language.
    EXPECT_EQ(cardCopy(CopyLanguage::chinese).dailyReward(_formatReward(524'288'000)), QStringLiteral("每日签到 · 领取 500 MB"));
    EXPECT_EQ(adCopy(CopyLanguage::japanese).countdown(3), QStringLiteral("あと 3 秒"));
}

TEST(CheckinCardRules, TheCardShowsItsStateInItsTexts) {
    // These three statuses differ only in the fields that steer the card. The open one leaves both
    // period fields at their defaults and must still offer a claim, while the capped one has
    // granted exactly its cap, which already counts as reached.
    const DailyCheckinStatus claimed{.enabled = true, .checkedInToday = true, .streak = 3, .rewardBytes = 1'073'741'824};
    const DailyCheckinStatus open{.enabled = true, .nextRewardBytes = 524'288'000};
    const DailyCheckinStatus capped{.enabled = true, .periodGrantedBytes = 10'737'418'240, .periodCapBytes = 10'737'418'240};
    // Visible is set here for all rows built through this helper. The claiming and failed rows
    // start from its result and change one field, so the difference to the plain open row is that
    // field alone.
    const auto inputs = [](DailyCheckinStatus status, bool running, CoreStatus core) {
        return CardInputs{.visible = true, .status = status, .running = running, .core = core};
    };
    using A = CardAction;
    // In the expected views, the flag after the second text is true only for the failed row, and
    // the one after the button label only while claiming, when the label is empty. The last flag
    // is true exactly where the action is not none. The stopped row pairs running = false with a
    // connected core: running wins and the button offers to connect. A hidden card and a missing
    // status both give the default view.
    const struct {
        const char* name;
        CardInputs in;
        CardView view;
    } cases[] = {
        {"claimed, connected", inputs(claimed, true, CoreStatus::connected),
         {true, "Claimed today 1 GB · 3-day streak", "Return daily to grow your reward", false, "Claimed", false, false, A::none}},
        {"claimed, connecting", inputs(claimed, true, CoreStatus::connecting),
         {true, "Claimed today 1 GB · 3-day streak", "Reward added — connect to use it", false, "Connecting", false, false, A::none}},
        {"claimed, stopped", inputs(claimed, false, CoreStatus::connected),
         {true, "Claimed today 1 GB · 3-day streak", "Reward added — connect to use it", false, "Connect now", false, true, A::connect}},
        {"open", inputs(open, false, CoreStatus::disconnected),
         {true, "Daily reward · 500 MB", "Return daily to grow your reward", false, "Claim", false, true, A::claim}},
        {"cap reached", inputs(capped, true, CoreStatus::connected),
         {true, "Reward limit reached", "More rewards are available next period", false, "Limit reached", false, false, A::none}},
        {"no next reward", inputs(DailyCheckinStatus{.enabled = true}, false, CoreStatus::disconnected),
         {true, "Daily reward · ", "Return daily to grow your reward", false, "Claim", false, true, A::claim}},
        {"failed", [&] { auto in = inputs(open, false, CoreStatus::disconnected); in.message = "Could not claim. Try again shortly"; return in; }(),
         {true, "Daily reward · 500 MB", "Could not claim. Try again shortly", true, "Claim", false, true, A::claim}},
        {"claiming", [&] { auto in = inputs(open, false, CoreStatus::disconnected); in.claiming = true; return in; }(),
         {true, "Daily reward · 500 MB", "Return daily to grow your reward", false, "", true, false, A::none}},
        {"claimed today without a reward", inputs(DailyCheckinStatus{.enabled = true, .checkedInToday = true, .streak = 1}, true, CoreStatus::connected),
         {true, "Claimed today · 1-day streak", "Return daily to grow your reward", false, "Claimed", false, false, A::none}},
        {"hidden", CardInputs{.visible = false, .status = open}, {}},
        {"no status", CardInputs{.visible = true}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cardViewOf(c.in, cardCopy(CopyLanguage::english)), c.view) << c.name;
    }
}

TEST(NoticeRules, ToastColoursContrastWithTheTheme) {
    // The argument says whether the theme is dark. The card takes the opposite shade: near white
    // with dark text on a dark theme, near black with light text on a light one.
    const notices::ToastColours dark = notices::toastColours(true);
    const notices::ToastColours light = notices::toastColours(false);
    // The values are in 0xAARRGGBB order, so the leading FF means fully opaque. The tuple compares
    // all three colours in one check.
    EXPECT_EQ(std::tuple(dark.card.rgba(), dark.text.rgba(), dark.action.rgba()), std::tuple(0xFFF0F1F4u, 0xFF1A1D21u, 0xFF2E62D9u));
    EXPECT_EQ(std::tuple(light.card.rgba(), light.text.rgba(), light.action.rgba()), std::tuple(0xFF23262Bu, 0xFFF5F6F8u, 0xFF5B9DFFu));
    EXPECT_EQ(light.border.alpha(), 0);
    EXPECT_DOUBLE_EQ(dark.barOpacity, 0.50);
    EXPECT_DOUBLE_EQ(light.barOpacity, 0.55);
}

TEST(NoticeRules, StepIconsFollowThePhaseAndTheStep) {
    using notices::ProvisionPhase;
    using I = notices::StepIcon;
    // Only the active phase reads the step: rows before it are done, its own row is in progress,
    // later rows wait. Slow and ready ignore it, which is why slow with step 0 still expects two
    // finished rows, and ready with step 1 expects three.
    const struct {
        ProvisionPhase phase;
        int step;
        I icons[3];
    } cases[] = {
        {ProvisionPhase::active, 0, {I::progress, I::waiting, I::waiting}},
        {ProvisionPhase::active, 1, {I::done, I::progress, I::waiting}},
        {ProvisionPhase::active, 2, {I::done, I::done, I::progress}},
        {ProvisionPhase::slow, 0, {I::done, I::done, I::progress}},
        {ProvisionPhase::ready, 1, {I::done, I::done, I::done}},
    };
    for (const auto& c : cases) {
        for (int index = 0; index < 3; ++index) {
            // The message carries phase, step and row because a failure inside the nested loops
            // would otherwise not tell which icon was wrong.
            EXPECT_EQ(notices::rowIcon(c.phase, c.step, index), c.icons[index])
                << static_cast<int>(c.phase) << " step " << c.step << " row " << index;
        }
    }
}

// ---- toast, banners and set-up card on the test application --------------------------------

class NoticesTest : public ::testing::Test {
protected:
    // The application's preferences are opened here, ahead of the test body, because the banner
    // test reads its ignore counts back from this store.
    NoticesTest() {
        app.context().preferences().open();
        app.context().preferences().setVersion();
    }
    GlobalState& global() { return app.context().global(); }
    ManualClock& clock() { return app.clock(); }
    // The store is a parameter so that a test can hand in one that fails. The name is captured by
    // value, since the callback runs after this function has returned, and it lands in calls to
    // show which action ran.
    HintBannerModel::Services bannerServices(Preferences& preferences, QString act) {
        return {.cells = cells,
                .texts = app.context().localizations(),
                .global = global(),
                .preferences = preferences,
                .act = [this, act] { calls << act; }};
    }

    // Members are destroyed in reverse order, so the cells go before the application. Models are
    // locals of the test bodies and are gone before either of them.
    TestApp app;
    ProviderContainer cells;
    QStringList calls;
};

// FIRST and SECOND differ in all three fields, so a toast that kept part of the earlier info would
// not compare equal to SECOND.
const ConnectSwitchInfo FIRST{QStringLiteral("Tokyo 1"), QStringLiteral("Tokyo 2"), false};
const ConnectSwitchInfo SECOND{QStringLiteral("Tokyo 2"), QStringLiteral("Osaka 1"), true};

TEST_F(NoticesTest, TheToastCountsDownFiveSecondsThatHoverHolds) {
    // The model has to pick up a value that is already there when it is built, not only later
    // changes.
    global().connectSwitchInfo = FIRST;  // before the page exists
    SmartSwitchToastModel toast(global(), app.context().connectFlow(), clock());
    EXPECT_TRUE(toast.present());
    EXPECT_TRUE(toast.showing());
    EXPECT_DOUBLE_EQ(toast.barFraction(), 1.0);

    // Two of five seconds are used up, which leaves 3 / 5 = 0.6 of the bar.
    clock().advance(2s);
    EXPECT_NEAR(toast.barFraction(), 0.6, 1e-9);
    toast.setHovered(true);
    EXPECT_FALSE(toast.counting());
    // Ten seconds is twice the whole countdown, so a hover that failed to hold it would have ended
    // the toast here.
    clock().advance(10s);
    EXPECT_NEAR(toast.barFraction(), 0.6, 1e-9);
    EXPECT_TRUE(toast.present());
    toast.setHovered(false);
    // The hold keeps the rest exactly: 5000 ms minus the 2000 ms before the hover.
    EXPECT_EQ(toast.remainingMs(), 3000);

    // A second switch replaces the info and starts the five seconds again.
    clock().advance(2s);
    // Only one second of the first countdown is left at this point.
    global().connectSwitchInfo = SECOND;
    EXPECT_EQ(toast.shownInfo(), SECOND);
    EXPECT_DOUBLE_EQ(toast.barFraction(), 1.0);
    // Had the old countdown gone on, the toast would have ended after 1000 ms of this step. With
    // the restart 100 ms remain.
    clock().advance(4900ms);
    EXPECT_TRUE(toast.showing());

    // The end of the countdown clears the info, and the toast leaves over 220 ms.
    clock().advance(100ms);
    // Three things come apart at the end: the shared info is empty and showing is false at once,
    // while present stays true until the leave time is over, so the toast can still be drawn on
    // its way out.
    EXPECT_FALSE(global().connectSwitchInfo.value());
    EXPECT_FALSE(toast.showing());
    EXPECT_TRUE(toast.present());
    clock().advance(220ms);
    EXPECT_FALSE(toast.present());
}

TEST_F(NoticesTest, AnInfoClearedElsewhereHidesTheToastAndSwitchBackWithoutAFlowOnlyHides) {
    SmartSwitchToastModel toast(global(), app.context().connectFlow(), clock());
    EXPECT_FALSE(toast.present());
    global().connectSwitchInfo = FIRST;
    // Clearing the shared value is enough to hide the toast; no call on the model is needed.
    global().connectSwitchInfo = std::nullopt;
    EXPECT_FALSE(toast.showing());
    clock().advance(100ms);
    global().connectSwitchInfo = SECOND;  // a new switch while leaving comes back in
    // The first leave began 100 ms before the new switch and would have ended 120 ms into this
    // step. The toast must still be present afterwards, so that pending end must not remove it.
    clock().advance(220ms);
    EXPECT_TRUE(toast.present());
    EXPECT_TRUE(toast.showing());

    // This is the precondition for the rest of the test: with no manager there is no flow to
    // switch back, and what remains of switchBack is clearing the info.
    ASSERT_EQ(app.context().connectFlow().manager(), nullptr);
    toast.switchBack();
    EXPECT_FALSE(global().connectSwitchInfo.value());
    clock().advance(220ms);
    EXPECT_FALSE(toast.present());
}

TEST_F(NoticesTest, TheDataStuckBannerFollowsTheSmartSwitchSettingAndCountsIgnores) {
    Preferences& preferences = app.context().preferences();
    HintBannerModel banner(HintBannerModel::Kind::dataStuck, bannerServices(preferences, "select"));
    const QString key = QString::fromLatin1(hint_ignores::DATA_STUCK_KEY);
    EXPECT_FALSE(banner.shown());
    global().dataStuckHint = true;
    EXPECT_TRUE(banner.shown());
    EXPECT_EQ(banner.text(), QStringLiteral("Several nodes in your region are blocked right now. Auto-switch tried them all — try again shortly or pick a node manually."));
    // The setting changes while the banner is up, and the next read of the text must already
    // follow it. The update gets the current settings and returns them with one field changed.
    cells.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.smartSwitchNode = false;
        return props;
    });
    EXPECT_EQ(banner.text(), QStringLiteral("This node is connected but can't move data — a common form of blocking in some regions. Try switching to another node."));

    // Ignoring clears the hint, so it has to be raised again in each round. The stored count then
    // goes to 1 and to 2.
    for (const qint64 count : {1, 2}) {
        global().dataStuckHint = true;
        banner.ignore();
        EXPECT_FALSE(banner.shown());
        EXPECT_EQ(preferences.getInt(key), count);
    }
    global().dataStuckHint = true;
    // Acting on the banner hides it and runs the callback, but is not an ignore, so the count
    // stays at 2.
    banner.act();
    EXPECT_FALSE(global().dataStuckHint.value());
    EXPECT_EQ(calls, QStringList{QStringLiteral("select")});
    EXPECT_EQ(preferences.getInt(key), 2);
}

TEST_F(NoticesTest, AnIgnoreOnAFailingStoreStillHidesTheBanner) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    // A directory at this path keeps the store from reading or writing its file there, which makes
    // saving the count fail.
    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    RecordingLogSink log;
    Preferences failing(path, app.context().secureStore(), log);
    HintBannerModel banner(HintBannerModel::Kind::enhanced, bannerServices(failing, "tun"));
    global().enhancedHint = true;
    EXPECT_EQ(banner.text(), QStringLiteral("No traffic seems to be going through the tunnel. Some apps may bypass the system proxy — try Enhanced Mode (TUN)."));
    banner.ignore();
    // Hiding must not depend on saving: the hint is cleared although no count could be stored.
    EXPECT_FALSE(global().enhancedHint.value());
    EXPECT_FALSE(failing.getInt(QString::fromLatin1(hint_ignores::ENHANCED_KEY)));
    // The application's own store stays without a count as well, so the banner wrote only to the
    // store it was given.
    EXPECT_FALSE(app.context().preferences().getInt(QString::fromLatin1(hint_ignores::ENHANCED_KEY)));

    // The earlier failure leaves the banner usable: a new hint can be raised, and acting on it
    // still runs the callback.
    global().enhancedHint = true;
    banner.act();
    EXPECT_FALSE(global().enhancedHint.value());
    EXPECT_EQ(calls, QStringList{QStringLiteral("tun")});
}

TEST_F(NoticesTest, TheSetUpCardCompletesTwoStepsOnScheduleAndKeepsItsStepAcrossPhases) {
    const AppLocalizations& texts = app.context().localizations();
    ProvisioningCardModel card(texts, clock(), notices::ProvisionPhase::active);
    // The rows are read afresh on each call, so the same helper shows the icons at any moment of
    // the schedule.
    const auto icons = [&card] {
        QStringList out;
        for (const QVariant& row : card.rows()) {
            out << row.toMap().value(QStringLiteral("icon")).toString();
        }
        return out.join(u' ');
    };
    EXPECT_EQ(card.title(), QStringLiteral("Setting up your private line"));
    EXPECT_EQ(card.subtitle(), QStringLiteral("Usually takes 10–30 seconds — nothing to do"));
    EXPECT_EQ(card.footer(), QStringLiteral("Keys sync only to line servers, never third parties"));
    EXPECT_EQ(icons(), QStringLiteral("progress waiting waiting"));
    // The steps are checked at their edges: nothing has moved at 699 ms, the first is done at 700
    // ms, and the second 1200 ms later, 1900 ms after the card was made.
    clock().advance(699ms);
    EXPECT_EQ(icons(), QStringLiteral("progress waiting waiting"));
    clock().advance(1ms);
    EXPECT_EQ(icons(), QStringLiteral("done progress waiting"));
    clock().advance(1200ms);
    EXPECT_EQ(icons(), QStringLiteral("done done progress"));
    EXPECT_EQ(card.rows().at(2).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Syncing keys to servers worldwide…"));

    // The phase arrives as a plain number here: 1 gives the texts of the slow phase and 2 those of
    // the ready one.
    card.setPhase(1);
    EXPECT_EQ(card.headColor().rgba(), 0xFFD98E04u);
    EXPECT_EQ(card.title(), QStringLiteral("Almost there — final sync"));
    EXPECT_EQ(card.rows().at(2).toMap().value(QStringLiteral("note")).toString(), QStringLiteral("you can connect now"));
    EXPECT_EQ(card.footer(), QStringLiteral("You can connect now; remaining nodes keep syncing in the background"));
    card.setPhase(2);
    // The step reached by the timers survives both phase changes; the ready phase shows three
    // finished rows without moving it.
    EXPECT_EQ(card.step(), 2);
    EXPECT_EQ(icons(), QStringLiteral("done done done"));
    EXPECT_EQ(card.title(), QStringLiteral("Ready — you can connect now"));
    EXPECT_EQ(card.rows().at(2).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Keys synced to servers worldwide"));

    // A card made in another phase starts no timer.
    const int armed = clock().activeTimers();
    // The first card is still alive, so the number of timers is compared with the count taken just
    // before instead of with zero.
    ProvisioningCardModel ready(texts, clock(), notices::ProvisionPhase::ready);
    EXPECT_EQ(clock().activeTimers(), armed);
}

// ---- the ad page -------------------------------------------------------------------------

class AdPageTest : public NoticesTest {
protected:
    // Reports and notices are collected in the fixture's lists, so a test can check what was sent
    // and shown, and in which order. The clock and the launcher are the test application's fakes.
    CheckinAdViewModel::Services services() {
        return {.clock = clock(),
                .lifecycle = lifecycle,
                .launcher = *app.fakes().urlLauncher,
                .report = [this](const QString& kind) { reports << kind; },
                .notify = [this](const QString& text) { notices << text; }};
    }
    // Without an argument the ad has no link. The tests announce the image's arrival or failure
    // themselves through imageReady and loadFailed.
    CheckinAd ad(std::optional<QString> link = std::nullopt) {
        return CheckinAd{.id = 7, .seconds = 5, .imageUrl = QStringLiteral("https://127.0.0.1:1/ad.png"), .linkUrl = link};
    }

    AppLifecycleSource lifecycle;
    QStringList reports;
    QStringList notices;
};

TEST_F(AdPageTest, TheCountdownStartsAtTheFirstFrameAndHoldsInTheBackground) {
    CheckinAdViewModel page(services(), ad(QStringLiteral("https://127.0.0.1:1/more")), CopyLanguage::english);
    EXPECT_EQ(page.continueText(), QStringLiteral("Loading ad…"));
    // The link is held back while the image is loading, even though this ad has one.
    EXPECT_FALSE(page.learnMore());
    // Four seconds stays inside the five-second load limit that the next test runs into.
    clock().advance(4s);
    page.imageReady();
    // A repeated call must neither report a second impression nor start the countdown again.
    page.imageReady();
    EXPECT_EQ(reports, QStringList{QStringLiteral("impression")});
    EXPECT_EQ(page.continueText(), QStringLiteral("Claim in 5 s"));
    EXPECT_TRUE(page.learnMore());
    // Six seconds have passed since the page was made, but only two since the image came, so 5 - 2
    // = 3 seconds remain.
    clock().advance(2s);  // past the load limit: it was cancelled
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(page.continueText(), QStringLiteral("Claim in 3 s"));

    // Inactive alone is enough to hold the countdown: five more seconds would have finished the
    // remaining three.
    emit lifecycle.stateChanged(AppLifecycleState::inactive);
    clock().advance(5s);
    EXPECT_EQ(page.remaining(), 3);
    emit lifecycle.stateChanged(AppLifecycleState::resumed);
    // Continuing is refused while seconds are left, and the refused call does not disturb the
    // countdown.
    EXPECT_FALSE(page.continueCheckin());
    clock().advance(3s);
    EXPECT_EQ(page.continueText(), QStringLiteral("Continue check-in"));

    // The click is reported although the launcher refuses to open the link; the refusal only adds
    // a notice for the user.
    app.fakes().urlLauncher->refusing = true;
    page.openLink();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("impression"), QStringLiteral("click")}));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Could not open the link. Please try later.")});

    EXPECT_TRUE(page.continueCheckin());
    ASSERT_TRUE(page.result().isCompleted());
    EXPECT_TRUE(page.result().get());
    // The clock is shared by the whole test application, so zero means the finished page left no
    // load or countdown timer behind.
    EXPECT_EQ(clock().activeTimers(), 0);
}

TEST_F(AdPageTest, AnImageThatDoesNotComeLetsTheUserContinueAtOnce) {
    CheckinAdViewModel late(services(), ad(QStringLiteral("https://127.0.0.1:1/more")), CopyLanguage::english);
    // The load limit is reached at exactly five seconds. The page then allows continuing without
    // any countdown, and its link stays hidden although the ad has one.
    clock().advance(5s);
    EXPECT_TRUE(late.failed());
    EXPECT_TRUE(late.canContinue());
    EXPECT_FALSE(late.learnMore());
    late.imageReady();  // too late: no impression
    EXPECT_TRUE(reports.isEmpty());

    CheckinAdViewModel broken(services(), ad(), CopyLanguage::chinese);
    // A reported failure takes effect at once, with no need to wait for the load limit.
    broken.loadFailed();
    EXPECT_EQ(broken.failureText(), QStringLiteral("广告暂时无法加载，可继续签到"));
    EXPECT_EQ(broken.continueText(), QStringLiteral("继续签到"));

    // The result is copied out before the page is destroyed at the end of the lambda. A page that
    // goes away undecided must complete its result with false, otherwise whoever waits on it would
    // never get an answer.
    const SharedResult<bool> left = [&] {
        CheckinAdViewModel gone(services(), ad(), CopyLanguage::english);
        return gone.result();
    }();
    ASSERT_TRUE(left.isCompleted());
    EXPECT_FALSE(left.get());
}

}  // namespace
}  // namespace dashboard_notices_test
