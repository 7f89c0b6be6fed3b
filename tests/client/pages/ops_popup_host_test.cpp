/*
 * Runs the popup host model against a test back end on a clock that moves when a test advances it.
 * serve() passes a list of popups through the real feed, makeHost() builds the host over the
 * fixture's flags and recorders, and advancing the clock by TICK makes the host look for a popup
 * to present. Replies and images arrive through the event loop, so tests wait for them after
 * moving the clock. Results are read from the route stack, the recorded actions and the logged
 * lines; the last test calls openOpsPopupPlan directly, without a host.
 */
#include "pages/ops_popup/ops_popup_host_model.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "account/ads_feed.h"
#include "client/account/signed_gateway_fixture.h"
#include "pages/ops_popup/image_cache.h"
#include "pages/ops_popup/ops_popup_card_model.h"
#include "shell/app_state_manager.h"
#include "support/local_zone.h"
#include "support/recording_log_sink.h"
#include "widgets/route_stack.h"

namespace ops_popup_host_test {

using namespace std::chrono_literals;

QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// One popup of the feed as the back end writes it.
Json feedPopup(qint64 id, Json fields = Json::object()) {
    Json popup{{"id", id},          {"version", "3"}, {"closable", true}, {"frequency", "daily"},
               {"image_url", ""},   {"link", ""},     {"title", "Sale"},  {"body", "Half price"},
               {"button_text", "OK"}};
    // Given fields replace the defaults one by one, so {{"title", ""}} gives a popup without a
    // title that still has its body.
    for (auto& [key, value] : fields.items()) {
        popup[key] = value;
    }
    return popup;
}

Json adsData(const std::vector<Json>& popups) {
    return Json{{"mobile", {{"popups", popups}}}};
}

// The host over a real feed of the test back end's "/ads", the context's image cache (trusting
// the test CA), a real ledger in the preferences, a route stack with home at its root and the
// manual clock; the actions are recorded.
class OpsPopupHostTest : public SignedGatewayTest {
protected:
    void SetUp() override {
        SignedGatewayTest::SetUp();
        signIn(42);
        feed = std::make_unique<GatewayAdsFeed>(GatewayAdsFeed::overGateway(
            clock(), gateway(), testApp.context().random(), [] { return QStringLiteral("en"); }));
        routes.push(QStringLiteral("/"));
        auto& files = testApp.backend()->files();
        // Four ways an image can turn out: a wide and a tall picture that load, a 404 that fails,
        // and a path that takes the request and never answers, which ends when the clock reaches
        // ImageCache::LOAD_LIMIT.
        files.setResponse("/img/wide.png", {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = png(800, 400)});
        files.setResponse("/img/tall.png", {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = png(300, 900)});
        files.setResponse("/img/missing.png", {.status = 404});
        testApp.backend()->addRule({.match = {.path = QByteArray("/img/silent.png")}, .delivery = test_backend::Delivery{.hang = true}});
    }
    void TearDown() override {
        // The host was given *feed, so it has to go before the feed does.
        host.reset();
        feed.reset();
    }

    QString imageUrl(const char* path) { return testApp.backend()->url(path).toString(); }

    // The feed takes in `popups` as its next reply.
    void serve(const std::vector<Json>& popups) {
        // The answer has to be in place before refresh() asks for it, and MIN_GAP has to pass so
        // that the request does not come too soon after the previous one. The same clock drives a
        // live host, so its ticks also run here, before the new list is in.
        answer("/ads", 0, adsData(popups));
        clock().advance(GatewayAdsFeed::MIN_GAP);
        ASSERT_TRUE(runTask(feed->refresh(), 20s));
    }

    void makeHost() {
        // The lambdas read the fixture's members at the moment of the call. That lets a test flip
        // updateChecking or connecting under a live host, and lets a round put a new gate in
        // place.
        host = std::make_unique<OpsPopupHostModel>(OpsPopupHostModel::Services{
            .clock = clock(),
            .log = log,
            .feed = *feed,
            .due = [this](const OpsPopup& popup) {
                ++consulted;
                return gate->due(popup);
            },
            .record = [this](const OpsPopup& popup) { gate->record(popup); },
            .images = testApp.context().opsPopupImages(),
            .lifecycle = testApp.context().lifecycle(),
            .closableDay = closableDay,
            .signedIn = [this] { return gateway().hasSession(); },
            .updateCheckRunning = [this] { return updateChecking; },
            .connecting = [this] { return connecting; },
            .purchaseAvailable = [this] { return purchaseAvailable; },
            .openFailedText = [] { return QStringLiteral("Unable to open the link. Please try again."); },
            .actions =
                OpsPopupActions{
                    .openExternal = [this](QString url) {
                        opened << url;
                        return !refuseOpen;
                    },
                    .openStore = [this] { return record(QStringLiteral("store")); },
                    .openPlan = [this](qint64 plan, std::function<bool()>) { return record(QStringLiteral("plan ") + QString::number(plan)); },
                    .checkForUpdates = [this] { return record(QStringLiteral("update")); },
                    .notify = [this](QString text) { notices << text; },
                },
        });
        host->attachNavigator(&routes);
        host->setShown(true);
    }

