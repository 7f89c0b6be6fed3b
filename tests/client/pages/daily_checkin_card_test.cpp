// The daily check-in card against the signed-in gateway client and the test back end: when it
// shows, what a claim files and asks, the ad page in between, and the reward connect.

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include <atomic>
#include <stdexcept>

#include "client/account/json_edits.h"
#include "client/account/signed_gateway_fixture.h"
#include "common/debouncer.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "models/profile.h"
#include "pages/dashboard/daily_checkin_card_model.h"
#include "platform/fake/fake_url_launcher.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "shell/app_state_manager.h"
#include "support/fake_platform_backends.h"
#include "support/recording_log_sink.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/gateway_report_sender.h"

namespace daily_checkin_card_test {
namespace {

using namespace std::chrono_literals;
using json_edits::with;

// The byte counts are whole units so the card's texts come out round: 524,288,000 is 500 × 1024 ×
// 1024 and reads "500 MB", 1,073,741,824 is 1024³ and reads "1 GB". The headlines expected below
// depend on these values and on the streak of 3.
const Json OPEN_STATUS{{"enabled", true}, {"checked_in_today", false}, {"streak", 2}, {"next_reward_bytes", 524'288'000}};
const Json CLAIMED_STATUS{{"enabled", true}, {"checked_in_today", true}, {"streak", 3}, {"reward_bytes", 1'073'741'824}};

QCoro::Task<StartOutcome> answerStart() { co_return StartOutcome::started; }
// The unreachable co_return is what makes this a coroutine. The exception is therefore kept in the
// returned task and surfaces when that task is awaited; without the co_return it would escape from
// the call itself.
QCoro::Task<StartOutcome> throwingStart() {
    throw std::runtime_error("core went away");
    co_return StartOutcome::started;
}

class CheckinCardTest : public SignedGatewayTest {
protected:
    // The order matters: init() has to finish before the install id can be checked and handed to
    // the outbox, and the sender is in place before a test files its first report. The check-in
    // switch is left on, so a test only has to set the status.
    void SetUp() override {
        SignedGatewayTest::SetUp();
        // Without its install id the client asks nothing: it is read or made at start.
        const auto card = makeCard();
        EXPECT_FALSE(card->loading());
        ASSERT_TRUE(runTask(gateway().init(), 20s));
        ASSERT_FALSE(gateway().installId().isEmpty());
        signIn(42);
        testApp.context().outbox().setIdentity(
            {gateway().installId(), QStringLiteral("2.1.0"), QStringLiteral("Test OS"), QStringLiteral("windows")});
        // Reports leave through the same gateway client as the other requests, which is why the
        // tests can read them back as calls to "/client/events".
        testApp.context().outbox().setSender(std::make_shared<GatewayReportSender>(gateway()));
        setConfig(true);
    }

    // "/config" answers with the switch until told otherwise; the client's cached reply goes.
    void setConfig(const Json& enabled, qint64 code = 0) {
        // The switch is passed as Json rather than bool so that a case can send a value of the
        // wrong type, such as the string "true".
        const Json body{{"code", code}, {"msg", ""}, {"data", {{"checkin_enabled", enabled}}}};
        backend().setAnswer("/config", SigningGateway::Answer{QByteArray::fromStdString(body.dump())});
        gateway().rotateRegionNetworkEpoch();
    }

    // Builds the card on the fixture's own cells, lifecycle and log, and on the test application's
    // outbox and debouncer. The callbacks only record into the fixture, so a card must not outlive
    // it. The card may still be loading when it is returned; loadedCard() is the variant that
    // waits.
    std::unique_ptr<DailyCheckinCardModel> makeCard() {
        auto card = std::make_unique<DailyCheckinCardModel>(DailyCheckinCardModel::Services{
            .cells = cells,
            .texts = testApp.context().localizations(),
            .global = testApp.context().global(),
            .gateway = gateway(),
            .outbox = testApp.context().outbox(),
            .clock = clock(),
            .lifecycle = lifecycle,
            .launcher = *testApp.fakes().urlLauncher,
            .debouncer = testApp.context().debouncer(),
            .log = log,
            .captureConnectClick = [this] { calls << QStringLiteral("capture"); },
            .start =
                [this] {
                    calls << QStringLiteral("start");
                    // The choice is made when the start runs, not when the card is built, so a
                    // test can set throwOnStart on a card it already has.
                    return throwOnStart ? throwingStart() : answerStart();
                },
            .notify = [this](const QString& text) { notices << text; },
        });
        // The card is sender and context at once, so the connection ends with it. The cast gives
        // null for a page of another type, and a test waiting for adPage would then time out.
        QObject::connect(card.get(), &DailyCheckinCardModel::adRequested, card.get(),
                         [this](QObject* page) { adPage = qobject_cast<CheckinAdViewModel*>(page); });
        return card;
    }
    // A card loaded with `status`.
    // "/checkin/status" answers with `status` until told otherwise.
    void setStatus(const Json& status) {
        const Json body{{"code", 0}, {"msg", ""}, {"data", status}};
        backend().setAnswer("/checkin/status", SigningGateway::Answer{QByteArray::fromStdString(body.dump())});
    }
    // The status is set before the card exists because a signed-in card starts loading on
    // construction. The wait uses EXPECT since gtest's ASSERT macros need a function that returns
    // void.
    std::unique_ptr<DailyCheckinCardModel> loadedCard(const Json& status) {
        setStatus(status);
        auto card = makeCard();
        EXPECT_TRUE(waitUntil([&] { return !card->loading(); }, 20s));
        return card;
    }
    // True once claiming() has gone false, whatever the outcome: a granted, refused or cancelled
    // claim all count. Call it after press(), since before that there is nothing to wait for and
    // it returns at once.
    bool claimed(const DailyCheckinCardModel& card) {
        return waitUntil([&] { return !card.claiming(); }, 20s);
    }
    // Every report body the back end received, joined.
    QString sent() {
        // The bodies are joined without a separator, so the result is good for a text search but
        // is not valid JSON once there are two of them.
        QString out;
        for (const auto& call : callsTo("/client/events")) {
            out += QString::fromUtf8(call.body);
        }
        return out;
    }

    ProviderContainer cells;
    AppLifecycleSource lifecycle;
    RecordingLogSink log;
    QStringList calls;
    QStringList notices;
    // A QPointer, because the test does not own the page: it goes null by itself when the page is
    // destroyed.
    QPointer<CheckinAdViewModel> adPage;
    bool throwOnStart = false;
};

// Rows with a readable refusal, such as a switch that is off or not a boolean, hide the card. The
// last three rows get an error code, an unreadable status or a cut reply, and the card keeps what
// it showed before.
TEST_F(CheckinCardTest, TheSwitchAndTheStatusDecideWhetherTheCardShows) {
    const struct {
        const char* name;
        Json enabled;
        qint64 code;
        std::optional<Json> status;  // none: the reply is cut
        bool shown;
    } cases[] = {
        {"enabled", true, 0, OPEN_STATUS, true},
        {"switched off", false, 0, OPEN_STATUS, false},
        {"switch not a boolean", "true", 0, OPEN_STATUS, false},
        {"status not enabled", true, 0, Json{{"enabled", false}, {"checked_in_today", false}}, false},
        {"config refused", true, 5000, OPEN_STATUS, true},
        {"status unreadable", true, 0, Json{{"enabled", "maybe"}}, true},
        {"status cut", true, 0, std::nullopt, true},
    };
    // Each row first loads a card that is shown. Without that start, "shown" in the last three
    // rows could not be told apart from a default, and the hidden rows would not prove a change.
    for (const auto& c : cases) {
        setConfig(true);
        const auto card = loadedCard(OPEN_STATUS);
        ASSERT_TRUE(card->shown()) << c.name;
        // The next load comes when the client becomes active again.
        setConfig(c.enabled, c.code);
        std::optional<int> cut;
        if (c.status) {
            setStatus(*c.status);
        } else {
            cut = cutReplies("/checkin/status");
        }
        emit lifecycle.stateChanged(AppLifecycleState::inactive);
        emit lifecycle.stateChanged(AppLifecycleState::resumed);
        EXPECT_TRUE(waitUntil([&] { return !card->loading(); }, 20s)) << c.name;
        EXPECT_EQ(card->shown(), c.shown) << c.name;
        if (cut) {
            // The cut stays in force until its rule is removed, and would otherwise also hit the
            // status request of a row added after this one.
            testApp.backend()->removeRule(*cut);
        }
    }
}

TEST_F(CheckinCardTest, ACardReloadsEveryMinuteAndOnAClaimMadeElsewhere) {
    const auto card = loadedCard(OPEN_STATUS);
    const qsizetype asked = callsTo("/checkin/status").size();
    answer("/checkin/status", 0, CLAIMED_STATUS);
    clock().advance(DailyCheckinCardModel::RELOAD_INTERVAL);
    // Both conditions are needed: the back end counts the request before the card has taken in the
    // reply. The equality also demands exactly one reload, since a second would leave the count
    // past asked + 1.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/checkin/status").size() == asked + 1 && !card->loading(); }, 20s));
    EXPECT_EQ(card->headline(), QStringLiteral("Claimed today 1 GB · 3-day streak"));

    answer("/checkin/status", 0, OPEN_STATUS);
    // Stands for a claim made somewhere else in the client. The clock does not move here, so the
    // reload can only come from this cell, and the open status brings the headline back to the 500
    // MB offer.
    cells.notifier(dailyCheckinChanged).rise();
    ASSERT_TRUE(waitUntil([&] { return callsTo("/checkin/status").size() == asked + 2 && !card->loading(); }, 20s));
    EXPECT_EQ(card->headline(), QStringLiteral("Daily reward · 500 MB"));
}

TEST_F(CheckinCardTest, SignedOutTheCardStaysHiddenAndAsksNothing) {
    ASSERT_TRUE(runTask(gateway().logout(), 20s));
    // The count is taken just before the card is built, so the comparison covers this card alone
    // and does not depend on earlier requests.
    const qsizetype before = callsTo("/config").size();
    const auto card = makeCard();
    EXPECT_FALSE(card->loading());
    EXPECT_FALSE(card->shown());
    EXPECT_EQ(callsTo("/config").size(), before);
}

// Each row pairs a reply code with the step reported, the texts and the notice. Codes 0 and 4202
// end in the same card, but only 0 announces added data. With 5000 the offer stays and the
// subtitle becomes an error. For 4201 the card is hidden, so its empty texts are not compared.
TEST_F(CheckinCardTest, AClaimFilesItsClickAsksForTheAdThenClaimsAndFlushes) {
    const struct {
        const char* name;
        qint64 code;
        const char* step;
        bool shown;
        const char* headline;
        const char* subtitle;
        bool error;
        QStringList notices;
    } cases[] = {
        {"granted", 0, "checkin_success", true, "Claimed today 1 GB · 3-day streak", "Reward added — connect to use it", false,
         {QStringLiteral("1 GB has been added")}},
        {"already today", 4202, "checkin_already_done", true, "Claimed today 1 GB · 3-day streak",
         "Reward added — connect to use it", false, {}},
        {"period cap", 4203, "checkin_period_cap", true, "Reward limit reached", "More rewards are available next period", false, {}},
        {"disabled", 4201, "checkin_disabled", false, "", "", false, {}},
        {"failed", 5000, "checkin_failed", true, "Daily reward · 500 MB", "Could not claim. Try again shortly", true, {}},
    };
    // Granted equals cap, 100 of 100, while checked_in_today is still false: the limit text has to
    // come from the two byte counts and not from a finished check-in.
    const Json capped{{"enabled", true}, {"checked_in_today", false}, {"period_granted_bytes", 100}, {"period_cap_bytes", 100}};
    for (const auto& c : cases) {
        notices.clear();
        const auto card = loadedCard(OPEN_STATUS);
        const qsizetype flushed = callsTo("/client/events").size();
        // The status a press asks for carries no ad here, so the claim follows without an ad page.
        answer("/checkin/status", 0, OPEN_STATUS);
        answer("/checkin/do", c.code, c.code == 4203 ? capped : CLAIMED_STATUS);
        card->press();
        EXPECT_TRUE(card->claiming()) << c.name;
        ASSERT_TRUE(claimed(*card)) << c.name;

        const auto status = callsTo("/checkin/status");
        ASSERT_FALSE(status.isEmpty()) << c.name;
        // The whole object is compared, so an added field fails the test just as a missing one
        // does; the order of the keys does not matter.
        EXPECT_EQ(Json::parse(status.last().body.toStdString()), (Json{{"ad_placement", "house_image_v1"}, {"lang", "en"}}))
            << c.name;
        EXPECT_EQ(card->shown(), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(card->headline(), QString::fromUtf8(c.headline)) << c.name;
            EXPECT_EQ(card->subtitle(), QString::fromUtf8(c.subtitle)) << c.name;
            EXPECT_EQ(card->subtitleError(), c.error) << c.name;
        }
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_TRUE(waitUntil([&] { return callsTo("/client/events").size() > flushed; }, 20s)) << c.name;
        const QString events = QString::fromUtf8(callsTo("/client/events").last().body);
        // The click was filed before the status was asked for, the outcome after the claim.
        EXPECT_LT(events.indexOf(QStringLiteral("checkin_click")), events.indexOf(QString::fromLatin1(c.step))) << c.name;
        // indexOf gives -1 for a missing text, and -1 is less than any position found, so the
        // comparison above would pass without a click. This line rules that out. A missing outcome
        // already fails above, as nothing found is below -1.
        EXPECT_GE(events.indexOf(QStringLiteral("checkin_click")), 0) << c.name;
        if (c.code == 5000) {
            EXPECT_TRUE(events.contains(QStringLiteral("code_5000"))) << c.name;
        }
    }
}

TEST_F(CheckinCardTest, AStatusThatTakesLongerThanThreeSecondsGoesStraightToTheClaim) {
    const auto card = loadedCard(OPEN_STATUS);
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    // The reply is held back until the gate becomes true. The flag is shared because the back end
    // reads it while the test still holds it.
    backend().queueAnswer("/checkin/status", SigningGateway::Answer{.gate = gate});
    answer("/checkin/do", 0, CLAIMED_STATUS);
    const qsizetype asked = callsTo("/checkin/status").size();
    card->press();
    // The clock may move only once the request has arrived, so that the limit runs out on a
    // request that is really pending.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/checkin/status").size() > asked; }, 20s));
    clock().advance(DailyCheckinCardModel::STATUS_LIMIT);
    EXPECT_TRUE(claimed(*card));
    EXPECT_EQ(callsTo("/checkin/do").size(), 1);
    EXPECT_EQ(adPage, nullptr);
    // Opened only after the checks, so the late reply cannot have helped the claim along; this
    // also lets the held request finish.
    gate->store(true);
}

TEST_F(CheckinCardTest, TheAdPageComesBeforeTheClaimAndBackCancelsIt) {
    // The id and the seconds return further down: 7 as the creative_id of the impression, 5 as the
    // time the clock is moved before the check-in continues.
    const Json ad{{"kind", "house_image"}, {"id", 7}, {"seconds", 5}, {"image", "https://127.0.0.1:1/ad.png"}};
    const auto card = loadedCard(OPEN_STATUS);
    // An ad whose image is not https is no ad: the claim goes straight on.
    answer("/checkin/status", 0, Json{{"enabled", true}, {"checked_in_today", false},
                                      {"ad", with(ad, "image", "http://127.0.0.1:1/ad.png")}});
    // "Already claimed" is answered with an open status on purpose. It leaves the card claimable
    // for the next press, whereas CLAIMED_STATUS would turn the button into "Connect now".
    answer("/checkin/do", 4202, OPEN_STATUS);
    card->press();
    ASSERT_TRUE(claimed(*card));
    EXPECT_EQ(adPage, nullptr);
    EXPECT_EQ(callsTo("/checkin/do").size(), 1);

    answer("/checkin/status", 0, Json{{"enabled", true}, {"checked_in_today", false}, {"ad", ad}});
    card->press();
    ASSERT_TRUE(waitUntil([&] { return adPage != nullptr; }, 20s));
    adPage->leave();
    ASSERT_TRUE(claimed(*card));
    EXPECT_TRUE(card->buttonEnabled());
    // Still the one claim from the first press: leaving the ad page ended this attempt without
    // asking for the reward.
    EXPECT_EQ(callsTo("/checkin/do").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return sent().contains(QStringLiteral("checkin_ad_cancelled")); }, 20s));

    // Seen to the end, the ad reports its impression once and the claim follows.
    adPage = nullptr;
    answer("/checkin/status", 0, Json{{"enabled", true}, {"checked_in_today", false}, {"ad", ad}});
    answer("/checkin/do", 0, CLAIMED_STATUS);
    card->press();
    // adPage was cleared before the press because the page that was left might still exist, and
    // this wait would then accept it as the new one.
    ASSERT_TRUE(waitUntil([&] { return adPage != nullptr; }, 20s));
    adPage->imageReady();
    clock().advance(5s);
    EXPECT_TRUE(adPage->continueCheckin());
    ASSERT_TRUE(claimed(*card));
    // Two claims over three presses: the one without a usable ad and this one. The cancelled press
    // added none.
    EXPECT_EQ(callsTo("/checkin/do").size(), 2);
    ASSERT_TRUE(waitUntil([&] { return !callsTo("/ads/event").isEmpty(); }, 20s));
    EXPECT_EQ(callsTo("/ads/event").size(), 1);
    EXPECT_EQ(Json::parse(callsTo("/ads/event").first().body.toStdString()),
              (Json{{"creative_id", 7}, {"slot", "reward"}, {"kind", "impression"}}));
}

TEST_F(CheckinCardTest, TheRewardConnectTurnsTheProxyOnAndStartsAfterTheDebounce) {
    const auto card = loadedCard(CLAIMED_STATUS);
    ASSERT_EQ(card->buttonLabel(), QStringLiteral("Connect now"));
    card->press();  // no profiles yet
    EXPECT_EQ(notices, QStringList{QStringLiteral("Servers are still getting ready. Try again shortly")});
    EXPECT_TRUE(calls.isEmpty());

    cells.notifier(profilesProvider).setValue({Profile{}});
    // The route mode is set here so that the check after the press can show that turning the
    // system proxy on leaves the other network settings as they were.
    cells.notifier(networkSettingProvider).update([](NetworkProps props) {
        props.systemProxy = false;
        props.routeMode = RouteMode::bypassPrivate;
        return props;
    });
    card->press();
    // The click and the proxy setting take effect within press() itself; only the start waits for
    // the delay.
    EXPECT_EQ(calls, QStringList{QStringLiteral("capture")});
    EXPECT_TRUE(cells.read(networkSettingProvider).systemProxy);
    EXPECT_EQ(cells.read(networkSettingProvider).routeMode, RouteMode::bypassPrivate);
    // A tap of the power button within the 300 ms replaces the start.
    clock().advance(200ms);
    // It shares the card's debouncer and tag, so it takes the place of the pending start. With the
    // press at 0 ms, the start was due at 300; the tap at 200 moves the due time to 500, which the
    // next advance reaches, and only "tap" runs.
    testApp.context().debouncer().call(FunctionTag::updateStatus, [this] { calls << QStringLiteral("tap"); },
                                       DailyCheckinCardModel::CONNECT_DELAY);
    clock().advance(300ms);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("capture"), QStringLiteral("tap")}));

    // A start that throws is logged once and goes no further.
    calls.clear();
    throwOnStart = true;
    card->press();
    // Checks both sides of the 300 ms limit: at 299 only the capture is recorded, one millisecond
    // later the start is too.
    clock().advance(299ms);
    EXPECT_EQ(calls.size(), 1);
    clock().advance(1ms);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("capture"), QStringLiteral("start")}));
    EXPECT_EQ(log.warnings.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return sent().contains(QStringLiteral("checkin_connect_click")); }, 20s));
    const Json sentBody = Json::parse(callsTo("/client/events").last().body.toStdString());
    // One body can hold several events, so the connect click is picked out by its step.
    for (const Json& event : sentBody["events"]) {
        if (event["step"] == "checkin_connect_click") {
            EXPECT_EQ(event["seq"], 0);
            EXPECT_EQ(event["flow"], "retention");
        }
    }
}

}  // namespace
}  // namespace daily_checkin_card_test