    // Each action takes a second on the clock.
    QCoro::Task<void> record(QString action) {
        // Noted before the first suspension, so an action that later fails is listed too. The
        // second of sleep leaves time in which a test can press again while the action is running.
        actions << action;
        auto waiting = clock().sleepFor(1s);
        co_await std::move(waiting);
        if (failAction) {
            throw std::runtime_error("refused");
        }
        co_return;
    }

    // Ticks until a popup is presented or `limit` ticks went by.
    bool tickUntilPresented(int limit = 8) {
        // A tick may start an attempt that loads an image over the event loop, so the loop waits
        // for attempting() to fall before moving the clock again. Eight ticks are enough for a
        // fresh host, which needs four without a press. An image that never answers needs the
        // clock moved by the test itself.
        for (int i = 0; i < limit && !host->presented(); ++i) {
            clock().advance(OpsPopupHostModel::TICK);
            waitUntil([this] { return !host->attempting(); }, 20s);
        }
        return host->presented();
    }
    // The card reports itself displayed.
    void display() {
        ASSERT_TRUE(host->card());
        // No window is passed, so advancing by FRAME_FALLBACK stands in for a drawn frame. A card
        // with an image also needs imageReady() first, otherwise it would not report itself
        // displayed.
        host->card()->start(nullptr);
        if (!host->card()->imageSource().isEmpty()) {
            host->card()->imageReady();
        }
        clock().advance(OpsPopupCardModel::FRAME_FALLBACK);
    }
    QStringList popupLines() const {
        QStringList out;
        for (const QString& line : log.lines) {
            if (line.startsWith(QStringLiteral("[ops-popup] "))) {
                // The tag with its trailing space is 12 characters, so "[ops-popup] waiting:
                // route" becomes "waiting: route".
                out << line.mid(12);
            }
        }
        return out;
    }
    int imageRequests(const char* path) {
        int n = 0;
        for (const auto& request : testApp.backend()->files().requests()) {
            n += request.path() == QByteArray(path) ? 1 : 0;
        }
        return n;
    }

    LocalZone zone{"UTC"};
    std::unique_ptr<GatewayAdsFeed> feed;
    PrefsOpsPopupLedgerStore ledger{testApp.context().preferences()};
    std::unique_ptr<OpsPopupFrequencyGate> gate = std::make_unique<OpsPopupFrequencyGate>(ledger, clock());
    // The host notes here the day a closable popup was displayed; clearing it lets another
    // closable one through on that day.
    OpsPopupClosableDay closableDay;
    RouteStack routes;
    RecordingLogSink log;
    std::unique_ptr<OpsPopupHostModel> host;
    bool updateChecking = false;
    bool connecting = false;
    bool purchaseAvailable = true;
    bool refuseOpen = false;
    bool failAction = false;
    int consulted = 0;
    QStringList opened;
    QStringList actions;
    QStringList notices;
};

// Goes from one reason to the next without moving the clock in between, so no tick finds the way
// free too early. Repeated ticks under one reason add no second line, which is why three ticks in
// the background give one entry.
TEST_F(OpsPopupHostTest, WaitsLogEachNewReasonOnceAndPresentWhenNoneHolds) {
    makeHost();
    clock().advance(OpsPopupHostModel::TICK);
    serve({feedPopup(12)});
    emit testApp.context().lifecycle().stateChanged(AppLifecycleState::hidden);
    clock().advance(OpsPopupHostModel::TICK * 3);
    updateChecking = true;
    emit testApp.context().lifecycle().stateChanged(AppLifecycleState::resumed);
    clock().advance(OpsPopupHostModel::TICK * 2);
    updateChecking = false;
    connecting = true;
    clock().advance(OpsPopupHostModel::TICK);
    connecting = false;
    const int route = routes.push(QStringLiteral("/payment"));
    clock().advance(OpsPopupHostModel::TICK);
    routes.remove(route);
    ASSERT_TRUE(tickUntilPresented());
    EXPECT_EQ(popupLines(), (QStringList{"waiting: no_fresh_bundle", "waiting: background", "waiting: update_check",
                                         "waiting: connecting", "waiting: route",
                                         "show 12@3 frequency=daily closable=true link=none"}));
    EXPECT_EQ(routes.names(), (QStringList{"/", "/ops_popup"}));
    // One at a time: no attempt runs while one is presented.
    const int before = consulted;
    clock().advance(OpsPopupHostModel::TICK * 10);
    EXPECT_EQ(consulted, before);
}

// The host counts ticks since the last press and presents at the fourth. Five rounds of two ticks
// make ten in all, yet the count reads 2 at the end of each, because the press at its start set it
// back to zero.
TEST_F(OpsPopupHostTest, PressesInTheWindowKeepPopupsAwayUntilTwoQuietSeconds) {
    serve({feedPopup(12)});
    makeHost();
    QQuickWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host->attachWindow(&window);
    for (int second = 0; second < 5; ++second) {
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(10, 10));
        clock().advance(OpsPopupHostModel::TICK * 2);
        EXPECT_EQ(host->ticks(), 2);
        EXPECT_FALSE(host->presented());
    }
    // A press without a release is enough to restart the count. Three ticks leave it one short,
    // and the list has not been walked yet, so consulted is still 0.
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
    clock().advance(OpsPopupHostModel::TICK * 3);
    EXPECT_FALSE(host->presented());
    EXPECT_EQ(consulted, 0);
    clock().advance(OpsPopupHostModel::TICK);
    EXPECT_TRUE(waitUntil([this] { return host->presented(); }, 20s));
    EXPECT_FALSE(popupLines().contains(QStringLiteral("waiting: interaction")));
}

TEST_F(OpsPopupHostTest, AListWithNothingDueIsNotWalkedAgainUntilANewReply) {
    serve({feedPopup(12, {{"frequency", "once"}})});
    // Marks 12 as already shown, so with frequency "once" it is not due from the start. It is
    // taken from the feed so that its id and version match what the host will ask about.
    gate->record(feed->popups().first());
    makeHost();
    clock().advance(OpsPopupHostModel::TICK * 4);
    EXPECT_EQ(consulted, 1);
    clock().advance(OpsPopupHostModel::TICK * 20);
    EXPECT_EQ(consulted, 1);
    // The same keys again: no change told, but a new list.
    serve({feedPopup(12, {{"frequency", "once"}})});
    clock().advance(OpsPopupHostModel::TICK);
    EXPECT_EQ(consulted, 2);
    clock().advance(OpsPopupHostModel::TICK * 4);
    EXPECT_EQ(consulted, 2);
    serve({feedPopup(12, {{"frequency", "once"}}), feedPopup(13, {{"frequency", "once"}})});
    ASSERT_TRUE(tickUntilPresented());
    // From 2, the walk over the new list asks about 12, not due, and then 13, due and presented,
    // which makes 4.
    EXPECT_EQ(consulted, 4);
}

TEST_F(OpsPopupHostTest, AClosablePopupShownTodayKeepsOtherClosableOnesAwayButNotNonClosable) {
    serve({feedPopup(12), feedPopup(13)});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    display();
    EXPECT_EQ(closableDay.day, QStringLiteral("2025-01-01"));
    EXPECT_EQ(gate->ledger().at(QStringLiteral("12@3")), QStringLiteral("2025-01-01"));
    host->card()->close();
    EXPECT_FALSE(host->presented());
    // 13 itself has not been shown yet; the day noted for closable popups is what holds it back.
    clock().advance(OpsPopupHostModel::TICK * 20);
    EXPECT_FALSE(host->presented());
    serve({feedPopup(13), feedPopup(14, {{"closable", false}})});
    ASSERT_TRUE(tickUntilPresented());
    EXPECT_FALSE(host->closable());
    EXPECT_TRUE(popupLines().contains(QStringLiteral("show 14@3 frequency=daily closable=false link=none")));
    // The barrier and the back action do not close it.
    host->closeRequested();
    EXPECT_TRUE(host->presented());
}

// With purchases unavailable, a store or plan link counts as no link. These popups have no button
// text either and cannot be closed, so showing one would leave the user without a way out. They
// are dropped before the due check, as consulted 0 shows.
TEST_F(OpsPopupHostTest, ANonClosablePopupThatOnlyBuysIsNeverShownWhilePurchasesAreUnavailable) {
    purchaseAvailable = false;
    serve({feedPopup(12, {{"closable", false}, {"button_text", ""}, {"link", "app://store"}}),
           feedPopup(13, {{"closable", false}, {"button_text", ""}, {"link", "app://plan/7"}})});
    makeHost();
    clock().advance(OpsPopupHostModel::TICK * 10);
    EXPECT_FALSE(host->presented());
    EXPECT_EQ(consulted, 0);
}

// The attempt loads the picture into the image cache before presenting, and the card's source
// points at that entry, so nothing is fetched a second time on screen.
TEST_F(OpsPopupHostTest, APreloadedImageIsShownFromOneRequest) {
    serve({feedPopup(12, {{"image_url", imageUrl("/img/wide.png").toStdString()}})});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    OpsPopupCardModel* card = host->card();
    ASSERT_TRUE(card);
    ASSERT_FALSE(card->imageSource().isEmpty());
    EXPECT_EQ(testApp.context().opsPopupImages().image(card->imageSource().section(u'/', -1)).size(), QSize(800, 400));
    card->setSpace(760, 760);
    // A space of 760 gives a card 400 wide, and at a ratio of 800 / 400 = 2 the image is 400 / 2 =
    // 200 high.
    EXPECT_EQ(card->imageHeight(), 200);
    // Not displayed before the image's first frame.
    card->start(nullptr);
    clock().advance(1s);
    EXPECT_FALSE(popupLines().contains(QStringLiteral("displayed 12@3")));
    card->imageReady();
    card->imageReady();
    clock().advance(OpsPopupCardModel::FRAME_FALLBACK);
    EXPECT_EQ(popupLines().count(QStringLiteral("displayed 12@3")), 1);
    EXPECT_EQ(imageRequests("/img/wide.png"), 1);
}

// A popup whose image fails can still be shown as text if it has a title. 12 has none, and its
// body does not save it, so it goes into the skip set and the host moves on to 13.
TEST_F(OpsPopupHostTest, AFailedImageShowsTextOnlyOrSkipsAPopupWithoutTitle) {
    serve({feedPopup(12, {{"image_url", imageUrl("/img/missing.png").toStdString()}, {"title", ""}}),
           feedPopup(13, {{"image_url", imageUrl("/img/silent.png").toStdString()}})});
    makeHost();
    clock().advance(OpsPopupHostModel::TICK * 4);
    ASSERT_TRUE(waitUntil([this] { return popupLines().contains(QStringLiteral("12@3 image failed")); }, 20s));
    EXPECT_TRUE(host->skipSet().contains(QStringLiteral("12@3")));
    // The silent one's load started right after.
    clock().advance(ImageCache::LOAD_LIMIT);
    ASSERT_TRUE(waitUntil([this] { return host->presented(); }, 20s));
    EXPECT_TRUE(host->card()->imageSource().isEmpty());
    EXPECT_TRUE(popupLines().contains(QStringLiteral("13@3 image failed")));
    display();
    EXPECT_EQ(popupLines().count(QStringLiteral("displayed 13@3")), 1);
    EXPECT_EQ(imageRequests("/img/missing.png"), 1);
}

// Here the picture loads and the popup is presented, and the failure comes on screen. Without a
// title the host closes it, writes no displayed line and adds it to the skip set.
TEST_F(OpsPopupHostTest, AnImageFailingOnScreenClosesAPopupWithoutTitle) {
    serve({feedPopup(12, {{"image_url", imageUrl("/img/tall.png").toStdString()}, {"title", ""}})});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    host->card()->start(nullptr);
    host->card()->imageFailed();
    clock().advance(OpsPopupCardModel::FRAME_FALLBACK);
    EXPECT_FALSE(host->presented());
    EXPECT_TRUE(popupLines().contains(QStringLiteral("12@3 image failed on screen; closed silently")));
    EXPECT_FALSE(popupLines().contains(QStringLiteral("displayed 12@3")));
    EXPECT_TRUE(host->skipSet().contains(QStringLiteral("12@3")));
}

TEST_F(OpsPopupHostTest, AnImageFailingOnScreenLeavesTheTextAndReportsDisplayedOnce) {
    serve({feedPopup(12, {{"image_url", imageUrl("/img/tall.png").toStdString()}})});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    OpsPopupCardModel* card = host->card();
    card->start(nullptr);
    // The failure takes the place of the first frame as the trigger for the report. Neither the
    // second failure nor the second wait may repeat it.
    card->imageFailed();
    card->imageFailed();
    clock().advance(OpsPopupCardModel::FRAME_FALLBACK);
    clock().advance(OpsPopupCardModel::FRAME_FALLBACK);
    EXPECT_TRUE(host->presented());
    EXPECT_FALSE(card->imageShown());
    EXPECT_EQ(popupLines().count(QStringLiteral("displayed 12@3")), 1);
}

TEST_F(OpsPopupHostTest, TheButtonFollowsTheLinkByItsKind) {
    struct Case {
        const char* link;
        bool closable;
        QStringList actions;
        QStringList opened;
        bool stays;
        const char* line;
    };
    // Links to the store or a plan leave a non-closable popup in place, while a closable one with
    // a store link goes away. An empty link acknowledges and closes even a non-closable popup.
    const Case cases[] = {
        {"", true, {}, {}, false, "12@3 acknowledged"},
        {"", false, {}, {}, false, "12@3 acknowledged"},
        {"https://vemra.test/sale", true, {}, {"https://vemra.test/sale"}, false, "12@3 open web"},
        {"app://store", false, {"store"}, {}, true, "12@3 open store"},
        {"app://store", true, {"store"}, {}, false, "12@3 open store"},
        {"app://update", true, {"update"}, {}, false, "12@3 open update"},
        {"app://plan/7", false, {"plan 7"}, {}, true, "12@3 open plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Rounds share one fixture, so what the last one left has to go: the host, a popup route
        // that stayed, the closable day that would hold back a closable popup, and the recorded
        // actions.
        host.reset();
        routes.popToFirst();
        closableDay = {};
        actions.clear();
        opened.clear();
        gate = std::make_unique<OpsPopupFrequencyGate>(ledger, clock());
        // The popup is daily and has the same key 12@3 in every round, so a day has to pass before
        // it is due again.
        clock().advance(24h);
        serve({feedPopup(12, {{"link", c.link}, {"closable", c.closable}})});
        makeHost();
        log.takeLines();
        ASSERT_TRUE(tickUntilPresented());
        display();
        // act() may close the popup and with it delete the card; the guarded pointer then turns
        // null and the second press is left out.
        const QPointer<OpsPopupCardModel> card = host->card();
        card->act();
        // A second press while the action runs does nothing.
        if (card && !c.actions.isEmpty()) {
            card->act();
        }
        clock().advance(1s);
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(host->presented(), c.stays);
        QStringList ownLines;
        for (const QString& line : popupLines()) {
            if (line.contains(QStringLiteral("12@3")) && !line.startsWith(QStringLiteral("show "))) {
                ownLines << line;
            }
        }
        EXPECT_EQ(ownLines, (QStringList{QStringLiteral("displayed 12@3"), QString::fromLatin1(c.line)}));
    }
}

// A web link that does not open tells the user through a notice. An action that throws is logged
// with its exception type and gives no notice.
TEST_F(OpsPopupHostTest, FailingActionsAreLoggedAndAWebLinkThatOpensNothingIsNotified) {
    refuseOpen = true;
    serve({feedPopup(12, {{"link", "https://vemra.test/sale"}})});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    host->card()->act();
    EXPECT_EQ(notices, QStringList{"Unable to open the link. Please try again."});

    failAction = true;
    serve({feedPopup(13, {{"link", "app://update"}, {"closable", false}})});
    ASSERT_TRUE(tickUntilPresented());
    host->card()->act();
    clock().advance(1s);
    EXPECT_TRUE(waitUntil([this] { return popupLines().contains(QStringLiteral("13@3 open update failed type=std::runtime_error")); }));
    EXPECT_EQ(notices.size(), 1);
}

// A shown popup is checked against later replies. It stays while its entry is in the list,
// whatever else was added, and closes with its route removed once the entry is gone.
TEST_F(OpsPopupHostTest, APopupTheServerWithdrawsCloses) {
    serve({feedPopup(12), feedPopup(13, {{"closable", false}})});
    makeHost();
    ASSERT_TRUE(tickUntilPresented());
    EXPECT_FALSE(host->closable());
    serve({feedPopup(13, {{"closable", false}}), feedPopup(20)});
    EXPECT_TRUE(host->presented());
    serve({feedPopup(12)});
    EXPECT_FALSE(host->presented());
    EXPECT_TRUE(popupLines().contains(QStringLiteral("13@3 withdrawn by server; closing")));
    EXPECT_EQ(routes.names(), QStringList{"/"});
}

// The reasons to wait are examined again after the image load, since things may change meanwhile.
// A popup stopped there is deferred and not skipped, so it gets another chance.
TEST_F(OpsPopupHostTest, AReasonArisingWhileTheImageLoadsDefersThePopup) {
    serve({feedPopup(12, {{"image_url", imageUrl("/img/silent.png").toStdString()}})});
    makeHost();
    clock().advance(OpsPopupHostModel::TICK * 4);
    ASSERT_TRUE(host->attempting());
    const int route = routes.push(QStringLiteral("/payment"));
    clock().advance(ImageCache::LOAD_LIMIT);
    ASSERT_TRUE(waitUntil([this] { return popupLines().contains(QStringLiteral("12@3 deferred: route")); }, 20s));
    EXPECT_FALSE(host->presented());
    routes.remove(route);
    // A later tick tries again, loading the image anew.
    clock().advance(OpsPopupHostModel::TICK);
    ASSERT_TRUE(host->attempting());
    clock().advance(ImageCache::LOAD_LIMIT);
    EXPECT_TRUE(waitUntil([this] { return host->presented(); }));
}

// The standard plan action against the back end's "/plans".
TEST_F(OpsPopupHostTest, APlanLinkOpensThePlanOrTheStoreWhenItCannotBeFound) {
    struct Case {
        const char* name;
        std::optional<Json> plans;  // none: the back end never answers
        qint64 code = 0;
        QString outcome;
        QString line;
    };
    // The plan asked for is number 7, and "found" lists it with a text id, so that has to match
    // the number. A list without 7 leads to the store with no log line, while a failed lookup
    // leads there and is logged.
    const Case cases[] = {
        {"found", Json::array({{{"id", 3}}, {{"id", "7"}, {"name", "Yearly"}}}), 0, "purchase Yearly", ""},
        {"absent", Json::array({{{"id", 3}}}), 0, "store", ""},
        {"failing", Json(), 500, "store", "[ops-popup] plan 7 lookup failed type=StorePlansStateError"},
        {"silent", std::nullopt, 0, "store", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList outcomes;
        RecordingLogSink planLog;
        int silentRule = -1;
        if (c.plans) {
            answer("/plans", c.code, *c.plans);
        } else if (c.code != 0) {
            answer("/plans", c.code, Json());
        } else {
            silentRule = testApp.backend()->addRule({.match = {.path = QByteArray(SigningGateway::BASE_PATH) + "/plans"},
                                                     .delivery = test_backend::Delivery{.hang = true}});
        }
        auto opening = openOpsPopupPlan(
            OpsPopupPlanServices{
                .clock = clock(),
                .log = planLog,
                .getPlans = [this] { return testApp.context().panelApi().getPlans(); },
                .showPlanPurchase = [&outcomes](Json plan) -> QCoro::Task<void> {
                    outcomes << QStringLiteral("purchase ") + QString::fromStdString(plan.value("name", ""));
                    // The outer lambda is an ordinary function that returns an already finished
                    // task, so outcomes is written before it returns and no coroutine frame
                    // depends on the capture.
                    return []() -> QCoro::Task<void> { co_return; }();
                },
                .openStore = [&outcomes] { outcomes << QStringLiteral("store"); },
                .stillShown = [] { return true; },
            },
            7);
        if (silentRule >= 0) {
            clock().advance(8s);
        }
        ASSERT_TRUE(runTask(std::move(opening), 20s));
        EXPECT_EQ(outcomes, QStringList{c.outcome});
        if (silentRule >= 0) {
            // The gateway's own limits may end the call first: a failure either way.
            ASSERT_EQ(planLog.lines.size(), 1);
            EXPECT_TRUE(planLog.lines.first().startsWith(QStringLiteral("[ops-popup] plan 7 lookup failed type=")));
        } else {
            EXPECT_EQ(planLog.lines, c.line.isEmpty() ? QStringList{} : QStringList{c.line});
        }
        if (silentRule >= 0) {
            testApp.backend()->removeRule(silentRule);
        }
    }
}

}  // namespace ops_popup_host_test
